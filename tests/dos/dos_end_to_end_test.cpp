// KANAWARP.COM in an emulator: every case gets a folder of its own on a
// DOS drive, one session runs them all, and each case compares standard
// output, standard error, the return code and the files left, byte for
// byte, with the texts in CR LF.
//
// DOS's own shell cannot send standard error to a file, so RUNNER.COM runs
// the program with both streams in files and writes its return code to a
// third. The environment names the programs:
//   KANAWARP_DOS_COM     KANAWARP.COM
//   KANAWARP_DOS_RUNNER  RUNNER.COM
//   KANAWARP_DOS_STAMP   STAMP.COM, which sets and reads time stamps and
//                        waits for the next one
// and the emulator, DOSBox:
//   KANAWARP_DOSBOX      DOSBox
// or DOSBox-X, run by tools/dosbox_x/run.js, on an NEC PC-98 or an IBM PC:
//   KANAWARP_DOSBOX_X_NODE     the Node.js that runs it
//   KANAWARP_DOSBOX_X_RUN      run.js (NODE_PATH finds its packages)
//   KANAWARP_DOSBOX_X_MACHINE  pc98 or ibm
//   KANAWARP_DOSBOX_X_CPU      386, or 286 or 8086 (a V30 runs as an 8086)
//   KANAWARP_DOS_RUNNER86      RUNNER86.COM, RUNNER.COM in 8086 code
//
// A folder of the host mounted as a drive keeps no date and time that DOS
// sets (57h/01h answers as if it did, in DOSBox and DOSBox-X alike): a
// backup there cannot get the dictionary's, and the program warns of it
// and patches.
// DOSBox-X also makes FAT drives (disk images) of its own, which keep the
// time stamps and the attributes and count their free space as DOS does;
// the cases there run only in DOSBox-X. On an 8086 or an 80286, where the
// program only refuses to start, RUNNER86.COM runs the cases of that.
// RUNNER.COM starts the program with FLAGS bits 12 to 14 clear, the batch
// (the break's test) with them set, as the emulators start programs.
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
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"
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

// FAT drives made in DOSBox-X: a disk of 16 MB, and one of 3 MB (the
// least it makes) to run out of room on.
constexpr char FAT_DRIVE = 'E';
constexpr char SMALL_FAT_DRIVE = 'F';
constexpr int SMALL_FAT_DRIVE_MEGABYTES = 3;

bool is_fat_drive(char drive) {
  return drive == FAT_DRIVE || drive == SMALL_FAT_DRIVE;
}

// Last-write stamps as STAMP.COM sets and prints them: the DOS date word,
// then the time word (1994-01-01 11:17:56 and 1993-02-02 12:00:00).
const std::string DICTIONARY_STAMP = "1C21 5A3C";
const std::string OLD_BACKUP_STAMP = "1A42 6000";

