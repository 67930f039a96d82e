/*
 * Runs programs as child processes under prepared streams, limits, environment and user, and
 * handles the real files that tests work on. start_child forks and does its setup inside the
 * child, where a failed step ends as status 127. finish_child then waits for that process id and
 * reads the files stdout and stderr in the scratch folder, so children running at once need
 * scratch folders of their own. run_child joins the two, and a StartGate shared by several
 * children lets them prepare first and start together. The remaining functions read, write, list,
 * stamp and remove files and folders.
 */
#include "tests/support/real_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// When the pipe cannot be made, both ends stay -1 and ready() stays false. O_CLOEXEC keeps the
// ends out of the programs that children run; a stray writing end would hold the gate shut.
StartGate::StartGate() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  read_end_ = ends[0];
  write_end_ = ends[1];
}

// Opens the gate first, so that a child still waiting goes on instead of hanging.
StartGate::~StartGate() {
  open();
  if (read_end_ >= 0) close(read_end_);
}

// Nothing is ever written to the pipe: closing the writing end is the signal. Setting it to -1
// makes a second call, such as the destructor's, do nothing.
void StartGate::open() {
  if (write_end_ >= 0) close(write_end_);
  write_end_ = -1;
}

bool StartGate::wait_in_child() const {
  // The gate opens when the last writing end is closed: the parent's, and
  // this child's own copy.
  if (write_end_ >= 0) close(write_end_);
  char byte;
  ssize_t count;
  do {
    count = read(read_end_, &byte, 1);
  } while (count < 0 && errno == EINTR);
  // 0 is end of file, the open gate. A gate that was never ready has -1 as its reading end, so
  // read fails and the child gives up.
  return count == 0;
}

namespace {

// The order matters: setuid comes last, because once root is given up the groups can no longer be
// changed.
bool become_ordinary_user() {
  return setgroups(0, nullptr) == 0 && setgid(ORDINARY_USER) == 0 &&
         setuid(ORDINARY_USER) == 0;
}

// A child's standard stream: the file that catches it, or the target the
// options name.
int open_stream(const std::string& path, StreamTarget target) {
  // Made or emptied for every target, so that finish_child finds no output of an earlier run and
  // read_only has a file to open.
  const int caught = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  switch (target) {
    case StreamTarget::caught:
    case StreamTarget::closed:  // caught until the program starts
      return caught;
    case StreamTarget::full:
      if (caught >= 0) close(caught);
      return open("/dev/full", O_WRONLY);
    case StreamTarget::read_only:
      if (caught >= 0) close(caught);
      return open(path.c_str(), O_RDONLY);
    case StreamTarget::pipe_without_reader:
    case StreamTarget::pipe_reader_leaving: {
      if (caught >= 0) close(caught);
      int ends[2];
      if (pipe(ends) != 0) return -1;
      if (target == StreamTarget::pipe_reader_leaving) {
        const pid_t reader = fork();
        if (reader < 0) return -1;
        if (reader == 0) {
          // With its own writing end left open, the reader would never see end of file from a
          // program that writes nothing.
          close(ends[1]);
          char first[100];
          (void)read(ends[0], first, sizeof first);
          _exit(0);
        }
      }
      // The program must not hold a reading end itself: its writes would then go into the pipe
      // instead of failing with EPIPE.
      close(ends[0]);
      return ends[1];
    }
  }
  return -1;
}

}  // namespace

