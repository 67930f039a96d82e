// Helpers of the tests that work on real files and run real programs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct ChildResult {
  // As a shell shows it: the exit status, or 128 + the signal that ended
  // the child. A run that must end by a signal is judged by `signal`, since
  // an exit with that number is no such end (a shell's loop goes on).
  int status = -1;
  int signal = 0;  // the signal that ended the child; 0 when it exited
  std::string standard_output;
  std::string standard_error;
};

enum class ChildStreams {
  separate,  // standard output and error to files of their own
  shared,    // both to one file, in the order they were written
};

// Holds children back until it opens, so that they start together.
class StartGate {
 public:
  StartGate();
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  bool ready() const { return read_end_ >= 0; }
  // Lets every child waiting at the gate go on.
  void open();

  // In a child: waits until the gate opens. False when it cannot.
  bool wait_in_child() const;

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

// Where a standard stream of the child goes, beside being caught in a file.
enum class StreamTarget {
  caught,     // into the file that catches it
  full,       // /dev/full, where every write fails with ENOSPC
  read_only,  // the catching file opened for reading only: writes fail
  closed,     // closed when the program starts: it catches nothing
  // A pipe whose reader has gone before the run starts, and one whose
  // reader reads the first bytes and goes: writes fail with EPIPE.
  pipe_without_reader,
  pipe_reader_leaving,
};

// How long a child may run before it counts as hung: it is then killed and
// the test fails. Generous, for a program run under an emulator.
constexpr int CHILD_TIME_LIMIT_SECONDS = 120;

// The most bytes a child may write to any one file unless a test asks for
// less: room for the largest dictionary of the tests, none for a run that
// writes for ever until the disk is full. A write past it ends the child
// by SIGXFSZ.
constexpr uint64_t CHILD_FILE_SIZE_LIMIT = uint64_t{4} << 30;

// The user and group nobody, as which a child runs as an ordinary user.
constexpr uid_t ORDINARY_USER = 65534;

struct ChildOptions {
  ChildStreams streams = ChildStreams::separate;
  StreamTarget standard_output = StreamTarget::caught;
  StreamTarget standard_error = StreamTarget::caught;
  // Standard input closed when the program starts, not from /dev/null.
  bool standard_input_closed = false;
  // When set, standard input is this file, opened for reading only.
  std::string standard_input;
  // When set, a file of the child's folder standard output is, as a
  // shell's "> NAME" makes it (emptied or made); what it was sent is then
  // not caught.
  std::string standard_output_to;
  // When set, a file of the child's folder standard error is, opened as a
  // shell's "2>> NAME" opens it: added to, not emptied.
  std::string standard_error_added_to;
  // When set, the child waits at this gate before it runs the program.
  const StartGate* gate = nullptr;
  // LC_ALL for the child. The C locale keeps the program's texts its own
  // Shift_JIS bytes, as the tests compare them, whatever the locale the
  // tests run in; empty leaves the locale as the tests' environment has it
  // (Wine's Japanese one).
  std::string locale = "C";
  // NAME=value words added to the child's environment, after the locale.
  std::vector<std::string> environment;
  // When not 0, every file the child writes is held to this many bytes,
  // with SIGXFSZ ignored so that a write past it fails instead of ending
  // the process; with `file_size_signal_as_set`, SIGXFSZ has its default
  // action, which ends the process, unless the program sets another (as
  // after a shell's ulimit -f). When 0, CHILD_FILE_SIZE_LIMIT holds it.
  uint64_t file_size_limit = 0;
  bool file_size_signal_as_set = false;
  // Signals the child starts with ignored, as nohup and a shell's
  // background job start a program.
  std::vector<int> ignored_signals;
  // When not 0, the child may hold no more than this many descriptors
  // open at once (RLIMIT_NOFILE).
  uint64_t open_file_limit = 0;
  // Run as the ordinary user nobody (ORDINARY_USER, with the group of that
  // number) rather than root; only root can start a child so.
  bool as_ordinary_user = false;
  int time_limit_seconds = CHILD_TIME_LIMIT_SECONDS;
};

// Runs `words` (the first is looked up on PATH) in `folder`, with standard
// input from /dev/null; what it writes is caught in files made in
// `scratch`, which must be another folder than `folder`.
ChildResult run_child(const std::vector<std::string>& words,
                      const std::string& folder, const std::string& scratch,
                      const ChildOptions& options = {});

// The same in two steps, so that several children can run at once: start
// returns the child's process id (-1 when it could not be started), and
// finish waits for it, for `time_limit_seconds` at most, and collects
// what it wrote. A child that outlives the limit is killed, and the test
// fails.
pid_t start_child(const std::vector<std::string>& words,
                  const std::string& folder, const std::string& scratch,
                  const ChildOptions& options = {});
ChildResult finish_child(pid_t child, const std::string& scratch,
                         int time_limit_seconds = CHILD_TIME_LIMIT_SECONDS);

// In a child about to run a program: holds every file it writes to
// `bytes` (CHILD_FILE_SIZE_LIMIT when 0), or to the limit it was given
// when that is lower. False when it cannot.
bool limit_file_size(uint64_t bytes = 0);

// How a child ended, for a test that waited for it itself.
void note_how_it_ended(int wait_status, ChildResult* result);

// Whether the ordinary user nobody may reach and run `program`, every
// folder on its way included. Only root can tell.
bool ordinary_user_may_run(const std::string& program);

// The user nobody may not reach a program where it was built (a checkout
// in a folder only its owner may enter), so a run as nobody gets a copy of
// it: in a new folder under $TMPDIR (or /tmp) that anyone may search, which
// `folder` is set to (the caller removes it), at `copy`. Returns "" or,
// when nobody cannot run even that (TMPDIR in such a folder too), why not.
// Only root can tell.
std::string copy_program_for_ordinary_user(const std::string& program,
                                           std::string* folder,
                                           std::string* copy);

std::string read_whole(const std::string& path);

// The bytes of the file at `path`; none when it cannot be read.
std::vector<unsigned char> read_file(const std::string& path);

// Makes or empties the file at `path` and writes `bytes` to it; a failure
// fails the test.
void write_file(const std::string& path,
                const std::vector<unsigned char>& bytes);

// Whether `path` names anything that stat reaches.
bool exists(const std::string& path);

// The names in `folder`, "." and ".." left out.
std::set<std::string> folder_entries(const std::string& folder);

// Every entry of `folder` by name, with its kind and what it holds: "link
// to TARGET", "FIFO", or what `describe` says of a folder or a file, given
// its full name and status.
std::map<std::string, std::string> folder_snapshot(
    const std::string& folder,
    std::string (*describe)(const std::string& full,
                            const struct stat& status));

// When the file at `path` was last modified; a failed stat fails the test.
struct timespec modification_time(const std::string& path);
void set_modification_time(const std::string& path, time_t seconds,
                           long nanoseconds);
bool same_time(const struct timespec& a, const struct timespec& b);

// A new empty folder under $TMPDIR (or /tmp); "" after a test failure.
std::string make_temporary_folder(const char* purpose);

// Removes a file or a folder with all it holds, read-only folders too.
void remove_tree(const std::string& path);

mode_t permission_bits(const std::string& path);

// Whether the file system of `folder` makes a file with no name (O_TMPFILE)
// that a process can link in through /proc, as the program's backup is
// made where it can.
bool makes_unnamed_files(const std::string& folder);
