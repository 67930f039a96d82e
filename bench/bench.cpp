// Measures whole kanawarp runs against two anchors and prints one table
// with each goal.
//
//   kanawarp_bench [--quick] [--runs N] [--dir FOLDER] [--syscalls]
//                  [--program PATH]
//     --quick       small files and few runs: shows the benchmark works,
//                   not whether the goals are met
//     --runs N      timed runs of each command per comparison (default 9)
//     --dir FOLDER  where the temporary folder is made (default $TMPDIR or
//                   /tmp); the dictionary, its backup and the anchors'
//                   copies all live there, on one file system
//     --syscalls    also prints strace's count of the system calls of
//                   kanawarp and of the floor over the largest index
//     --program PATH  times another build of kanawarp in its place (an
//                   older one, say), against the same floor
//     --check       times nothing: only the floor's checks, on one small
//                   dictionary, with no backup and over an old one, and
//                   (with strace) that the floor syncs at least as often
//                   as kanawarp; the test suite runs this, so that a floor
//                   that skips a durable step fails
//
// The anchors:
// - the floor (kanawarp_floor, bench/floor.c): the least program that makes
//   the same durable result and prints the same lines, with no checks.
//   Before it is timed, its standard output and error and the files it
//   leaves are compared with kanawarp's, byte for byte;
// - `cp -p FILE BAK && sync BAK`: the copy, then making it durable, with the
//   system's own tools (two more processes; no mark, patch or progress).
//
// Every timing is of separate processes (fork and exec), so it holds the
// program's start and exit as the user sees them. The commands alternate,
// run by run, so that a slow spell of the machine hits each of them.
#include <fcntl.h>
#ifdef __linux__
#include <sched.h>
#include <sys/personality.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "tools/sample_dictionary.h"

namespace {

constexpr uint64_t MIB = 1024 * 1024;

struct Options {
  bool quick = false;
  int runs = 9;
  std::string base_folder;
  bool syscalls = false;
  bool check = false;
};

struct ProcessResult {
  double seconds = 0;
  long peak_kib = 0;  // peak resident memory of the child
  int status = -1;    // exit status, or -1 when it did not exit normally
};

// The CPU every measured process runs on, or -1 for any.
int measuring_cpu = -1;

// The first CPU this process may run on.
int first_allowed_cpu() {
#ifdef __linux__
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &cpus)) return cpu;
    }
  }
#endif
  return -1;
}

// The temporary folder and the files the benchmark makes in it.
std::string temporary_folder;
const char* const FILE_NAMES[] = {
    "ATOK8YOU.DIC", "ATOK8YOU.BAK", "WALK.DIC",     "WALK.BAK",
    "KANAWARP.DIC", "KANAWARP.BAK", "KANAWARP.OUT", "KANAWARP.ERR",
    "FLOOR.OUT",    "FLOOR.ERR",    "STRACE.TXT"};

std::string path_in_folder(const char* name) {
  return temporary_folder + "/" + name;
}

void remove_temporary_folder() {
  if (temporary_folder.empty()) return;
  for (const char* name : FILE_NAMES) unlink(path_in_folder(name).c_str());
  rmdir(temporary_folder.c_str());
}

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "kanawarp_bench: %s\n", what.c_str());
  remove_temporary_folder();
  std::exit(1);
}

