// KANAWARP.COM in DOSBox: every case gets a folder of its own on a DOS
// drive, one DOSBox session runs them all, and each case compares standard
// output, standard error, the return code and the files left, byte for
// byte, with the texts in CR LF.
//
// DOS's own shell cannot send standard error to a file, so RUNNER.COM runs
// the program with both streams in files and writes its return code to a
// third. The environment names the programs:
//   KANAWARP_DOS_COM     KANAWARP.COM
//   KANAWARP_DOS_RUNNER  RUNNER.COM
//   KANAWARP_DOSBOX      DOSBox
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "tests/real_files.h"
#include "tests/test_support.h"
#include "tools/sample_dictionary.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;
// The files of a case folder by their paths in it ("SUB/ATOK8YOU.DIC"); a
// folder is listed with a "/" at the end and no bytes.
using Files = std::map<std::string, Bytes>;

// The drive with little free space, mounted with -freesize.
constexpr char SMALL_DRIVE = 'D';
constexpr int SMALL_DRIVE_MEGABYTES = 1;

struct DosCase {
  std::string name;  // the case's folder: at most 8 characters
  char drive = 'C';
  std::string tail;  // what follows the program's name on the command line
  Files before;
  // As DOS gets them: Shift_JIS with CR LF.
  std::string expected_output;
  std::string expected_error;
  int expected_status = 0;
  Files after;
};

