// The built program's texts in pipes and files, in the codeset of each
// locale it runs in.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"
#include "tools/sample_dictionary.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes of a UTF-8 text in `codeset`, a character it lacks as "?".
std::string in_codeset(const std::string& utf8, const char* codeset) {
  iconv_t converter = iconv_open(codeset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no iconv from UTF-8 to " << codeset;
    return utf8;
  }
  std::string converted;
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  while (in_left > 0) {
    char buffer[256];
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    converted.append(buffer, static_cast<size_t>(out - buffer));
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    converted.push_back('?');
    do {
      ++in;
      --in_left;
    } while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
  }
  // What the converter holds back at the end (か in EUC-JISX0213).
  char buffer[64];
  char* out = buffer;
  size_t out_left = sizeof buffer;
  (void)iconv(converter, nullptr, nullptr, &out, &out_left);
  converted.append(buffer, static_cast<size_t>(out - buffer));
  iconv_close(converter);
  return converted;
}

// The locales that the tests make for themselves with localedef, from the
// sources of the system's locales, in a folder of their own for LOCPATH;
// made once, when a case first needs them, and removed at the end. ja_JP
// is EUC-JP, as it was before UTF-8: only the locale, not its name, tells.
// In EUC-JISX0213 iconv holds back a character that a combining mark may
// follow (か, ト) until the next one comes or it is flushed.
class MadeLocales {
 public:
  ~MadeLocales() {
    if (!folder_.empty()) remove_tree(folder_);
  }

  // The folder, or "" with why_not() telling why there is none.
  const std::string& folder() {
    if (!tried_) make();
    return folder_;
  }
  const std::string& why_not() const { return why_not_; }

 private:
  void make() {
    tried_ = true;
    std::string folder = make_temporary_folder("locales");
    std::string scratch = make_temporary_folder("localedef");
    if (folder.empty() || scratch.empty()) {
      why_not_ = "no folder for the locales";
      return;
    }
    for (const char* made : {"ja_JP:EUC-JP", "ja_JP.SJIS:SHIFT_JIS",
                             "ja_JP.EUC-JISX0213:EUC-JISX0213"}) {
      const std::string name_and_charmap = made;
      const size_t colon = name_and_charmap.find(':');
      const ChildResult result =
          run_child({"localedef", "--no-warnings=ascii", "-i", "ja_JP", "-f",
                     name_and_charmap.substr(colon + 1),
                     folder + "/" + name_and_charmap.substr(0, colon)},
                    folder, scratch);
      if (result.status != 0) {
        why_not_ =
            "localedef could not make " + name_and_charmap +
            " (the package locales has its sources): " + result.standard_error;
        remove_tree(folder);
        remove_tree(scratch);
        return;
      }
    }
    remove_tree(scratch);
    folder_ = folder;
  }

  bool tried_ = false;
  std::string folder_;
  std::string why_not_;
};

MadeLocales made_locales;