[[noreturn]] void fail(const std::string& what) {
  give_up(what + ": " + std::strerror(errno));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

// Where a child's standard output and error go; empty: /dev/null.
struct StreamFiles {
  std::string output;
  std::string error;
};

int open_stream_file(const std::string& path) {
  return path.empty() ? open("/dev/null", O_WRONLY)
                      : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// Runs a program with its standard streams on /dev/null or in files, and
// waits for it. fork() and not posix_spawn(): a child that shares the
// parent's memory until exec (vfork) inherits the parent's peak in its own
// count.
ProcessResult run_process(const std::vector<std::string>& args,
                          const StreamFiles& streams = StreamFiles{}) {
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    int output_fd = open_stream_file(streams.output);
    int error_fd = open_stream_file(streams.error);
    if (output_fd < 0 || error_fd < 0 || dup2(output_fd, STDOUT_FILENO) < 0 ||
        dup2(error_fd, STDERR_FILENO) < 0) {
      _exit(126);
    }
#ifdef __linux__
    // The same addresses in every run, on one CPU: where the loader puts
    // things moves the peak by some pages, and the kernel sums a process's
    // resident pages from per-CPU counts only roughly.
    (void)personality(ADDR_NO_RANDOMIZE);
    if (measuring_cpu >= 0) {
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      CPU_SET(measuring_cpu, &cpus);
      (void)sched_setaffinity(0, sizeof cpus, &cpus);
    }
#endif
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  struct rusage usage;
  if (wait4(child, &wait_status, 0, &usage) != child) fail("wait4");
  const auto end = std::chrono::steady_clock::now();

  ProcessResult result;
  result.seconds = std::chrono::duration<double>(end - start).count();
  result.peak_kib = usage.ru_maxrss;  // kibibytes on Linux
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

void write_whole(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t count = write(fd, bytes, size);
    if (count <= 0) _exit(1);
    bytes += count;
    size -= static_cast<size_t>(count);
  }
}

// Writes the sample in a child process, so that the benchmark itself never
// holds the file in memory: a child made later would count that memory as
// its own.
void write_sample(const std::string& path, const SampleDictionary& sample) {
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    std::vector<unsigned char> bytes = make_sample_dictionary(sample);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(1);
    write_whole(fd, bytes.data(), bytes.size());
    _exit(fsync(fd) == 0 && close(fd) == 0 ? 0 : 1);
  }
  int wait_status = 0;
  if (waitpid(child, &wait_status, 0) != child || !WIFEXITED(wait_status) ||
      WEXITSTATUS(wait_status) != 0) {
    give_up("could not write " + path);
  }
}

// The bytes a run changes, kept so that the same file can be run on again.
struct ChangedBytes {
  unsigned char id[ID_SIZE];
  unsigned char shift[READING_SHIFT_SIZE];
  uint64_t shift_offset = 0;
};

void pread_whole(int fd, unsigned char* bytes, size_t size, uint64_t offset) {
  if (pread(fd, bytes, size, static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(size)) {
    fail("reading the sample");
  }
}

void pwrite_whole(int fd, const unsigned char* bytes, size_t size,
                  uint64_t offset) {
  if (pwrite(fd, bytes, size, static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(size)) {
    fail("restoring the sample");
  }
}

ChangedBytes save_changed_bytes(const std::string& path,
                                const SampleDictionary& sample) {
  ChangedBytes saved;
  saved.shift_offset = block_offset(sample, 0) + READING_SHIFT_POSITION;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) fail(path);
  pread_whole(fd, saved.id, ID_SIZE, ID_OFFSET);
  pread_whole(fd, saved.shift, READING_SHIFT_SIZE, saved.shift_offset);
  close(fd);
  return saved;
}

void restore_changed_bytes(const std::string& dictionary,
                           const ChangedBytes& saved) {
  int fd = open(dictionary.c_str(), O_WRONLY);
  if (fd < 0) fail(dictionary);
  pwrite_whole(fd, saved.id, ID_SIZE, ID_OFFSET);
  pwrite_whole(fd, saved.shift, READING_SHIFT_SIZE, saved.shift_offset);
  if (fsync(fd) != 0 || close(fd) != 0) fail(dictionary);
}

// Leaves the folder as before a run: the dictionary unpatched, no backup,
// and nothing of earlier runs still on its way to the disk.
void reset_folder(const std::string& dictionary, const std::string& backup,
                  const ChangedBytes* saved) {
  if (unlink(backup.c_str()) != 0 && errno != ENOENT) fail(backup);
  if (saved != nullptr) restore_changed_bytes(dictionary, *saved);
  sync();
}

// True when both files hold the same bytes.
bool same_contents(const std::string& a, const std::string& b) {
  int fd_a = open(a.c_str(), O_RDONLY);
  int fd_b = open(b.c_str(), O_RDONLY);
  if (fd_a < 0 || fd_b < 0) fail(a + " or " + b);
  std::vector<unsigned char> bytes_a(MIB);
  std::vector<unsigned char> bytes_b(MIB);
  bool same = true;
  for (;;) {
    ssize_t count_a = read(fd_a, bytes_a.data(), MIB);
    ssize_t count_b = read(fd_b, bytes_b.data(), MIB);
    if (count_a < 0 || count_b < 0) fail("comparing " + a + " and " + b);
    if (count_a != count_b || std::memcmp(bytes_a.data(), bytes_b.data(),
                                          static_cast<size_t>(count_a)) != 0) {
      same = false;
      break;
    }
    if (count_a == 0) break;
  }
  close(fd_a);
  close(fd_b);
  return same;
}

enum class Command { kanawarp, floor, baseline };
constexpr size_t COMMAND_COUNT = 3;

// The kanawarp that is timed.
const char* kanawarp_program = KANAWARP_BINARY;

const char* program_of(Command command) {
  return command == Command::kanawarp ? kanawarp_program
                                      : KANAWARP_FLOOR_BINARY;
}

// Runs kanawarp or the floor on the dictionary as it is; a run that fails
// ends the benchmark.
ProcessResult run_program(Command command, const std::string& dictionary,
                          const StreamFiles& streams = StreamFiles{}) {
  ProcessResult result =
      run_process({program_of(command), dictionary}, streams);
  if (result.status != 0) {
    give_up(std::string(program_of(command)) + " " + dictionary +
            " ended with status " + std::to_string(result.status));
  }
  return result;
}

// One run of `command` on the dictionary, from an unpatched dictionary and
// no backup (unless `keep_backup`: an old backup is then replaced).
ProcessResult run_command(Command command, const std::string& dictionary,
                          const std::string& backup,
                          const ChangedBytes& saved) {
  reset_folder(dictionary, backup, &saved);
  if (command == Command::baseline) {
    ProcessResult copy = run_process({"cp", "-p", dictionary, backup});
    ProcessResult sync = run_process({"sync", backup});
    if (copy.status != 0 || sync.status != 0) {
      give_up("cp -p " + dictionary + " " + backup + " && sync " + backup +
              " failed");
    }
    copy.seconds += sync.seconds;
    return copy;
  }
  return run_program(command, dictionary);
}

struct stat status_of(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) fail(path);
  return status;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An old time, with nanoseconds, that both backups must carry.
const struct timespec OLD_TIME = {981173106, 123456789};

void give_old_time(const std::string& path) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, OLD_TIME};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) fail(path);
}

