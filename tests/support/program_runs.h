// The fixture of the tests that run the built program on real files: each
// test makes a fresh folder, runs kanawarp there on a relative path, and
// compares standard output, standard error, exit status and file bytes
// exactly.
//
// The program under test can be changed from the environment, so that the
// same tests check a build for another system:
//   KANAWARP_PROGRAM  the program to run (default: the kanawarp built here)
//   KANAWARP_RUNNER   words to run it under, for example "wine"
//   KANAWARP_NEWLINE  "crlf" when every line feed goes out as CR LF
//   KANAWARP_WINDOWS_HELPER  under Wine, the program built from
//                     support/windows_test_helper.cpp, which does to the program
//                     what only another Windows process can
//   KANAWARP_ICONV    "none" when the program's system has no iconv for
//                     code page 932 (a cross compiler's libraries under an
//                     emulator): the cases that need it skip, and the one
//                     that holds what the program does without it runs
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/real_files.h"
#include "tools/sample_dictionary.h"

using RunResult = ChildResult;

std::string environment(const char* name, const char* fallback = "");

// The program under test: KANAWARP_PROGRAM, or the kanawarp built here.
std::string program_under_test();

// The words that run the program under test on `arguments`: the runner's
// ("wine", say), the program, the arguments.
std::vector<std::string> program_words(
    const std::vector<std::string>& arguments);

// The words the program under test is run under ("wine", say).
std::vector<std::string> runner_words();

bool crlf_newlines();

// The program under test runs as a Windows program: POSIX-only cases skip.
bool windows_program();

// The Windows helper the Wine tests run beside the program; "" elsewhere.
std::string windows_helper();

// What the program wrote on standard error, without the line qemu-user adds
// there of its own when the program it runs ends by a signal that dumps
// core (SIGQUIT).
std::string without_emulator_note(const std::string& text);

// Whether the program's C library converts between code page 932 and
// UTF-8, as a name in UTF-8 or a UTF-8 terminal needs.
bool converts_code_page_932();

inline constexpr char NEEDS_ICONV[] =
    "needs iconv with code page 932, which the program's system lacks";

// The text as the program writes it on this system.
std::string on_stream(const std::string& sjis_text);

// A UTF-8 text as the program writes it on this system: Shift_JIS, with
// the system's newlines.
std::string expected(const std::string& utf8);

// What the sample dictionary's run shows, and what a run on A.DIC says
// when it is done or when its backup fails (UTF-8).
inline constexpr char SAMPLE_OUTPUT[] =
    "INDEX START: 0x00000100\n"
    "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
    "\n*** ブロックが拡張されています。以下は変更しません。***\n"
    "BLOCK #002 : 0x00000600  ( YOMI SHIFT : 0x2B5E )\n"
    "BLOCK #003 : 0x00000A00  ( YOMI SHIFT : 0x2C5E )\n";
inline constexpr char A_PATCHED[] = "\nA.DIC をチチンプイプイしました。\n";
// What a run on a sample dictionary of two blocks named 辞書.DIC shows and
// says (UTF-8), as the cases of terminals and locales run it.
inline constexpr char PATCH_OUTPUT[] =
    "INDEX START: 0x00000100\n"
    "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
    "\n*** ブロックが拡張されています。以下は変更しません。***\n"
    "BLOCK #002 : 0x00000600  ( YOMI SHIFT : 0x2B5E )\n";
inline constexpr char PATCH_DONE[] = "\n辞書.DIC をチチンプイプイしました。\n";
inline constexpr char NO_BACKUP_TEXT[] =
    "バックアップファイルが作成できません。\n";

// The sample dictionary, padded to `size` bytes at least.
SampleDictionary sample_of_size(uint64_t size);

// "" when the two are equal; otherwise where they first differ, which says
// more than a dump of some megabytes.
std::string difference(const std::vector<unsigned char>& found,
                       const std::vector<unsigned char>& wanted);

// How many bytes the backup that `child` is writing in `folder` holds so
// far: the file under its partial name, or one with no name that the child
// holds open there (Linux: O_TMPFILE); 0 while there is none.
uint64_t backup_being_written(pid_t child, const std::string& folder,
                              const std::string& partial_name,
                              bool* open = nullptr);

// Whether `process` has `file` open and sleeps: with the file locked by
// another, it can only be waiting for that lock.
bool waits_holding_open(pid_t process, const std::string& file);

// Whether `process` comes to wait so for `file`, looked at for 10 s at the
// most.
bool comes_to_wait_holding_open(pid_t process, const std::string& file);