void PrintTo(const DosCase& c, std::ostream* out) { *out << c.name; }

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A text as a DOS text stream carries it.
std::string dos_text(const std::string& utf8) {
  std::string text;
  for (char c : sjis(utf8)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

Bytes as_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string format(const char* text_template, unsigned first,
                   unsigned second = 0) {
  char line[128];
  std::snprintf(line, sizeof line, text_template, first, second);
  return line;
}

// The progress lines of a patch of a sample with its end marker.
std::string progress_of(const SampleDictionary& sample) {
  std::string text = format("INDEX START: 0x%08X\n", sample.index_start);
  for (uint32_t k = 0; k < sample.block_count; ++k) {
    if (k == 1) {
      text += "\n*** ブロックが拡張されています。以下は変更しません。***\n";
    }
    text += format("BLOCK #%03u : 0x%08X  ", k + 1, block_offset(sample, k));
    const unsigned shift = sample_shift(sample, k);
    text += format("( YOMI SHIFT : 0x%04X ", shift);
    text += k == 0 ? format("-> 0x%04X )\n", (shift - SHIFT_DELTA) & 0xFFFF)
                   : std::string(")\n");
  }
  return text;
}

std::string done_message(const std::string& shown) {
  return dos_text("\n" + shown + " をチチンプイプイしました。\n");
}

// A case that patches `sample`, found as `name` in the folder (with
// `folder` on the way) and typed as `typed`.
DosCase patch_case(const std::string& case_name, const std::string& typed,
                   const std::string& shown, const std::string& name,
                   const std::string& backup, const SampleDictionary& sample,
                   const std::string& folder = "") {
  DosCase c;
  c.name = case_name;
  c.tail = " " + typed;
  if (!folder.empty()) {
    c.before[folder + "/"] = {};
    c.after[folder + "/"] = {};
  }
  c.before[name] = make_sample_dictionary(sample);
  c.expected_output = dos_text(progress_of(sample));
  c.expected_error = done_message(shown);
  c.after[name] = patched_sample_dictionary(sample);
  c.after[backup] = make_sample_dictionary(sample);
  return c;
}

// A case refused before anything is written: the files stay as they were.
DosCase refusal_case(const std::string& case_name, const std::string& typed,
                     const std::string& message, int status,
                     const Files& files) {
  DosCase c;
  c.name = case_name;
  c.tail = typed.empty() ? "" : " " + typed;
  c.before = files;
  c.after = files;
  c.expected_error = message.empty() ? "" : dos_text(message);
  c.expected_status = status;
  return c;
}

std::vector<DosCase> make_cases() {
  const Bytes genuine = make_sample_dictionary(SampleDictionary{});
  SampleDictionary marked_sample;
  marked_sample.id = SampleId::marked;
  SampleDictionary foreign_sample;
  foreign_sample.id = SampleId::foreign;
  const Files one_dictionary = {{"ATOK8YOU.DIC", genuine}};

  std::vector<DosCase> cases;
  for (const char* tail : {"", "ATOK8YOU.DIC ATOK8YOU.DIC"}) {
    DosCase c = refusal_case(*tail == '\0' ? "NOARGS" : "TWOARGS", tail, "", 0,
                             one_dictionary);
    c.expected_error = dos_text(expected_usage_utf8());
    cases.push_back(c);
  }
  cases.push_back(refusal_case("WILDCARD", "atok8you.d?c",
                               "\nワイルドカードは使用できません。\n", 1,
                               one_dictionary));
  cases.push_back(refusal_case("BAKNAME", "atok8you.bak",
                               "\n*.BAK ファイルは指定できません。\n", 1,
                               {{"ATOK8YOU.BAK", genuine}}));
  cases.push_back(refusal_case(
      "BAKDIR", "old.bak\\atok8you.dic", "\n*.BAK ファイルは指定できません。\n",
      1, {{"OLD.BAK/", {}}, {"OLD.BAK/ATOK8YOU.DIC", genuine}}));
  cases.push_back(refusal_case("MISSING", "missing.dic",
                               "\nMISSING.DIC は無効なパス名です。\n", 1,
                               one_dictionary));
  cases.push_back(refusal_case("FOLDER", "dir.dic",
                               "\nDIR.DIC をオープンできません。\n", 1,
                               {{"DIR.DIC/", {}}}));
  cases.push_back(refusal_case(
      "PATCHED", "atok8you.dic",
      "\nATOK8YOU.DIC は，すでにチチンプイプイされています。\n", 255,
      {{"ATOK8YOU.DIC", make_sample_dictionary(marked_sample)}}));
  cases.push_back(refusal_case(
      "FOREIGN", "foreign.dic",
      "\nFOREIGN.DIC は，ATOK8YOU.DIC または，そのコピーではありません。\n",
      255, {{"FOREIGN.DIC", make_sample_dictionary(foreign_sample)}}));
  cases.push_back(refusal_case(
      "EMPTY", "empty.dic",
      "\nEMPTY.DIC は，ATOK8YOU.DIC または，そのコピーではありません。\n", 255,
      {{"EMPTY.DIC", {}}}));
  // The program sees the quote left open and never starts.
  cases.push_back(
      refusal_case("QUOTE", "\"atok8you.dic", "", 1, one_dictionary));

  // The drive has less room than the dictionary needs for its backup.
  SampleDictionary large;
  large.minimum_size = (SMALL_DRIVE_MEGABYTES + 1) * 1024 * 1024;
  DosCase no_space =
      refusal_case("NOSPACE", "atok8you.dic",
                   "\n空き容量不足でバックアップファイルを作成できません。\n",
                   1, {{"ATOK8YOU.DIC", make_sample_dictionary(large)}});
  no_space.drive = SMALL_DRIVE;
  cases.push_back(no_space);

  // Typed in lower case: opened as typed, shown upper-cased.
  SampleDictionary one_block;
  one_block.block_count = 1;
  cases.push_back(patch_case("ONEBLOCK", "atok8you.dic", "ATOK8YOU.DIC",
                             "ATOK8YOU.DIC", "ATOK8YOU.BAK", one_block));
  SampleDictionary many_blocks;
  many_blocks.block_count = 300;
  many_blocks.block_size = 16;
  cases.push_back(patch_case("BLOCKS", "ATOK8YOU.DIC", "ATOK8YOU.DIC",
                             "ATOK8YOU.DIC", "ATOK8YOU.BAK", many_blocks));

  const SampleDictionary sample;
  cases.push_back(
      patch_case("NOEXT", "mydict", "MYDICT", "MYDICT", "MYDICT.BAK", sample));
  cases.push_back(
      patch_case("SHORTEXT", "user.d", "USER.D", "USER.D", "USER.BAK", sample));
  cases.push_back(patch_case("QUOTED", "\"atok8you.dic\"", "ATOK8YOU.DIC",
                             "ATOK8YOU.DIC", "ATOK8YOU.BAK", sample));
  cases.push_back(patch_case("BACKSL", "sub\\atok8you.dic", "SUB\\ATOK8YOU.DIC",
                             "SUB/ATOK8YOU.DIC", "SUB/ATOK8YOU.BAK", sample,
                             "SUB"));
  cases.push_back(patch_case("SLASH", "sub/atok8you.dic", "SUB/ATOK8YOU.DIC",
                             "SUB/ATOK8YOU.DIC", "SUB/ATOK8YOU.BAK", sample,
                             "SUB"));
  cases.push_back(patch_case("DRIVE", "c:\\drive\\sub\\atok8you.dic",
                             "C:\\DRIVE\\SUB\\ATOK8YOU.DIC", "SUB/ATOK8YOU.DIC",
                             "SUB/ATOK8YOU.BAK", sample, "SUB"));
  cases.push_back(patch_case("DRIVEREL", "c:sub\\atok8you.dic",
                             "C:SUB\\ATOK8YOU.DIC", "SUB/ATOK8YOU.DIC",
                             "SUB/ATOK8YOU.BAK", sample, "SUB"));

  // An old backup, longer than the new one, is emptied and written anew.
  DosCase old_backup = patch_case("OLDBAK", "ATOK8YOU.DIC", "ATOK8YOU.DIC",
                                  "ATOK8YOU.DIC", "ATOK8YOU.BAK", sample);
  old_backup.before["ATOK8YOU.BAK"] = Bytes(100000, 0x55);
  cases.push_back(old_backup);

  // No end marker: the walk runs on into the blocks, where the third entry
  // points past 2^31, which DOS itself would seek to.
  SampleDictionary no_end;
  no_end.block_count = 2;
  no_end.end_marker = false;
  DosCase walk = patch_case("NOEND", "ATOK8YOU.DIC", "ATOK8YOU.DIC",
                            "ATOK8YOU.DIC", "ATOK8YOU.BAK", no_end);
  walk.expected_output = dos_text(
      "INDEX START: 0x00000100\n"
      "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
      "\n*** ブロックが拡張されています。以下は変更しません。***\n"
      "BLOCK #002 : 0x00000600  ( YOMI SHIFT : 0x2B5E )\n"
      "BLOCK #003 : 0xC0B9B2AB  ");
  walk.expected_error =
      dos_text("\nATOK8YOU.DIC の読みシフト部にアクセスできません。\n");
  walk.expected_status = 255;
  cases.push_back(walk);
  return cases;
}

const std::vector<DosCase>& all_cases() {
  static const std::vector<DosCase> cases = make_cases();
  return cases;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out) << path;
}

void write_text_file(const fs::path& path, const std::string& text) {
  write_bytes(path, as_bytes(text));
}

Files files_in(const fs::path& folder) {
  Files files;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(folder)) {
    std::string name = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_directory()) {
      files[name + "/"] = {};
    } else {
      files[name] = as_bytes(read_whole(entry.path()));
    }
  }
  return files;
}