void rename_or_fail(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) fail(from);
}

// What an old backup holds before a run replaces it.
void write_old_backup(const std::string& backup) {
  const int fd = open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::vector<unsigned char> bytes(1000, 0x55);
  if (fd < 0 ||
      write(fd, bytes.data(), bytes.size()) !=
          static_cast<ssize_t>(bytes.size()) ||
      close(fd) != 0) {
    fail(backup);
  }
}

// Untimed runs of kanawarp and the floor on the same dictionary, which show
// that what is timed is one result: the same bytes on both streams, the
// same dictionary and backup, and the backup with the dictionary's time and
// permission bits. The backup must also hold the dictionary as it was.
// With `old_backup`, each run replaces one.
void check_floor(const std::string& dictionary, const std::string& backup,
                 const SampleDictionary& sample, const ChangedBytes& saved,
                 bool old_backup = false) {
  const std::string kanawarp_dictionary = path_in_folder("KANAWARP.DIC");
  const std::string kanawarp_backup = path_in_folder("KANAWARP.BAK");
  const StreamFiles kanawarp_streams{path_in_folder("KANAWARP.OUT"),
                                     path_in_folder("KANAWARP.ERR")};
  const StreamFiles floor_streams{path_in_folder("FLOOR.OUT"),
                                  path_in_folder("FLOOR.ERR")};

  reset_folder(dictionary, backup, &saved);
  give_old_time(dictionary);
  if (old_backup) write_old_backup(backup);
  run_program(Command::kanawarp, dictionary, kanawarp_streams);
  rename_or_fail(dictionary, kanawarp_dictionary);
  rename_or_fail(backup, kanawarp_backup);
  write_sample(dictionary, sample);
  give_old_time(dictionary);
  if (old_backup) write_old_backup(backup);
  run_program(Command::floor, dictionary, floor_streams);

  const char* differs = nullptr;
  const struct stat kanawarp_status = status_of(kanawarp_backup);
  const struct stat floor_status = status_of(backup);
  if (!same_contents(kanawarp_streams.output, floor_streams.output)) {
    differs = "standard output";
  } else if (!same_contents(kanawarp_streams.error, floor_streams.error)) {
    differs = "standard error";
  } else if (!same_contents(kanawarp_dictionary, dictionary)) {
    differs = "the dictionary";
  } else if (!same_contents(kanawarp_backup, backup)) {
    differs = "the backup";
  } else if (!same_time(kanawarp_status.st_mtim, OLD_TIME) ||
             !same_time(floor_status.st_mtim, OLD_TIME) ||
             kanawarp_status.st_mode != floor_status.st_mode) {
    differs = "the backup's time or permission bits";
  }
  if (differs != nullptr) {
    give_up(std::string("kanawarp and the floor differ in ") + differs +
            " on " + dictionary);
  }
  restore_changed_bytes(dictionary, saved);
  if (!same_contents(dictionary, backup)) {
    give_up(backup + " does not hold the bytes of " + dictionary);
  }
  for (const std::string& path :
       {kanawarp_dictionary, kanawarp_backup, kanawarp_streams.output,
        kanawarp_streams.error, floor_streams.output, floor_streams.error}) {
    unlink(path.c_str());
  }
}

