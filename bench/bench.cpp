// Measures whole kanawarp runs against what the system's own tools take to
// copy the same file durably, and prints one table with each goal.
//
//   kanawarp_bench [--quick] [--runs N] [--dir FOLDER]
//     --quick       small files and few runs: shows the benchmark works,
//                   not whether the goals are met
//     --runs N      timed runs of each command per comparison (default 7)
//     --dir FOLDER  where the temporary folder is made (default $TMPDIR or
//                   /tmp); the dictionary, its backup and the baseline's
//                   copy all live there, on one file system
//
// Every timing is of separate processes (fork and exec), so it holds the
// program's start and exit as the user sees them. The baseline of a run is
// `cp -p FILE BAK && sync BAK`: the copy, then making it durable. The two
// alternate, run by run, so that a slow spell of the machine hits both.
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
  int runs = 7;
  std::string base_folder;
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
const char* const FILE_NAMES[] = {"ATOK8YOU.DIC", "ATOK8YOU.BAK", "WALK.DIC",
                                  "WALK.BAK"};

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

// Runs a program with both standard streams on /dev/null and waits for it.
// fork() and not posix_spawn(): a child that shares the parent's memory
// until exec (vfork) inherits the parent's peak in its own count.
ProcessResult run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0 ||
        dup2(null_fd, STDERR_FILENO) < 0) {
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

ProcessResult run_kanawarp(const std::string& dictionary,
                           const std::string& backup,
                           const ChangedBytes& saved) {
  reset_folder(dictionary, backup, &saved);
  ProcessResult result = run_process({KANAWARP_BINARY, dictionary});
  if (result.status != 0) {
    give_up("kanawarp " + dictionary + " ended with status " +
            std::to_string(result.status));
  }
  return result;
}

ProcessResult run_baseline(const std::string& dictionary,
                           const std::string& backup) {
  reset_folder(dictionary, backup, nullptr);
  ProcessResult copy = run_process({"cp", "-p", dictionary, backup});
  ProcessResult sync = run_process({"sync", backup});
  if (copy.status != 0 || sync.status != 0) {
    give_up("cp -p " + dictionary + " " + backup + " && sync " + backup +
            " failed");
  }
  copy.seconds += sync.seconds;
  return copy;
}

// A first, untimed run, which also shows that what is timed is a run that
// works: its backup holds the dictionary as it was.
void check_backup(const std::string& dictionary, const std::string& backup,
                  const ChangedBytes& saved) {
  run_kanawarp(dictionary, backup, saved);
  restore_changed_bytes(dictionary, saved);
  if (!same_contents(dictionary, backup)) {
    give_up(backup + " does not hold the bytes of " + dictionary);
  }
}

struct Comparison {
  double kanawarp_seconds = 0;  // medians
  double baseline_seconds = 0;
  long peak_kib = 0;  // the median of the kanawarp runs' peaks
};

// One warm-up of each, then `runs` of each, alternating.
Comparison compare_with_baseline(const SampleDictionary& sample, int runs) {
  const std::string dictionary = path_in_folder("ATOK8YOU.DIC");
  const std::string backup = path_in_folder("ATOK8YOU.BAK");
  write_sample(dictionary, sample);
  const ChangedBytes saved = save_changed_bytes(dictionary, sample);
  check_backup(dictionary, backup, saved);
  run_baseline(dictionary, backup);

  std::vector<double> kanawarp_seconds;
  std::vector<double> baseline_seconds;
  std::vector<double> peaks;
  for (int i = 0; i < runs; ++i) {
    ProcessResult run = run_kanawarp(dictionary, backup, saved);
    kanawarp_seconds.push_back(run.seconds);
    peaks.push_back(static_cast<double>(run.peak_kib));
    baseline_seconds.push_back(run_baseline(dictionary, backup).seconds);
  }
  Comparison comparison;
  comparison.peak_kib = static_cast<long>(median(peaks));
  reset_folder(dictionary, backup, nullptr);
  unlink(dictionary.c_str());
  comparison.kanawarp_seconds = median(kanawarp_seconds);
  comparison.baseline_seconds = median(baseline_seconds);
  return comparison;
}

// The median of whole runs over an index of `entries` entries, standard
// output on /dev/null; nothing is subtracted, so the start, the backup and
// the exit count against the walk.
double time_walk(const SampleDictionary& sample, int runs) {
  const std::string dictionary = path_in_folder("WALK.DIC");
  const std::string backup = path_in_folder("WALK.BAK");
  write_sample(dictionary, sample);
  const ChangedBytes saved = save_changed_bytes(dictionary, sample);
  check_backup(dictionary, backup, saved);
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    seconds.push_back(run_kanawarp(dictionary, backup, saved).seconds);
  }
  reset_folder(dictionary, backup, nullptr);
  unlink(dictionary.c_str());
  return median(seconds);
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
               const std::string& baseline, const std::string& figure,
               const std::string& goal, bool passed) {
  std::printf("%-54s %-18s %-12s %-18s %-18s %s\n", measure.c_str(),
              kanawarp.c_str(), baseline.c_str(), figure.c_str(), goal.c_str(),
              passed ? "PASS" : "FAIL");
}