// Which standard streams go to a terminal; the others go to pipes of their
// own. Standard input is always the terminal.
enum class OnTerminal { both, standard_output, standard_error, neither };

class EndToEnd : public testing::Test {
 protected:
  using Bytes = std::vector<unsigned char>;
  using Streams = ChildStreams;

  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const {
    return folder_ + "/" + name;
  }

  // A file of the folder, with the permission bits `mode`.
  void write_file(const std::string& name, const Bytes& bytes,
                  mode_t mode = 0644);
  Bytes read_file(const std::string& name) const;

  // A file's bytes, told by their count and a hash, so that a difference
  // reads in a line.
  static std::string file_summary(const std::string& bytes);

  // Every entry of the folder, with its kind and what it holds: a file's
  // bytes, a link's target.
  std::map<std::string, std::string> folder_snapshot() const;

  std::set<std::string> folder_entries() const;

  // Runs the program in the folder with the given arguments.
  // With `file_size_limit` (not 0) every file the program writes is held to
  // that many bytes.
  RunResult run(const std::vector<std::string>& arguments,
                Streams streams = Streams::separate,
                uint64_t file_size_limit = 0);

  // Runs the program in the folder with `options`.
  RunResult run_with(const std::vector<std::string>& arguments,
                     const ChildOptions& options);

  // Starts a run on `argument` without waiting for it; `slot` numbers the
  // runs that go on at once, each catching its streams apart.
  pid_t start(const std::string& argument, size_t slot,
              const ChildOptions& options);

  RunResult finish(pid_t child, size_t slot,
                   int time_limit_seconds = CHILD_TIME_LIMIT_SECONDS);

  // Starts one run for each path at the same moment, and waits for all.
  std::vector<RunResult> run_together(const std::vector<std::string>& paths);

  // A.DIC and A.TXT, whose backups share the name A.BAK.
  void write_two_sharing_a_backup(const SampleDictionary& dic,
                                  const SampleDictionary& txt);

  // A run on A.DIC that patched it, made from `sample`, and left A.BAK
  // beside it with the bytes it had, and nothing else.
  void expect_a_dic_patched_beside_its_backup(const RunResult& result,
                                              const SampleDictionary& sample);

  // A run that refused its backup: status 1, only that message.
  void expect_backup_refused(const RunResult& result);

  // Writes A.DIC, long enough for its run to be stopped while it copies,
  // and A.TXT, whose backups share the name A.BAK, and starts the run on
  // A.DIC (slot 0), held to files of 12 MiB, so that it gives its backup
  // up part-way.
  pid_t start_the_run_that_gives_up(SampleDictionary* given_up,
                                    SampleDictionary* waited_for);

  // Two runs whose backups share a name: A.DIC's gave up while it copied,
  // A.TXT's waited for it, then patched its dictionary and made A.BAK.
  void expect_the_waiting_run_backed_up(const RunResult& gave_up,
                                        const RunResult& waited,
                                        const SampleDictionary& given_up,
                                        const SampleDictionary& waited_for);

  // Runs the program in the folder in the given locale, with standard input
  // and the streams `on_terminal` names on a terminal. What each stream was
  // sent lands in the result under its name; with both on the terminal, all
  // of it under standard_output. `locale_path`, when given, is where the
  // locale is found (LOCPATH). Where the system can make no pseudo-terminal
  // (no /dev/pts, as in a bare chroot), the test is skipped with the reason
  // and the caller must return at once (IsSkipped()); any other failure to
  // make one fails it.
  RunResult run_on_terminal(const std::vector<std::string>& arguments,
                            const char* locale,
                            OnTerminal on_terminal = OnTerminal::both,
                            const std::string& locale_path = "");

  static void skip_for_want_of_a_terminal(int error);

  // A Windows program takes the locale the tests' environment gives Wine;
  // the others the one `options` names.
  static ChildOptions in_the_locale_of_the_program(ChildOptions options);

  // Patches the dictionary `typed` (a copy of `original`) and checks that
  // the completion message names it as `shown` (UTF-8) and that its backup
  // is `backup`: names as the file system keeps them.
  void expect_patched_as(const std::string& typed, const std::string& shown,
                         const std::string& backup, const Bytes& original);

  std::string folder_;
  std::string streams_;
  // When set, the program run instead of the one under test (a copy of it).
  std::string program_;

 private:
  std::string slot_folder(size_t slot) const {
    return streams_ + "/" + std::to_string(slot);
  }

  // The runner's words, the program and the arguments.
  std::vector<std::string> command_words(
      const std::vector<std::string>& arguments) const;
};