// The fsync-like calls of one run, counted by strace; -1 without strace.
int count_syncs(Command command, const std::string& dictionary,
                const std::string& backup, const ChangedBytes& saved,
                bool old_backup) {
  const std::string trace = path_in_folder("STRACE.TXT");
  if (old_backup) run_command(command, dictionary, backup, saved);
  restore_changed_bytes(dictionary, saved);
  if (!old_backup && unlink(backup.c_str()) != 0 && errno != ENOENT) {
    fail(backup);
  }
  ProcessResult result = run_process(
      {"strace", "-f", "-o", trace, "-e",
       "trace=fsync,fdatasync,syncfs,sync,sync_file_range,msync",
       program_of(command), dictionary});
  if (result.status != 0) return -1;
  FILE* file = std::fopen(trace.c_str(), "r");
  if (file == nullptr) return -1;
  int calls = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // Lines of calls; strace adds "+++ exited ..." and signal lines.
    if (std::strstr(line, "(") != nullptr && line[0] != '+' &&
        std::strstr(line, "---") == nullptr) {
      ++calls;
    }
  }
  std::fclose(file);
  unlink(trace.c_str());
  return calls;
}

// strace's table of the system calls of one run, printed as it is.
void print_system_calls(Command command, const std::string& dictionary,
                        const std::string& backup, const ChangedBytes& saved) {
  const std::string trace = path_in_folder("STRACE.TXT");
  reset_folder(dictionary, backup, &saved);
  ProcessResult result = run_process(
      {"strace", "-c", "-o", trace, program_of(command), dictionary});
  std::printf("\nsystem calls of %s over the largest index%s:\n",
              program_of(command), result.status == 0 ? "" : " (strace failed)");
  FILE* file = std::fopen(trace.c_str(), "r");
  if (file != nullptr) {
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      std::fputs(line, stdout);
    }
    std::fclose(file);
  }
  unlink(trace.c_str());
}

struct Comparison {
  double seconds[COMMAND_COUNT] = {};  // medians, by Command
  long peak_kib = 0;  // the median of the kanawarp runs' peaks
  int syncs_new_backup[2] = {-1, -1};  // kanawarp, floor
  int syncs_old_backup[2] = {-1, -1};
};