std::string human_bytes(uint64_t bytes) {
  return bytes >= MIB ? std::to_string(bytes / MIB) + " MiB"
                      : std::to_string(bytes / 1024) + " KiB";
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
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: kanawarp_bench [--quick] [--runs N] [--dir FOLDER]\n");
    return 2;
  }
  std::string folder_template = options.base_folder + "/kanawarp-bench.XXXXXX";
  if (mkdtemp(folder_template.data()) == nullptr) fail(folder_template);
  temporary_folder = folder_template;
  measuring_cpu = first_allowed_cpu();

  const uint64_t large_size = options.quick ? 16 * MIB : 256 * MIB;
  const uint64_t small_size = MIB;
  const uint32_t walk_entries = options.quick ? 100000 : 1000000;
  const int walk_runs = options.quick ? 3 : std::max(5, options.runs / 2 + 1);
  const int small_runs = options.runs * 3;  // short runs: more of them

  const auto start = std::chrono::steady_clock::now();
  std::printf("kanawarp benchmark: %ld cores, folder %s%s\n",
              sysconf(_SC_NPROCESSORS_ONLN), temporary_folder.c_str(),
              options.quick ? " (quick: not the goals' sizes)" : "");
  std::fflush(stdout);

  const Comparison large =
      compare_with_baseline(dictionary_of_size(large_size), options.runs);
  const Comparison small =
      compare_with_baseline(dictionary_of_size(small_size), small_runs);
  SampleDictionary walk;
  walk.block_count = walk_entries;
  walk.block_size = 16;  // small blocks keep a million of them near 28 MB
  const double walk_seconds = time_walk(walk, walk_runs);
  remove_temporary_folder();

  const double large_ratio = large.kanawarp_seconds / large.baseline_seconds;
  const double small_ratio = small.kanawarp_seconds / small.baseline_seconds;
  const double walk_us = walk_seconds * 1e6 / walk_entries;
  // Even at fixed addresses the peak can move by a few pages with what the
  // page cache holds of the libraries; memory that grew with the file would
  // show as megabytes.
  constexpr long SAME_PEAK_SLACK_KIB = 64;
  constexpr long PEAK_LIMIT_KIB = 4096;
  const long peak_difference = std::labs(large.peak_kib - small.peak_kib);
  const bool peak_passed =
      peak_difference <= SAME_PEAK_SLACK_KIB &&
      std::max(large.peak_kib, small.peak_kib) < PEAK_LIMIT_KIB;
  const bool passed[] = {large_ratio <= 1.15, small_ratio <= 1.5,
                         walk_us <= 1.0, peak_passed};

  std::printf("\n%-54s %-18s %-12s %-18s %-18s %s\n", "measure", "kanawarp",
              "cp+sync", "figure", "goal", "result");
  print_row("1. whole run, " + human_bytes(large_size) + ", median of " +
                std::to_string(options.runs),
            milliseconds(large.kanawarp_seconds),
            milliseconds(large.baseline_seconds),
            "ratio " + fixed(large_ratio, 3), "<= 1.15", passed[0]);
  print_row("2. whole run, 1 MiB, 256 blocks, median of " +
                std::to_string(small_runs),
            milliseconds(small.kanawarp_seconds),
            milliseconds(small.baseline_seconds),
            "ratio " + fixed(small_ratio, 3), "<= 1.5", passed[1]);
  print_row("3. walk of " + std::to_string(walk_entries) +
                " entries, whole run, median of " + std::to_string(walk_runs),
            milliseconds(walk_seconds), "-", fixed(walk_us, 3) + " us/entry",
            "<= 1 us/entry", passed[2]);
  print_row("4. peak RSS, 1 MiB / " + human_bytes(large_size),
            std::to_string(small.peak_kib) + " / " +
                std::to_string(large.peak_kib) + " KiB",
            "-", "differ " + std::to_string(peak_difference) + " KiB",
            "same, < 4096 KiB", passed[3]);

  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("\nbenchmark took %.1f s\n", total);
  const bool all_passed = std::all_of(std::begin(passed), std::end(passed),
                                      [](bool p) { return p; });
  return options.quick || all_passed ? 0 : 1;
}