struct LocaleCase {
  const char* name;
  const char* locale;
  bool made;  // one of MadeLocales', else the system's or one named only
  const char* codeset;  // what the streams receive, as iconv names it
  std::vector<std::string> arguments;
  int expected_status;
  std::string expected_output;  // UTF-8, before conversion to `codeset`
  std::string expected_error;
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

const char BAD_NAME_UTF8[] = "辞😀.dic";  // 😀 is no Shift_JIS

// Every row patches 辞書.dic (a UTF-8 name), or shows the usage text, or
// refuses a name; in a pipe and into a file alike the streams get the
// locale's codeset. A codeset that cannot hold the texts, the C locale and
// a Shift_JIS locale get the program's own bytes.
const LocaleCase LOCALE_CASES[] = {
    {"UsageInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {},
     0,
     "",
     expected_usage_utf8()},
    {"PatchInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"NameShiftJisLacksInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {BAD_NAME_UTF8},
     1,
     "",
     "\n辞😀.DIC は無効なパス名です。\n"},
    // A name that is no UTF-8 is Shift_JIS, converted for showing.
    {"ShiftJisNameInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {sjis("テスト") + "\xFF.dic"},
     1,
     "",
     "\nテスト?.DIC は無効なパス名です。\n"},
    // Named but not installed: the name says what the terminal shows.
    {"PatchInAUtf8LocaleNotInstalled",
     "xx_XX.UTF-8",
     false,
     "UTF-8",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"UsageInEucJp",
     "ja_JP",
     true,
     "EUC-JP",
     {},
     0,
     "",
     expected_usage_utf8()},
    {"PatchInEucJp",
     "ja_JP",
     true,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"NameShiftJisLacksInEucJp",
     "ja_JP",
     true,
     "EUC-JP",
     {BAD_NAME_UTF8},
     1,
     "",
     "\n辞?.DIC は無効なパス名です。\n"},
    // ② (0x87 0x41) is Shift_JIS that EUC-JP lacks: one "?", the letter A
    // of its second byte with it.
    {"ShiftJisNameEucJpLacks",
     "ja_JP",
     true,
     "EUC-JP",
     {sjis("②x.dic")},
     1,
     "",
     "\n?X.DIC は無効なパス名です。\n"},
    {"PatchInAnEucJpLocaleNotInstalled",
     "xx_XX.eucJP",
     false,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    // iconv knows the codeset by another name than the locale's.
    {"PatchInAnEucJpMsLocaleNotInstalled",
     "xx_XX.eucJPms",
     false,
     "EUC-JP-MS",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    // The path is converted as a piece of its own: what the converter
    // holds back at its end must come out before the text goes on.
    {"PatchInEucJisx0213",
     "ja_JP.EUC-JISX0213",
     true,
     "EUC-JISX0213",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"Utf8NameEndingInKaInEucJisx0213",
     "ja_JP.EUC-JISX0213",
     true,
     "EUC-JISX0213",
     {"xxか"},
     1,
     "",
     "\nXXか は無効なパス名です。\n"},
    {"ShiftJisNameEndingInToInEucJisx0213",
     "ja_JP.EUC-JISX0213",
     true,
     "EUC-JISX0213",
     {sjis("xxト")},
     1,
     "",
     "\nXXト は無効なパス名です。\n"},
    {"PatchInGb18030",
     "xx_XX.GB18030",
     false,
     "GB18030",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"PatchInShiftJis",
     "ja_JP.SJIS",
     true,
     "CP932",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"UsageInC", "C", false, "CP932", {}, 0, "", expected_usage_utf8()},
    {"PatchInC",
     "C",
     false,
     "CP932",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"NameShiftJisLacksInC",
     "C",
     false,
     "CP932",
     {BAD_NAME_UTF8},
     1,
     "",
     "\n辞?.DIC は無効なパス名です。\n"},
    {"UsageInPosix", "POSIX", false, "CP932", {}, 0, "", expected_usage_utf8()},
    // Latin-1 has no kana: the texts stay Shift_JIS, as in C.
    {"UsageInLatin1",
     "xx_XX.ISO-8859-1",
     false,
     "CP932",
     {},
     0,
     "",
     expected_usage_utf8()},
    // Code page 932 in both directions: its NEC characters (① is 0x87
    // 0x40) and its ～ (0x81 0x60, U+FF5E, where plain Shift_JIS has U+301C).
    {"NecCharacterInAShiftJisNameInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {"\x87\x40.dic"},
     1,
     "",
     "\n①.DIC は無効なパス名です。\n"},
    {"WaveDashInAShiftJisNameInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {"\x81\x60.dic"},
     1,
     "",
     "\n～.DIC は無効なパス名です。\n"},
    {"NecCharacterInAUtf8NameInC",
     "C",
     false,
     "CP932",
     {"①.dic"},
     1,
     "",
     "\n①.DIC は無効なパス名です。\n"},
    {"WaveDashInAUtf8NameInC",
     "C",
     false,
     "CP932",
     {"～.dic"},
     1,
     "",
     "\n～.DIC は無効なパス名です。\n"},
    // An NEC character at the very end of the name, which EUC-JP lacks: one
    // "?", its second byte (@) with it.
    {"ShiftJisNameEndingInACharacterEucJpLacks",
     "ja_JP",
     true,
     "EUC-JP",
     {"X\x87\x40"},
     1,
     "",
     "\nX? は無効なパス名です。\n"},
    // Locales that are named but not installed: the name's codeset decides,
    // however it is spelled, up to a modifier; a name without one is the C
    // locale's.
    {"UsageInALocaleNamedWithoutACodeset",
     "xx_XX",
     false,
     "CP932",
     {},
     0,
     "",
     expected_usage_utf8()},
    {"PatchInAUtf8LocaleSpelledWithAnUnderscore",
     "xx_XX.UTF_8",
     false,
     "UTF-8",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"PatchInAnEucJpLocaleSpelledUjis",
     "xx_XX.ujis",
     false,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"PatchInAnEucJpLocaleWithAModifier",
     "ja_JP.eucJP@x",
     false,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"PatchInAnEucJisX0213LocaleNotInstalled",
     "ja_JP.EUC-JISX0213",
     false,
     "EUC-JISX0213",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    // iconv knows no EUC_JP; the locale's name spells EUC-JP so all the
    // same, and a UTF-8 name is converted into it as the texts are.
    {"PatchInAnEucJpLocaleSpelledWithAnUnderscore",
     "ja_JP.EUC_JP",
     false,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"NameShiftJisLacksInAnEucJpLocaleSpelledWithAnUnderscore",
     "ja_JP.EUC_JP",
     false,
     "EUC-JP",
     {BAD_NAME_UTF8},
     1,
     "",
     "\n辞?.DIC は無効なパス名です。\n"},
    // In a Shift_JIS name, each character that UTF-8 cannot show (row 0x85
    // is unassigned, as are 0x81 0xAD and 0xFC 0x50) is one "?" and every
    // other byte stays: a trail byte (0x40 to 0x7E, 0x80 to 0xFC) goes with
    // its lead byte, any other byte after a lead is a character of its own,
    // and a byte that is no lead (0xA0, 0xFD) takes nothing with it.
    {"UnassignedPairAtTheEndOfAShiftJisName",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x40"},
     1,
     "",
     "\nA? は無効なパス名です。\n"},
    {"UnassignedPairBeforeTheExtension",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x40.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairThenALetterAtTheEnd",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x40\x41"},
     1,
     "",
     "\nA?A は無効なパス名です。\n"},
    {"UnassignedPairWithTheFirstLead",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x81\xAD.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairWithTheLastLead",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\xFC\x50.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairWithTrail7E",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x7E.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairWithTrail80",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x80.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairWithTrailFC",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\xFC.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"LeadByteBeforeANonTrailByte",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\xFD.DIC"},
     1,
     "",
     "\nA??.DIC は無効なパス名です。\n"},
    // DEL is no trail byte: a character of its own, a control one, which
    // shows as "?" too.
    {"LeadByteBeforeDel",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x7F.DIC"},
     1,
     "",
     "\nA??.DIC は無効なパス名です。\n"},
    {"LoneLeadByteBeforeTheDot",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"ByteA0BeforeALetter",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\xA0\x41.DIC"},
     1,
     "",
     "\nA?A.DIC は無効なパス名です。\n"},
    {"ByteFDBeforeALetter",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\xFD\x41.DIC"},
     1,
     "",
     "\nA?A.DIC は無効なパス名です。\n"},
};

class InALocale : public EndToEnd,
                  public testing::WithParamInterface<LocaleCase> {
 protected:
  // What the streams must receive, in the row's codeset.
  static std::string received(const std::string& utf8) {
    return in_codeset(utf8, GetParam().codeset);
  }

  void expect_run(const RunResult& result, const SampleDictionary& sample) {
    const LocaleCase& c = GetParam();
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(result.standard_output, received(c.expected_output));
    EXPECT_EQ(result.standard_error, received(c.expected_error));
    if (c.expected_status == 0 && !c.arguments.empty()) {
      EXPECT_EQ(read_file("辞書.dic"), patched_sample_dictionary(sample));
      EXPECT_EQ(read_file("辞書.BAK"), make_sample_dictionary(sample));
    }
  }
};

TEST_P(InALocale, PipesAndFilesGetTheLocalesCodeset) {
  if (windows_program()) GTEST_SKIP() << "Windows keeps its code pages";
  const LocaleCase& c = GetParam();
  bool converts = std::strcmp(c.codeset, "CP932") != 0;
  for (const std::string& argument : c.arguments) {
    for (unsigned char byte : argument) converts = converts || byte >= 0x80;
  }
  if (converts && !converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  std::string locale_path;
  if (c.made) {
    locale_path = made_locales.folder();
    if (locale_path.empty()) GTEST_SKIP() << made_locales.why_not();
  }
  SampleDictionary sample;
  sample.block_count = 2;
  const Bytes original = make_sample_dictionary(sample);

  SCOPED_TRACE("into files");
  write_file("辞書.dic", original);
  ChildOptions options;
  options.locale = c.locale;
  if (!locale_path.empty()) options.environment = {"LOCPATH=" + locale_path};
  expect_run(run_with(c.arguments, options), sample);

  SCOPED_TRACE("through pipes");
  remove_tree(path("辞書.BAK"));
  write_file("辞書.dic", original);
  const RunResult piped =
      run_on_terminal(c.arguments, c.locale, OnTerminal::neither, locale_path);
  if (IsSkipped()) return;
  expect_run(piped, sample);
}

INSTANTIATE_TEST_SUITE_P(Codesets, InALocale, testing::ValuesIn(LOCALE_CASES),
                         ByCaseName{});

}  // namespace