struct ComparisonOptions {
  int runs = 9;
  bool count_syncs = false;
  bool print_system_calls = false;
};

// After the checks, one warm-up of each command, then `runs` of each,
// alternating.
Comparison compare(const SampleDictionary& sample, const char* name,
                   const ComparisonOptions& options) {
  const std::string dictionary = path_in_folder(name) + ".DIC";
  const std::string backup = path_in_folder(name) + ".BAK";
  write_sample(dictionary, sample);
  const ChangedBytes saved = save_changed_bytes(dictionary, sample);
  check_floor(dictionary, backup, sample, saved);

  Comparison comparison;
  if (options.count_syncs) {
    for (int program = 0; program < 2; ++program) {
      const Command command = program == 0 ? Command::kanawarp : Command::floor;
      comparison.syncs_new_backup[program] =
          count_syncs(command, dictionary, backup, saved, false);
      comparison.syncs_old_backup[program] =
          count_syncs(command, dictionary, backup, saved, true);
    }
  }
  if (options.print_system_calls) {
    print_system_calls(Command::kanawarp, dictionary, backup, saved);
    print_system_calls(Command::floor, dictionary, backup, saved);
  }

  const Command commands[COMMAND_COUNT] = {Command::kanawarp, Command::floor,
                                           Command::baseline};
  for (Command command : commands) {
    run_command(command, dictionary, backup, saved);
  }
  std::vector<double> seconds[COMMAND_COUNT];
  std::vector<double> peaks;
  for (int i = 0; i < options.runs; ++i) {
    for (Command command : commands) {
      ProcessResult run = run_command(command, dictionary, backup, saved);
      seconds[static_cast<size_t>(command)].push_back(run.seconds);
      if (command == Command::kanawarp) {
        peaks.push_back(static_cast<double>(run.peak_kib));
      }
    }
  }
  for (size_t i = 0; i < COMMAND_COUNT; ++i) {
    comparison.seconds[i] = median(seconds[i]);
  }
  comparison.peak_kib = static_cast<long>(median(peaks));
  reset_folder(dictionary, backup, nullptr);
  unlink(dictionary.c_str());
  return comparison;
}