// Lists what differs between two sets of files, by name.
std::string differences(const Files& expected, const Files& actual) {
  std::string report;
  for (const auto& [name, bytes] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) {
      report += "missing: " + name + "\n";
    } else if (found->second != bytes) {
      report += "other bytes: " + name + " (" +
                std::to_string(found->second.size()) + " bytes, expected " +
                std::to_string(bytes.size()) + ")\n";
    }
  }
  for (const auto& entry : actual) {
    if (expected.count(entry.first) == 0) {
      report += "unexpected: " + entry.first + "\n";
    }
  }
  return report;
}

// One DOSBox session runs every case; the tests then read what it left.
class DosRuns : public testing::TestWithParam<DosCase> {
 public:
  static void SetUpTestSuite() {
    root_ = make_temporary_folder("dos");
    ASSERT_FALSE(root_.empty());
    const fs::path root = root_;
    const fs::path c = root / "c";
    const fs::path d = root / "d";
    for (const fs::path& folder :
         {c, d, c / "OUT", c / "TAIL", root / "home"}) {
      fs::create_directories(folder);
    }
    fs::copy_file(environment("KANAWARP_DOS_COM"), c / "KANAWARP.COM");
    fs::copy_file(environment("KANAWARP_DOS_RUNNER"), c / "RUNNER.COM");

    std::string batch = "@ECHO OFF\r\n";
    for (const DosCase& dos_case : all_cases()) {
      const fs::path folder = (dos_case.drive == 'C' ? c : d) / dos_case.name;
      fs::create_directories(folder);
      for (const auto& [name, bytes] : dos_case.before) {
        if (name.back() == '/') {
          fs::create_directories(folder / name);
        } else {
          write_bytes(folder / name, bytes);
        }
      }
      write_text_file(c / "TAIL" / (dos_case.name + ".TXT"), dos_case.tail);
      const std::string results = "C:\\OUT\\" + dos_case.name;
      batch += std::string(1, dos_case.drive) + ":\r\n";
      batch += "CD \\" + dos_case.name + "\r\n";
      batch += "C:\\RUNNER.COM " + results + ".OUT " + results + ".ERR " +
               results + ".ST C:\\KANAWARP.COM C:\\TAIL\\" + dos_case.name +
               ".TXT\r\n";
    }
    batch += "EXIT\r\n";
    write_text_file(c / "RUN.BAT", batch);

    // Fast and quiet: as many cycles as the host gives, no sound, no
    // window.
    write_text_file(root / "dosbox.conf",
                    "[cpu]\ncore=normal\ncycles=max\n"
                    "[mixer]\nnosound=true\n"
                    "[speaker]\npcspeaker=false\n"
                    "[midi]\nmpu401=none\nmididevice=none\n"
                    "[autoexec]\n"
                    "mount c \"" +
                        c.string() +
                        "\"\n"
                        "mount " +
                        std::string(1, SMALL_DRIVE) + " \"" + d.string() +
                        "\" -freesize " +
                        std::to_string(SMALL_DRIVE_MEGABYTES) +
                        "\n"
                        "c:\nRUN.BAT\n");
    const ChildResult dosbox =
        run_child({"env", "HOME=" + (root / "home").string(),
                   "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "timeout",
                   "120", environment("KANAWARP_DOSBOX"), "-conf",
                   (root / "dosbox.conf").string()},
                  root_, root_);
    ASSERT_EQ(dosbox.status, 0)
        << dosbox.standard_output << dosbox.standard_error;
  }

  static void TearDownTestSuite() { remove_tree(root_); }

 protected:
  static fs::path results(const std::string& extension) {
    return fs::path(root_) / "c" / "OUT" / (GetParam().name + extension);
  }

  static fs::path folder() {
    return fs::path(root_) / (GetParam().drive == 'C' ? "c" : "d") /
           GetParam().name;
  }

  static std::string root_;
};

std::string DosRuns::root_;

TEST_P(DosRuns, StreamsStatusAndFilesAreExact) {
  const DosCase& c = GetParam();
  const std::string output = read_whole(results(".OUT"));
  const std::string error = read_whole(results(".ERR"));
  EXPECT_EQ(read_whole(results(".ST")),
            std::to_string(c.expected_status) + "\r\n");
  EXPECT_EQ(output, c.expected_output) << readable_utf8(output);
  EXPECT_EQ(error, c.expected_error) << readable_utf8(error);
  EXPECT_EQ(differences(c.after, files_in(folder())), "");
}

INSTANTIATE_TEST_SUITE_P(InDosBox, DosRuns, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<DosCase>& param) {
                           return param.param.name;
                         });

}  // namespace