pid_t start_child(const std::vector<std::string>& words,
                  const std::string& folder, const std::string& scratch,
                  const ChildOptions& options) {
  // execvp wants writable char pointers. argv points into these copies, so they must outlive it
  // and stay unchanged.
  std::vector<std::string> arguments = words;
  std::vector<char*> argv;
  for (std::string& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out_path = scratch + "/stdout";
  const std::string err_path = scratch + "/stderr";

  pid_t child = fork();
  if (child == 0) {
    // Its own process group, so that a hung child is killed with whatever
    // it started (Wine's helpers, an emulator).
    setpgid(0, 0);
    int in = open(options.standard_input.empty()
                      ? "/dev/null"
                      : options.standard_input.c_str(),
                  O_RDONLY);
    // The files in scratch and the standard input file are opened before chdir, so relative paths
    // start at the test's folder. The two redirections further down are opened after it and start
    // at the child's folder.
    int out = open_stream(out_path, options.standard_output);
    int err = open_stream(err_path, options.standard_error);
    const bool shared = options.streams == ChildStreams::shared;
    // When shared, descriptors 1 and 2 are duplicates of one open file with one write position, so
    // neither stream overwrites the other. The file stderr then stays empty.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(shared ? out : err, 2) < 0 || chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    if (!options.standard_error_added_to.empty()) {
      const int to = open(options.standard_error_added_to.c_str(),
                          O_WRONLY | O_APPEND);
      if (to < 0 || dup2(to, 2) < 0) _exit(127);
      if (to > 2) close(to);
    }
    if (!options.standard_output_to.empty()) {
      const int to = open(options.standard_output_to.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (to < 0 || dup2(to, 1) < 0) _exit(127);
      if (to > 2) close(to);
    }
    for (int fd : {in, out, err}) {
      if (fd > 2) close(fd);
    }
    // An ignored signal stays ignored across exec. SIG_DFL is set explicitly too, since the test's
    // runner may itself have been started with SIGXFSZ ignored.
    if (options.file_size_limit != 0 &&
        signal(SIGXFSZ, options.file_size_signal_as_set ? SIG_DFL : SIG_IGN) ==
            SIG_ERR) {
      _exit(127);
    }
    if (!limit_file_size(options.file_size_limit)) _exit(127);
    for (int ignored : options.ignored_signals) {
      if (signal(ignored, SIG_IGN) == SIG_ERR) _exit(127);
    }
    if (!options.locale.empty() &&
        setenv("LC_ALL", options.locale.c_str(), 1) != 0) {
      _exit(127);
    }
    // Split at the first equals sign: "A=b=c" sets A to "b=c". An LC_ALL given here replaces the
    // locale set above.
    for (const std::string& word : options.environment) {
      const size_t equals = word.find('=');
      if (setenv(word.substr(0, equals).c_str(),
                 word.substr(equals + 1).c_str(), 1) != 0) {
        _exit(127);
      }
    }
    // No child leaves a core file: some are ended by SIGQUIT on purpose.
    const struct rlimit no_core = {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(127);
    // Set only after the streams are open, so that a small limit does not make the setup itself
    // fail.
    if (options.open_file_limit != 0) {
      struct rlimit limit = {options.open_file_limit, options.open_file_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    // Root is given up only after the streams are open and the folder is entered, since the
    // catching files have mode 0600 and belong to root.
    if (options.as_ordinary_user && !become_ordinary_user()) _exit(127);
    // Waiting comes this late so that little but the exec is left to do once the gate opens.
    if (options.gate != nullptr && !options.gate->wait_in_child()) _exit(127);
    // The program starts with the three standard streams only, whatever
    // the test's own runner left open.
    if (close_range(3, ~0U, 0) != 0) _exit(127);
    // Closed last: had 0, 1 or 2 been free earlier, an open during the setup could have been given
    // that number.
    if (options.standard_output == StreamTarget::closed) close(1);
    if (options.standard_error == StreamTarget::closed) close(2);
    if (options.standard_input_closed) close(0);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit, unlike exit, does not flush the output buffers copied
    // from the test process or run its exit handlers.
    _exit(127);
  }
  if (child < 0) ADD_FAILURE() << "could not start " << words.front();
  return child;
}

// Polls with WNOHANG, as waitpid has no time limit of its own. The status is -1 when the child
// could not be waited for and -2 when it was killed for running too long; its output is read in
// neither case.
ChildResult finish_child(pid_t child, const std::string& scratch,
                         int time_limit_seconds) {
  ChildResult result;
  int wait_status = 0;
  const auto give_up_at = std::chrono::steady_clock::now() +
                          std::chrono::seconds(time_limit_seconds);
  // Microseconds. The pause doubles from 200 through 12800 to 25600 and stays there, so short runs
  // are noticed quickly and long ones cost little polling.
  useconds_t pause = 200;
  pid_t ended = 0;
  while (child >= 0 && (ended = waitpid(child, &wait_status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < give_up_at) {
    usleep(pause);
    if (pause < 20000) pause *= 2;
  }
  if (child >= 0 && ended == 0) {
    // The negative id kills the whole process group. The child is also killed by its own id, in
    // case it has not yet reached setpgid and the group does not exist.
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, &wait_status, 0);
    ADD_FAILURE() << "the run did not end within " << time_limit_seconds
                  << " s";
    result.status = -2;
    return result;
  }
  if (child < 0 || ended != child) {
    ADD_FAILURE() << "could not wait for process " << child;
    return result;
  }
  note_how_it_ended(wait_status, &result);
  result.standard_output = read_whole(scratch + "/stdout");
  result.standard_error = read_whole(scratch + "/stderr");
  return result;
}

ChildResult run_child(const std::vector<std::string>& words,
                      const std::string& folder, const std::string& scratch,
                      const ChildOptions& options) {
  pid_t child = start_child(words, folder, scratch, options);
  if (child < 0) return ChildResult{};
  return finish_child(child, scratch, options.time_limit_seconds);
}

bool limit_file_size(uint64_t bytes) {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  const rlim_t wanted = bytes != 0 ? bytes : CHILD_FILE_SIZE_LIMIT;
  // Only root may raise a hard limit, so a lower one is kept and the soft limit goes up to it:
  // with a hard limit of 1 MiB and 4 GiB wanted, the result is 1 MiB. Otherwise both limits become
  // the wanted size.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    limit.rlim_cur = limit.rlim_max;
  } else {
    limit.rlim_cur = limit.rlim_max = wanted;
  }
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// An exit with 3 gives status 3 and signal 0; an end by SIGKILL (9) gives status 137 and signal 9.
void note_how_it_ended(int wait_status, ChildResult* result) {
  result->signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  result->status =
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + result->signal;
}

// Tried in a child, because a process that has given up root cannot take it back. When not run by
// root, the change of user fails and the answer is false.
bool ordinary_user_may_run(const std::string& program) {
  const pid_t child = fork();
  if (child == 0) {
    _exit(become_ordinary_user() && access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string copy_program_for_ordinary_user(const std::string& program,
                                           std::string* folder,
                                           std::string* copy) {
  *folder = make_temporary_folder("program");
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
  if (folder->empty()) return "no folder for the copy of " + program;
  *copy = *folder + "/" + program.substr(program.rfind('/') + 1);
  std::ifstream in(program, std::ios::binary);
  std::ofstream out(*copy, std::ios::binary);
  out << in.rdbuf();
  // Closed before the check, so that a failed last write is seen, and before the trial, as Linux
  // refuses to run a file that is open for writing.
  out.close();
  // mkdtemp makes the folder with mode 0700; 0711 lets others pass through it without listing it.
  if (!in || !out || chmod(folder->c_str(), 0711) != 0 ||
      chmod(copy->c_str(), 0755) != 0) {
    return "could not copy " + program + " to " + *copy;
  }
  if (!ordinary_user_may_run(*copy)) {
    return "the user nobody cannot reach " + *copy +
           ": give TMPDIR a folder anyone may search";
  }
  return "";
}

// Gives an empty string for a file that cannot be opened, the same as for an empty one.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<unsigned char> read_file(const std::string& path) {
  const std::string content = read_whole(path);
  return std::vector<unsigned char>(content.begin(), content.end());
}

void write_file(const std::string& path,
                const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out) << path;
}

// Follows links, so a link whose target is gone counts as not existing.
bool exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// A folder that cannot be opened gives an empty set, with no test failure.
std::set<std::string> folder_entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

std::map<std::string, std::string> folder_snapshot(
    const std::string& folder,
    std::string (*describe)(const std::string& full,
                            const struct stat& status)) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : folder_entries(folder)) {
    const std::string full = folder + "/" + name;
    struct stat status {};
    // lstat looks at a link itself, not at its target. An entry that has gone since the listing is
    // left out.
    if (lstat(full.c_str(), &status) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t size = readlink(full.c_str(), target, sizeof target);
      // readlink adds no terminating zero, so the length must come from its result; a failure
      // leaves the target empty.
      entries[name] = "link to " + std::string(target, size > 0 ? size : 0);
    } else if (S_ISFIFO(status.st_mode)) {
      entries[name] = "FIFO";
    } else {
      entries[name] = describe(full, status);
    }
  }
  return entries;
}

struct timespec modification_time(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mtim;
}

void set_modification_time(const std::string& path, time_t seconds,
                           long nanoseconds) {
  // The first entry is the access time, which UTIME_OMIT leaves as it is.
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string make_temporary_folder(const char* purpose) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
  pattern += "/kanawarp-";
  pattern += purpose;
  pattern += ".XXXXXX";
  // mkdtemp writes the name it chose over the six X's, so pattern then holds the real path. An
  // empty TMPDIR counts as unset.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return "";
  }
  return pattern;
}

// lstat makes a link to a folder count as a link: it is unlinked and what it points to stays. An
// empty path, as make_temporary_folder returns on failure, does nothing.
void remove_tree(const std::string& path) {
  struct stat status;
  if (path.empty() || lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    // Without write and search permission on the folder, an ordinary user could not remove its
    // entries.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// The mask keeps the set-id and sticky bits beside the nine permission bits. A failed stat gives
// 0, the same as a file with no permissions.
mode_t permission_bits(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Tries the whole sequence, since a file system may refuse either step. AT_SYMLINK_FOLLOW is
// needed because the /proc entry is a symbolic link to the open file. The trial name is removed
// again.
bool makes_unnamed_files(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  const std::string linked = folder + "/unnamed-file-test";
  const bool made =
      linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(),
             AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (made) unlink(linked.c_str());
  close(fd);
  return made;
}