// A dictionary of `size` bytes with the 256 blocks of a real user
// dictionary.
SampleDictionary dictionary_of_size(uint64_t size) {
  SampleDictionary sample;
  sample.block_count = 256;
  sample.block_size = 4064;  // 256 blocks and the index fit in 1 MiB
  sample.minimum_size = size;
  return sample;
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string milliseconds(double seconds) {
  return fixed(seconds * 1e3, seconds < 0.1 ? 2 : 1) + " ms";
}

void print_row(const std::string& measure, const std::string& kanawarp,
               const std::string& floor, const std::string& baseline,
               const std::string& figure, const std::string& goal,
               const char* result) {
  std::printf("%-48s %-22s %-11s %-11s %-14s %-18s %s\n", measure.c_str(),
              kanawarp.c_str(), floor.c_str(), baseline.c_str(),
              figure.c_str(), goal.c_str(), result);
}

const char* verdict(bool passed) { return passed ? "PASS" : "FAIL"; }

std::string human_bytes(uint64_t bytes) {
  return bytes >= MIB ? std::to_string(bytes / MIB) + " MiB"
                      : std::to_string(bytes / 1024) + " KiB";
}

// The row of a timed comparison: kanawarp ÷ floor, at most 1.10.
bool print_time_row(const std::string& measure, const Comparison& comparison) {
  const double ratio = comparison.seconds[0] / comparison.seconds[1];
  const bool passed = ratio <= 1.10;
  print_row(measure, milliseconds(comparison.seconds[0]),
            milliseconds(comparison.seconds[1]),
            milliseconds(comparison.seconds[2]), "ratio " + fixed(ratio, 3),
            "<= 1.10", verdict(passed));
  return passed;
}

// The row of the fsync counts: kanawarp's no more than the floor's.
bool print_sync_row(const std::string& measure, const int syncs[2]) {
  if (syncs[0] < 0 || syncs[1] < 0) {
    print_row(measure, "-", "-", "-", "strace failed", "<= floor's", "SKIP");
    return true;
  }
  const bool passed = syncs[0] <= syncs[1];
  print_row(measure, std::to_string(syncs[0]), std::to_string(syncs[1]), "-",
            "", "<= floor's", verdict(passed));
  return passed;
}

bool parse_options(int argc, char** argv, Options* options) {
  const char* tmpdir = std::getenv("TMPDIR");
  options->base_folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") {
      options->quick = true;
      options->runs = 3;
    } else if (arg == "--runs" && i + 1 < argc) {
      options->runs = std::atoi(argv[++i]);
      if (options->runs < 1) return false;
    } else if (arg == "--dir" && i + 1 < argc) {
      options->base_folder = argv[++i];
    } else if (arg == "--syscalls") {
      options->syscalls = true;
    } else if (arg == "--check") {
      options->check = true;
    } else if (arg == "--program" && i + 1 < argc) {
      kanawarp_program = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// The floor's checks alone, timing nothing: 0 when the floor makes
// kanawarp's result, durably, with no backup and over an old one.
int check_the_floor_only() {
  const SampleDictionary sample = dictionary_of_size(MIB);
  const std::string dictionary = path_in_folder("ATOK8YOU.DIC");
  const std::string backup = path_in_folder("ATOK8YOU.BAK");
  write_sample(dictionary, sample);
  const ChangedBytes saved = save_changed_bytes(dictionary, sample);
  check_floor(dictionary, backup, sample, saved, false);
  check_floor(dictionary, backup, sample, saved, true);
  int syncs[2][2];  // [old backup][kanawarp, floor]
  for (int old_backup = 0; old_backup < 2; ++old_backup) {
    for (int program = 0; program < 2; ++program) {
      const Command command = program == 0 ? Command::kanawarp : Command::floor;
      syncs[old_backup][program] =
          count_syncs(command, dictionary, backup, saved, old_backup == 1);
    }
  }
  reset_folder(dictionary, backup, nullptr);
  remove_temporary_folder();
  std::printf("the floor makes the same result as kanawarp\n");
  if (syncs[0][0] < 0 || syncs[0][1] < 0 || syncs[1][0] < 0 ||
      syncs[1][1] < 0) {
    std::printf("strace failed or is missing: the syncs are not compared\n");
    return 0;
  }
  bool syncs_enough = true;
  for (int old_backup = 0; old_backup < 2; ++old_backup) {
    std::printf("fsync calls, %s: kanawarp %d, floor %d\n",
                old_backup == 1 ? "old backup" : "new backup",
                syncs[old_backup][0], syncs[old_backup][1]);
    syncs_enough = syncs_enough && syncs[old_backup][1] >= syncs[old_backup][0];
  }
  if (!syncs_enough) {
    std::fprintf(stderr,
                 "kanawarp_bench: the floor syncs less than kanawarp: it "
                 "skips a durable step\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: kanawarp_bench [--quick] [--runs N] [--dir FOLDER] "
                 "[--syscalls] [--program PATH] [--check]\n");
    return 2;
  }
  // The floor prints the program's own Shift_JIS bytes, which kanawarp
  // prints in the C locale; in another its texts would differ.
  if (setenv("LC_ALL", "C", 1) != 0) fail("setenv");
  std::string folder_template = options.base_folder + "/kanawarp-bench.XXXXXX";
  if (mkdtemp(folder_template.data()) == nullptr) fail(folder_template);
  temporary_folder = folder_template;
  if (options.check) return check_the_floor_only();
  measuring_cpu = first_allowed_cpu();

  const uint64_t large_size = options.quick ? 16 * MIB : 256 * MIB;
  const uint64_t small_size = MIB;
  const uint32_t walk_entries = options.quick ? 100000 : 1000000;

  const auto start = std::chrono::steady_clock::now();
  std::printf("kanawarp benchmark: %ld cores, folder %s%s\n",
              sysconf(_SC_NPROCESSORS_ONLN), temporary_folder.c_str(),
              options.quick ? " (quick: not the goals' sizes)" : "");
  std::fflush(stdout);

  ComparisonOptions large_options;
  large_options.runs = options.runs;
  const Comparison large =
      compare(dictionary_of_size(large_size), "ATOK8YOU", large_options);
  ComparisonOptions small_options;
  small_options.runs = options.runs * 3;  // short runs: more of them
  small_options.count_syncs = true;
  const Comparison small =
      compare(dictionary_of_size(small_size), "ATOK8YOU", small_options);
  SampleDictionary walk;
  walk.block_count = walk_entries;
  walk.block_size = 16;  // small blocks keep a million of them near 28 MB
  ComparisonOptions walk_options;
  // Short runs too, whose backup's sync varies with the disk: more of them.
  walk_options.runs = options.runs * 3;
  walk_options.print_system_calls = options.syscalls;
  const Comparison walked = compare(walk, "WALK", walk_options);
  remove_temporary_folder();

  // Even at fixed addresses the peak can move by a few pages with what the
  // page cache holds of the libraries; memory that grew with the file would
  // show as megabytes.
  constexpr long SAME_PEAK_SLACK_KIB = 64;
  constexpr long PEAK_LIMIT_KIB = 4096;
  const long peaks[] = {small.peak_kib, large.peak_kib, walked.peak_kib};
  const long peak_difference = *std::max_element(std::begin(peaks),
                                                 std::end(peaks)) -
                               *std::min_element(std::begin(peaks),
                                                 std::end(peaks));
  const bool peak_passed =
      peak_difference <= SAME_PEAK_SLACK_KIB &&
      *std::max_element(std::begin(peaks), std::end(peaks)) < PEAK_LIMIT_KIB;

  std::printf("\n%-48s %-22s %-11s %-11s %-14s %-18s %s\n", "measure",
              "kanawarp", "floor", "cp+sync", "figure", "goal", "result");
  bool passed[6];
  passed[0] = print_time_row("1. whole run, " + human_bytes(large_size) +
                                 ", median of " + std::to_string(options.runs),
                             large);
  passed[1] = print_time_row("2. whole run, 1 MiB, 256 blocks, median of " +
                                 std::to_string(small_options.runs),
                             small);
  // A line for each of the million entries: this goal is what the stencil
  // of the progress lines (PreparedText, text/text_format.h) is for.
  // Filled in afresh by append_formatted, line by line, kanawarp took
  // 130 ms against the floor's 58, ratio 2.26 (the median of three
  // benchmarks on a busy machine); with the stencil 64 ms, ratio 1.10 (of
  // eight). A buffer for standard output in the platform, beside the
  // walk's own, gains nothing here: ratio 1.07 without one, the same
  // writes.
  passed[2] = print_time_row("3. index of " + std::to_string(walk_entries) +
                                 " entries, median of " +
                                 std::to_string(walk_options.runs),
                             walked);
  passed[3] = print_sync_row("4. fsync calls per run, new backup",
                             small.syncs_new_backup);
  passed[4] = print_sync_row("5. fsync calls per run, old backup",
                             small.syncs_old_backup);
  passed[5] = peak_passed;
  print_row("6. peak RSS, 1 MiB / " + human_bytes(large_size) + " / index",
            std::to_string(small.peak_kib) + " / " +
                std::to_string(large.peak_kib) + " / " +
                std::to_string(walked.peak_kib) + " KiB",
            "-", "-", "differ " + std::to_string(peak_difference) + " KiB",
            "same, < 4096 KiB", verdict(peak_passed));

  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("\nbenchmark took %.1f s\n", total);
  const bool all_passed = std::all_of(std::begin(passed), std::end(passed),
                                      [](bool p) { return p; });
  return options.quick || all_passed ? 0 : 1;
}