struct DosCase {
  std::string name;  // the case's folder: at most 8 characters
  char drive = 'C';
  std::string program = "C:\\KANAWARP.COM";
  std::string tail;  // what follows the program's name on the command line
  Files before;
  // As DOS gets them: Shift_JIS with CR LF.
  std::string expected_output;
  std::string expected_error;
  int expected_status = 0;
  Files after;
  // On a FAT drive only: the files of `before` are copied there from C:,
  // get these stamps and the read-only attribute, and after the run go
  // back to the case's folder on C:, where they are compared; STAMP.COM
  // prints the stamps of `stamped` into a file of their own.
  std::vector<std::pair<std::string, std::string>> stamps;
  std::vector<std::string> read_only;
  std::vector<std::string> stamped;
  std::string expected_stamps;
  // On a FAT drive only: the case's folders that go there and back with
  // their files, by the names DOS gives them in its code page.
  std::vector<std::string> fat_folders;
  // The run makes a backup, NAME.BAK as messages show it, which gets the
  // dictionary's time on a drive that keeps it.
  bool makes_backup = false;
  std::string shown_backup;
  // When set, the name in the case's folder that standard output goes to,
  // made anew as DOS's "> NAME" makes it, instead of the file of results.
  std::string output_to;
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

// The backup's name of a path as messages show it.
std::string backup_shown(const std::string& shown) {
  const size_t separator = shown.find_last_of("\\/");
  const size_t dot = shown.rfind('.');
  if (dot == std::string::npos ||
      (separator != std::string::npos && dot < separator)) {
    return shown + ".BAK";
  }
  return shown.substr(0, dot + 1) + "BAK";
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
  c.makes_backup = true;
  c.shown_backup = backup_shown(shown);
  return c;
}

// On a drive that keeps no time DOS sets, the backup's time is not the
// dictionary's: the backup, whole, is put in place all the same, the run
// says so before the patch, and the patch goes on as elsewhere.
void warn_where_no_time_is_kept(std::vector<DosCase>& cases) {
  for (DosCase& c : cases) {
    if (!c.makes_backup || is_fat_drive(c.drive)) continue;
    c.expected_error =
        dos_text("\n" + c.shown_backup +
                 " の日付と時刻を辞書と同じにできませんでした。\n") +
        c.expected_error;
  }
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

// The cases that need a FAT drive: what DOS keeps in a directory entry,
// and the free space it counts.
void add_fat_cases(std::vector<DosCase>& cases) {
  // Long enough that the copy takes many reads, whatever its buffer.
  SampleDictionary sample;
  sample.minimum_size = 200000;
  const Bytes genuine = make_sample_dictionary(SampleDictionary{});
  const std::string dictionary = "ATOK8YOU.DIC";
  const std::string backup = "ATOK8YOU.BAK";

  // The backup gets the dictionary's date and time, a new one and an old
  // one alike.
  DosCase fresh = patch_case("FATPATCH", "atok8you.dic", dictionary,
                             dictionary, backup, sample);
  fresh.drive = FAT_DRIVE;
  fresh.stamps = {{dictionary, DICTIONARY_STAMP}};
  fresh.stamped = {backup};
  fresh.expected_stamps = DICTIONARY_STAMP + "\r\n";
  cases.push_back(fresh);

  DosCase old = fresh;
  old.name = "FATOLD";
  old.before[backup] = Bytes(5000, 0x55);
  old.stamps.push_back({backup, OLD_BACKUP_STAMP});
  cases.push_back(old);

  // Refused with nothing changed: bytes, stamps, and no backup made.
  DosCase read_only =
      refusal_case("FATRO", "atok8you.dic",
                   "\nATOK8YOU.DIC は書き込み禁止です。\n", 1,
                   {{dictionary, genuine}});
  read_only.drive = FAT_DRIVE;
  read_only.stamps = {{dictionary, DICTIONARY_STAMP}};
  read_only.read_only = {dictionary};
  read_only.stamped = {dictionary, backup};
  read_only.expected_stamps = DICTIONARY_STAMP + "\r\nNONE\r\n";
  cases.push_back(read_only);

  // A left-over beside an old backup: both go, the new backup keeps the
  // dictionary's stamp.
  DosCase left_over = old;
  left_over.name = "FATLEFT";
  left_over.before["ATOK8YOU.KW$"] = Bytes(3000, 0xAA);
  left_over.stamps.push_back({"ATOK8YOU.KW$", OLD_BACKUP_STAMP});
  left_over.stamped = {backup, "ATOK8YOU.KW$"};
  left_over.expected_stamps = DICTIONARY_STAMP + "\r\nNONE\r\n";
  cases.push_back(left_over);

  // A read-only file under the backup's own name is no left-over of ours:
  // the backup is refused, and nothing changes.
  DosCase left_read_only = refusal_case(
      "FATROKW", "atok8you.dic", "バックアップファイルが作成できません。\n", 1,
      {{dictionary, genuine},
       {backup, Bytes(5000, 0x55)},
       {"ATOK8YOU.KW$", Bytes(3000, 0xAA)}});
  left_read_only.drive = FAT_DRIVE;
  left_read_only.stamps = {{dictionary, DICTIONARY_STAMP},
                           {backup, OLD_BACKUP_STAMP}};
  left_read_only.read_only = {"ATOK8YOU.KW$"};
  left_read_only.stamped = {dictionary, backup};
  left_read_only.expected_stamps =
      DICTIONARY_STAMP + "\r\n" + OLD_BACKUP_STAMP + "\r\n";
  cases.push_back(left_read_only);

  DosCase old_read_only =
      refusal_case("FATROBAK", "atok8you.dic",
                   "バックアップファイルが作成できません。\n", 1,
                   {{dictionary, genuine}, {backup, Bytes(5000, 0x55)}});
  old_read_only.drive = FAT_DRIVE;
  old_read_only.stamps = {{dictionary, DICTIONARY_STAMP},
                          {backup, OLD_BACKUP_STAMP}};
  old_read_only.read_only = {backup};
  old_read_only.stamped = {dictionary, backup};
  old_read_only.expected_stamps =
      DICTIONARY_STAMP + "\r\n" + OLD_BACKUP_STAMP + "\r\n";
  cases.push_back(old_read_only);

  // Less room left on the disk than the dictionary takes.
  SampleDictionary large;
  large.minimum_size = (SMALL_FAT_DRIVE_MEGABYTES - 1) * 1024 * 1024;
  DosCase full = refusal_case(
      "FATFULL", "atok8you.dic",
      "\n空き容量不足でバックアップファイルを作成できません。\n", 1,
      {{dictionary, make_sample_dictionary(large)}});
  full.drive = SMALL_FAT_DRIVE;
  full.stamps = {{dictionary, DICTIONARY_STAMP}};
  full.stamped = {dictionary, backup};
  full.expected_stamps = DICTIONARY_STAMP + "\r\nNONE\r\n";
  cases.push_back(full);

  // DOSBox-X's FAT driver takes "FILE\\anything" for FILE itself: a path
  // whose last part names no file is refused as invalid, and one that
  // goes on through the dictionary finds its folder part no folder. The
  // dictionary and an old backup stay as they were.
  const Files with_old_backup = {{"A.DIC", genuine},
                                 {"A.BAK", Bytes(5000, 0x55)}};
  struct Through {
    const char* case_name;
    const char* typed;
    const char* message;
  };
  for (const Through& through :
       {Through{"FATSEP", "A.DIC\\", "\nA.DIC\\ は無効なパス名です。\n"},
        Through{"FATDOT", "A.DIC\\.", "\nA.DIC\\. は無効なパス名です。\n"},
        Through{"FATSLASH", "A.DIC/", "\nA.DIC/ は無効なパス名です。\n"},
        Through{"FATTHRU", "A.DIC\\X", "バックアップファイルが作成できません。\n"}}) {
    DosCase c = refusal_case(through.case_name, through.typed, through.message,
                             1, with_old_backup);
    c.drive = FAT_DRIVE;
    cases.push_back(c);
  }
  // Standard output that is the old backup or the partial backup, made
  // anew by the redirection: refused before anything changes.
  for (const char* name : {"A.BAK", "A.KW$"}) {
    DosCase c = refusal_case(std::string("FATOUT") + (name[2] == 'B' ? "B" : "K"),
                             "A.DIC", "バックアップファイルが作成できません。\n",
                             1, {{"A.DIC", genuine}});
    c.drive = FAT_DRIVE;
    c.output_to = name;
    c.after[name] = {};
    cases.push_back(c);
  }

  // Names in Shift_JIS, which a PC-98 keeps in its directory entries as
  // they are (the emulator shows them to the host in UTF-8); the IBM PC's
  // code page has no such names. The second byte of テ is a lower-case
  // "e", which the upper-casing leaves alone, and that of ソ is a "\",
  // which separates nothing. (DOSBox-X cannot make "X.ソ" on its drive,
  // nor a folder "ソ": the backup name of those is tried in-process.)
  if (environment("KANAWARP_DOSBOX_X_MACHINE") != "pc98") return;
  struct JapaneseName {
    const char* case_name;
    const char* typed;
    const char* name;
    const char* backup;
  };
  for (const JapaneseName& japanese :
       {JapaneseName{"FATSJIS", "テスト.dic", "テスト.DIC", "テスト.BAK"},
        JapaneseName{"FATSO", "ソ.dic", "ソ.DIC", "ソ.BAK"}}) {
    DosCase c = patch_case(japanese.case_name, sjis(japanese.typed),
                           japanese.name, japanese.name, japanese.backup,
                           SampleDictionary{});
    c.drive = FAT_DRIVE;
    cases.push_back(c);
  }
}

bool in_dosbox_x() { return !environment("KANAWARP_DOSBOX_X_RUN").empty(); }

// An emulated processor older than the 80386.
bool on_old_processor() {
  const std::string processor = environment("KANAWARP_DOSBOX_X_CPU");
  return processor == "8086" || processor == "286";
}

// There the program ends at its start with one message, with or without
// arguments, and opens nothing.
std::vector<DosCase> old_processor_cases() {
  const Files one_dictionary = {
      {"ATOK8YOU.DIC", make_sample_dictionary(SampleDictionary{})}};
  std::vector<DosCase> cases;
  for (const char* tail : {"", "atok8you.dic"}) {
    cases.push_back(refusal_case(*tail == '\0' ? "OLDNOARG" : "OLDPATCH", tail,
                                 "\n実行には 80386 以上の CPU が必要です。\n",
                                 1, one_dictionary));
  }
  return cases;
}

// A program that ends with FLAGS bits 12 to 14 as it found them, as its
// return code: the runner starts every program with them clear, so the
// start-up's processor test meets an 80386 as it may be found.
DosCase flags_probe_case() {
  const Bytes probe = {
      0x9C,        // pushf
      0x58,        // pop ax
      0xB1, 0x0C,  // mov cl, 12
      0xD3, 0xE8,  // shr ax, cl
      0x24, 0x07,  // and al, 7
      0xB4, 0x4C,  // mov ah, 4Ch
      0xCD, 0x21,  // int 21h
  };
  DosCase c = refusal_case("FLAGS", "", "", 0, {{"FLAGS.COM", probe}});
  c.program = "C:\\FLAGS\\FLAGS.COM";
  return c;
}

std::vector<DosCase> make_cases() {
  if (on_old_processor()) return old_processor_cases();
  const Bytes genuine = make_sample_dictionary(SampleDictionary{});
  SampleDictionary marked_sample;
  marked_sample.id = SampleId::marked;
  SampleDictionary foreign_sample;
  foreign_sample.id = SampleId::foreign;
  const Files one_dictionary = {{"ATOK8YOU.DIC", genuine}};

  std::vector<DosCase> cases = {flags_probe_case()};
  // No argument asks for the usage; two or more are a mistake, and patch
  // nothing, even where each names the dictionary.
  const DosCase usage_cases[] = {
      refusal_case("NOARGS", "", "", 0, one_dictionary),
      refusal_case("TWOARGS", "ATOK8YOU.DIC ATOK8YOU.DIC", "", 1,
                   one_dictionary),
      refusal_case("THREARGS", "ATOK8YOU.DIC B.DIC C.DIC", "", 1,
                   one_dictionary),
  };
  for (DosCase c : usage_cases) {
    c.expected_error = dos_text(expected_usage_utf8());
    cases.push_back(c);
  }
  // "/?" asks for the usage text on standard output, for MORE to page;
  // the options of other systems are names here, as DOS allows them.
  DosCase help = refusal_case("HELP", "/?", "", 0, one_dictionary);
  help.expected_output = dos_text(expected_usage_utf8());
  cases.push_back(help);
  cases.push_back(refusal_case("DASHHELP", "--help",
                               "\n--HELP は無効なパス名です。\n", 1,
                               one_dictionary));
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
  // An escape sequence, a bell and DEL in a name cannot play the
  // terminal (or ANSI.SYS): each is one "?" in the message.
  cases.push_back(refusal_case("CONTROLS", "a\x1B[2J\x07\x7F" "b.dic",
                               "\nA?[2J??B.DIC は無効なパス名です。\n", 1,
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
  const SampleDictionary many_blocks = sample_of_blocks(300, 16);
  cases.push_back(patch_case("BLOCKS", "ATOK8YOU.DIC", "ATOK8YOU.DIC",
                             "ATOK8YOU.DIC", "ATOK8YOU.BAK", many_blocks));
  // More than the copy's buffer holds, whether DOS gives it or not.
  SampleDictionary long_file;
  long_file.minimum_size = 200000;
  cases.push_back(patch_case("LONGCOPY", "ATOK8YOU.DIC", "ATOK8YOU.DIC",
                             "ATOK8YOU.DIC", "ATOK8YOU.BAK", long_file));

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

  // An old backup, longer than the new one, is replaced whole.
  DosCase old_backup = patch_case("OLDBAK", "ATOK8YOU.DIC", "ATOK8YOU.DIC",
                                  "ATOK8YOU.DIC", "ATOK8YOU.BAK", sample);
  old_backup.before["ATOK8YOU.BAK"] = Bytes(100000, 0x55);
  cases.push_back(old_backup);

  // What a run cut off left under the backup's own name goes with the next
  // run, with or without an old backup beside it, which is replaced.
  DosCase left_over = patch_case("LEFTOVER", "atok8you.dic", "ATOK8YOU.DIC",
                                 "ATOK8YOU.DIC", "ATOK8YOU.BAK", sample);
  left_over.before["ATOK8YOU.KW$"] = Bytes(3000, 0xAA);
  cases.push_back(left_over);
  DosCase left_over_old = left_over;
  left_over_old.name = "LEFTOLD";
  left_over_old.before["ATOK8YOU.BAK"] = Bytes(100000, 0x55);
  cases.push_back(left_over_old);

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

  if (in_dosbox_x()) add_fat_cases(cases);
  warn_where_no_time_is_kept(cases);

  // DOSBox-X's IBM PC in English has no double-byte characters: 0x90 is É
  // in its code page 437 (the host keeps the name in UTF-8), and the "\\"
  // after it separates the folder X.É from the dictionary A, whose backup
  // is A.BAK in that folder. The run takes nothing away beside the folder:
  // the user's own X.BAK and X.KW$ there stay. (The drive keeps no time,
  // so the run warns of the backup's; read as Shift_JIS, the run would
  // have taken X.KW$ away as its own left-over first.) On a FAT drive,
  // which keeps the time, the same: read as Shift_JIS, the backup would
  // have replaced X.BAK. DOSBox 0.74 finds no host folder of such a name.
  if (environment("KANAWARP_DOSBOX_X_MACHINE") == "ibm") {
    const std::string folder = "X.É";
    DosCase c;
    c.name = "HIGHBYTE";
    c.tail = " x.\x90\\a";
    c.before = {{folder + "/", {}},
                {folder + "/A", make_sample_dictionary(sample)},
                {"X.BAK", as_bytes("the user's own")},
                {"X.KW$", as_bytes("the user's too")}};
    c.after = c.before;
    c.after[folder + "/A"] = patched_sample_dictionary(sample);
    c.after[folder + "/A.BAK"] = make_sample_dictionary(sample);
    c.expected_output = dos_text(progress_of(sample));
    // The path as the bytes typed, upper-cased: no Shift_JIS to convert.
    c.expected_error =
        "\r\nX.\x90\\A.BAK" +
        dos_text(" の日付と時刻を辞書と同じにできませんでした。\n") +
        "\r\nX.\x90\\A" + dos_text(" をチチンプイプイしました。\n");
    cases.push_back(c);
    DosCase on_fat = patch_case("HIGHFAT", "x.\x90\\a", "", folder + "/A",
                                folder + "/A.BAK", sample, folder);
    on_fat.drive = FAT_DRIVE;
    on_fat.fat_folders = {"X.\x90"};
    on_fat.expected_error =
        "\r\nX.\x90\\A" + dos_text(" をチチンプイプイしました。\n");
    for (const char* name : {"X.BAK", "X.KW$"}) {
      on_fat.before[name] = c.before[name];
      on_fat.after[name] = c.before[name];
    }
    cases.push_back(on_fat);
  }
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

std::string join(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += " " + word;
  return line;
}

std::string runner_name() {
  return on_old_processor() ? "RUNNER86.COM" : "RUNNER.COM";
}

// The lines of the batch file that run one case. A case on a FAT drive
// gets its files there from C:\IN first, and they go back to C: after it.
std::string batch_lines(const DosCase& c) {
  const std::string results = "C:\\OUT\\" + c.name;
  const std::string output =
      c.output_to.empty() ? results + ".OUT" : c.output_to;
  const std::string run = "C:\\" + runner_name() + " " + output + " " +
                          results + ".ERR " + results + ".ST " + c.program +
                          " C:\\TAIL\\" + c.name + ".TXT\r\n";
  const std::string drive(1, c.drive);
  if (!is_fat_drive(c.drive)) {
    return drive + ":\r\nCD \\" + c.name + "\r\n" + run;
  }
  const std::string folder = drive + ":\\" + c.name;
  std::string lines = "MD " + folder + "\r\n";
  lines += "COPY C:\\IN\\" + c.name + "\\*.* " + folder + " > NUL\r\n";
  for (const std::string& sub : c.fat_folders) {
    lines += "MD " + folder + "\\" + sub + "\r\n";
    lines += "COPY C:\\IN\\" + c.name + "\\" + sub + "\\*.* " + folder + "\\" +
             sub + " > NUL\r\n";
  }
  for (const auto& [name, stamp] : c.stamps) {
    lines += "C:\\STAMP.COM " + folder + "\\" + name + " " + stamp + "\r\n";
  }
  for (const std::string& name : c.read_only) {
    lines += "ATTRIB +R " + folder + "\\" + name + "\r\n";
  }
  lines += drive + ":\r\nCD \\" + c.name + "\r\n" + run;
  lines += "C:\\STAMP.COM" + join(c.stamped) + " > " + results + ".STM\r\n";
  lines += "MD C:\\" + c.name + "\r\n";
  lines += "COPY " + folder + "\\*.* C:\\" + c.name + " > NUL\r\n";
  for (const std::string& sub : c.fat_folders) {
    lines += "MD C:\\" + c.name + "\\" + sub + "\r\n";
    lines += "COPY " + folder + "\\" + sub + "\\*.* C:\\" + c.name + "\\" + sub +
             " > NUL\r\n";
  }
  return lines;
}

// The sections of dosbox.conf that both emulators read: fast and quiet, as
// many cycles as the host gives, no sound, no window; `processor` is a
// line more for the [cpu] section.
std::string quiet_settings(const std::string& processor = "") {
  return "[cpu]\ncore=normal\ncycles=max\n" + processor +
         "[mixer]\nnosound=true\n"
         "[speaker]\npcspeaker=false\n"
         "[midi]\nmpu401=none\nmididevice=none\n";
}

// The settings of a DOSBox-X session: the machine and the processor that
// KANAWARP_DOSBOX_X_MACHINE and KANAWARP_DOSBOX_X_CPU name (cputype takes
// the normal core).
std::string dosbox_x_settings() {
  const std::string machine =
      environment("KANAWARP_DOSBOX_X_MACHINE") == "pc98" ? "pc98" : "svga_s3";
  const std::string processor = environment("KANAWARP_DOSBOX_X_CPU");
  return "[dosbox]\nmachine=" + machine + "\n" +
         quiet_settings(processor.empty() ? "" : "cputype=" + processor + "\n");
}

// One session runs every case; the tests then read what it left.
class DosRuns : public testing::TestWithParam<DosCase> {
 public:
  static void SetUpTestSuite() {
    root_ = make_temporary_folder("dos");
    ASSERT_FALSE(root_.empty());
    const fs::path root = root_;
    const fs::path c = drives() / "c";
    const fs::path d = drives() / "d";
    for (const fs::path& folder :
         {c, d, c / "OUT", c / "TAIL", c / "IN", root / "home"}) {
      fs::create_directories(folder);
    }
    fs::copy_file(environment("KANAWARP_DOS_COM"), c / "KANAWARP.COM");
    fs::copy_file(environment(on_old_processor() ? "KANAWARP_DOS_RUNNER86"
                                                 : "KANAWARP_DOS_RUNNER"),
                  c / runner_name());
    fs::copy_file(environment("KANAWARP_DOS_STAMP"), c / "STAMP.COM");

    std::string batch = "@ECHO OFF\r\n";
    // Every backup is then stamped later than every file handed in, on
    // every drive: one that keeps the stamp DOS sets shows it, and one
    // that keeps its own never shows the dictionary's by chance. STAMP.COM
    // needs an 80386.
    if (!on_old_processor()) batch += "C:\\STAMP.COM /W\r\n";
    if (in_dosbox_x() && !on_old_processor()) {
      // The images are files of the emulator's own folder.
      batch += "IMGMAKE FAT.IMG -t hd -size 16 > NUL\r\n";
      batch += std::string("IMGMOUNT ") + FAT_DRIVE + " FAT.IMG > NUL\r\n";
      batch += "IMGMAKE SMALL.IMG -t hd -size " +
               std::to_string(SMALL_FAT_DRIVE_MEGABYTES) + " > NUL\r\n";
      batch += std::string("IMGMOUNT ") + SMALL_FAT_DRIVE +
               " SMALL.IMG > NUL\r\n";
    }
    for (const DosCase& dos_case : all_cases()) {
      const fs::path folder =
          is_fat_drive(dos_case.drive) ? c / "IN" / dos_case.name
          : dos_case.drive == 'C'      ? c / dos_case.name
                                       : d / dos_case.name;
      fs::create_directories(folder);
      for (const auto& [name, bytes] : dos_case.before) {
        if (name.back() == '/') {
          fs::create_directories(folder / name);
        } else {
          write_bytes(folder / name, bytes);
        }
      }
      write_text_file(c / "TAIL" / (dos_case.name + ".TXT"), dos_case.tail);
      batch += batch_lines(dos_case);
    }
    // DOSBox ends with the batch; DOSBox-X's runner waits for this file.
    batch += "ECHO.> C:\\OUT\\DONE.TXT\r\n";
    if (!in_dosbox_x()) batch += "EXIT\r\n";
    write_text_file(c / "RUN.BAT", batch);

    const ChildResult run = in_dosbox_x() ? run_dosbox_x() : run_dosbox();
    ASSERT_EQ(run.status, 0) << run.standard_output << run.standard_error;
  }

  static void TearDownTestSuite() { remove_tree(root_); }

 protected:
  // The folders the emulator mounts as C: and D:, in this one.
  static fs::path drives() { return fs::path(root_) / "drives"; }

  static std::string mounts(const std::string& c, const std::string& d) {
    return "mount c \"" + c + "\"\nmount " + std::string(1, SMALL_DRIVE) +
           " \"" + d + "\" -freesize " +
           std::to_string(SMALL_DRIVE_MEGABYTES) + "\nc:\nRUN.BAT\n";
  }

  static ChildResult run_dosbox() {
    const fs::path root = root_;
    write_text_file(
        root / "dosbox.conf",
        quiet_settings() + "[autoexec]\n" +
            mounts((drives() / "c").string(), (drives() / "d").string()));
    return run_child({"env", "HOME=" + (root / "home").string(),
                      "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                      "timeout", "120", environment("KANAWARP_DOSBOX"),
                      "-conf", (root / "dosbox.conf").string()},
                     root_, root_);
  }

  // The folder of drives is handed in whole and comes back as the session
  // left it; the drives are mounted from the emulator's own folder.
  static ChildResult run_dosbox_x() {
    const fs::path root = root_;
    write_text_file(root / "dosbox.conf",
                    dosbox_x_settings() + "[autoexec]\n" + mounts("c", "d"));
    return run_child(
        {environment("KANAWARP_DOSBOX_X_NODE"),
         environment("KANAWARP_DOSBOX_X_RUN"), "--conf",
         (root / "dosbox.conf").string(), "--done", "c/OUT/DONE.TXT",
         "--timeout", "120", drives().string()},
        root_, root_);
  }

  static fs::path results(const std::string& extension) {
    return drives() / "c" / "OUT" / (GetParam().name + extension);
  }

  static fs::path folder() {
    const char drive = GetParam().drive;
    return drives() / (drive == SMALL_DRIVE ? "d" : "c") / GetParam().name;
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
  if (!c.stamped.empty()) {
    EXPECT_EQ(read_whole(results(".STM")), c.expected_stamps);
  }
}

INSTANTIATE_TEST_SUITE_P(OnDos, DosRuns, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<DosCase>& param) {
                           return param.param.name;
                         });

// STOP on the PC-98, Control-Break on the IBM PC, pressed through the
// emulator's keys once the backup file holds a third of a dictionary of
// 64 MiB, with BREAK ON: the run stops, removes the backup file, leaves
// the dictionary as it was and ends with ERRORLEVEL 1, as the batch itself
// reads it.
TEST(DosBreak, DuringTheCopyLeavesNoBackupAndErrorlevel1) {
  if (!in_dosbox_x()) GTEST_SKIP() << "the key events are DOSBox-X's";
  const std::string root = make_temporary_folder("dos-break");
  ASSERT_FALSE(root.empty());
  const fs::path c = fs::path(root) / "drives" / "c";
  fs::create_directories(c / "INT");
  fs::create_directories(c / "OUT");
  fs::copy_file(environment("KANAWARP_DOS_COM"), c / "KANAWARP.COM");
  constexpr uint64_t SIZE = uint64_t{64} << 20;
  SampleDictionary sample;
  sample.minimum_size = SIZE;
  const Bytes original = make_sample_dictionary(sample);
  write_bytes(c / "INT" / "T.DIC", original);
  // ERRORLEVEL N holds for N and above, so the highest test comes first.
  write_text_file(c / "RUN.BAT",
                  "@ECHO OFF\r\nBREAK ON\r\nCD \\INT\r\n"
                  "C:\\KANAWARP.COM T.DIC > NUL\r\n"
                  "IF ERRORLEVEL 2 GOTO OTHER\r\n"
                  "IF ERRORLEVEL 1 GOTO ONE\r\n"
                  "ECHO ZERO> C:\\OUT\\LEVEL.TXT\r\nGOTO END\r\n"
                  ":ONE\r\nECHO ONE> C:\\OUT\\LEVEL.TXT\r\nGOTO END\r\n"
                  ":OTHER\r\nECHO MORE> C:\\OUT\\LEVEL.TXT\r\n"
                  ":END\r\nECHO.> C:\\OUT\\DONE.TXT\r\n");
  const bool pc98 = environment("KANAWARP_DOSBOX_X_MACHINE") == "pc98";
  write_text_file(fs::path(root) / "dosbox.conf",
                  dosbox_x_settings() + "[autoexec]\nmount c c\nc:\nRUN.BAT\n");
  // 284 is Pause/Break, the PC-98's STOP; 341 the left Control.
  const std::string press = "c/INT/T.KW$:" + std::to_string(SIZE / 3) + ":" +
                            (pc98 ? "284" : "341+284");
  const ChildResult run =
      run_child({environment("KANAWARP_DOSBOX_X_NODE"),
                 environment("KANAWARP_DOSBOX_X_RUN"), "--conf",
                 (fs::path(root) / "dosbox.conf").string(), "--done",
                 "c/OUT/DONE.TXT", "--timeout", "120", "--press", press,
                 (fs::path(root) / "drives").string()},
                root, root);
  ASSERT_EQ(run.status, 0) << run.standard_output << run.standard_error;
  EXPECT_EQ(read_whole((c / "OUT" / "LEVEL.TXT").string()), "ONE\r\n");
  const Files left = files_in(c / "INT");
  EXPECT_EQ(left.size(), 1u) << "the backup was left";
  EXPECT_TRUE(left.count("T.DIC") != 0 && left.at("T.DIC") == original);
  remove_tree(root);
}

}  // namespace
