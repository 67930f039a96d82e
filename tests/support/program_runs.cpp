/*
 * Runs the program under test on real files and gathers what a test compares: its streams, its
 * exit status and the files it leaves. Environment variables choose the program, its runner and
 * its newlines, and the expected texts go through the same newline choice. The fixture makes two
 * temporary folders for each test, one the program works in and one for catching streams, and
 * builds each command from the runner's words, the program and the arguments. Ordinary runs are
 * handed to the shared child-process helpers, at once or as a start and a later finish with the
 * same slot. Terminal runs fork and read their streams here. Two probes read /proc to see what a
 * running child is writing or waiting for, so they need Linux.
 */
#include "tests/support/program_runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/test_support.h"

// The fallback stands in for an unset variable only: one that is set but empty gives "".
std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string program_under_test() {
  return environment("KANAWARP_PROGRAM", KANAWARP_BINARY);
}

// Splits at white space with no quoting, so a runner path with a space in it would become two
// words. An unset or empty variable gives no words, and the program is then run directly.
std::vector<std::string> runner_words() {
  std::vector<std::string> words;
  std::istringstream runner(environment("KANAWARP_RUNNER"));
  for (std::string word; runner >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> program_words(
    const std::vector<std::string>& arguments) {
  std::vector<std::string> words = runner_words();
  words.push_back(program_under_test());
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

bool crlf_newlines() { return environment("KANAWARP_NEWLINE") == "crlf"; }

// The newline setting doubles as the sign of a Windows program, so setting KANAWARP_NEWLINE to
// "crlf" also switches the cases and the locale handling that depend on this.
bool windows_program() { return crlf_newlines(); }

std::string windows_helper() { return environment("KANAWARP_WINDOWS_HELPER"); }

// Cuts only when a runner is set and the first such note begins a line, so a program's own text
// that merely contains the words stays whole. Everything from the note to the end goes with it.
std::string without_emulator_note(const std::string& text) {
  const size_t at = text.find("qemu: uncaught target signal ");
  if (environment("KANAWARP_RUNNER").empty() || at == std::string::npos ||
      (at != 0 && text[at - 1] != '\n')) {
    return text;
  }
  return text.substr(0, at);
}

bool converts_code_page_932() {
  return environment("KANAWARP_ICONV") != "none";
}

// Puts a CR before each line feed: "a\nb" becomes "a\r\nb". Going byte by byte is right for
// Shift_JIS, since the second byte of a double-byte character is never 0x0A.
std::string on_stream(const std::string& sjis_text) {
  if (!crlf_newlines()) return sjis_text;
  std::string text;
  for (char c : sjis_text) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

std::string expected(const std::string& utf8) { return on_stream(sjis(utf8)); }

SampleDictionary sample_of_size(uint64_t size) {
  SampleDictionary sample;
  sample.minimum_size = size;
  return sample;
}

// Counts the common prefix. When one is the start of the other, the position is the shorter
// length: 1 2 3 against 1 2 gives "3 bytes, 2 wanted, first differing at 2".
std::string difference(const std::vector<unsigned char>& found,
                       const std::vector<unsigned char>& wanted) {
  if (found == wanted) return "";
  size_t at = 0;
  while (at < found.size() && at < wanted.size() && found[at] == wanted[at]) {
    ++at;
  }
  return std::to_string(found.size()) + " bytes, " +
         std::to_string(wanted.size()) + " wanted, first differing at " +
         std::to_string(at);
}

// Looks for the partial name first, then through the child's descriptors. `open` tells a backup
// that exists but is still empty from none at all, as both give 0. `folder` must be spelled as the
// kernel spells it, since it is compared with link targets in /proc.
uint64_t backup_being_written(pid_t child, const std::string& folder,
                              const std::string& partial_name, bool* open) {
  if (open != nullptr) *open = false;
  struct stat status {};
  if (stat((folder + "/" + partial_name).c_str(), &status) == 0) {
    if (open != nullptr) *open = true;
    return static_cast<uint64_t>(status.st_size);
  }
  const std::string descriptors = "/proc/" + std::to_string(child) + "/fd";
  uint64_t largest = 0;
  if (DIR* dir = opendir(descriptors.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string link = descriptors + "/" + entry->d_name;
      char target[4096];
      // readlink adds no terminating zero, so the returned size bounds the name. It fails for "."
      // and "..", which then give an empty name that matches nothing.
      const ssize_t size = readlink(link.c_str(), target, sizeof target);
      const std::string named(target, size > 0 ? size : 0);
      // Linux shows a file made with O_TMPFILE as the folder, "/#" and a number. The stat goes
      // through the /proc link to the open file itself, which has no name to look up.
      if (named.rfind(folder + "/#", 0) == 0 &&
          stat(link.c_str(), &status) == 0) {
        if (open != nullptr) *open = true;
        if (static_cast<uint64_t>(status.st_size) > largest) {
          largest = static_cast<uint64_t>(status.st_size);
        }
      }
    }
    closedir(dir);
  }
  return largest;
}

bool comes_to_wait_holding_open(pid_t process, const std::string& file) {
  bool waits = false;
  // 2000 looks with 5 ms between them make up the 10 s. A process that is seen waiting ends the
  // loop without a further sleep.
  for (int tries = 0; tries < 2000 && !waits; ++tries) {
    waits = waits_holding_open(process, file);
    if (!waits) usleep(5000);
  }
  return waits;
}

bool waits_holding_open(pid_t process, const std::string& file) {
  const std::string proc = "/proc/" + std::to_string(process);
  const std::string state = read_whole(proc + "/stat");
  // The stat line reads like "42 (name) S 1 ...", and the name may itself hold spaces and
  // parentheses, so the last ')' is the one that ends it. The state letter stands two characters
  // on; 'S' is an interruptible sleep.
  const size_t end_of_name = state.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= state.size() ||
      state[end_of_name + 2] != 'S') {
    return false;
  }
  bool open = false;
  if (DIR* fds = opendir((proc + "/fd").c_str())) {
    while (dirent* entry = readdir(fds)) {
      char target[4096];
      const std::string link = proc + "/fd/" + entry->d_name;
      const ssize_t size = readlink(link.c_str(), target, sizeof target);
      // The whole target must match, so `file` has to be the absolute path with no symbolic link
      // in it.
      if (size > 0 && std::string(target, static_cast<size_t>(size)) == file) {
        open = true;
      }
    }
    closedir(fds);
  }
  return open;
}

void EndToEnd::SetUp() {
  folder_ = make_temporary_folder("work");
  // The caught streams are kept out of the work folder, so that folder_entries and folder_snapshot
  // show only what the test and the program put there.
  streams_ = make_temporary_folder("streams");
  ASSERT_FALSE(folder_.empty());
  ASSERT_FALSE(streams_.empty());
}

void EndToEnd::TearDown() {
  remove_tree(folder_);
  remove_tree(streams_);
}

void EndToEnd::write_file(const std::string& name, const Bytes& bytes,
                          mode_t mode) {
  const std::string full = path(name);
  ::write_file(full, bytes);
  // chmod sets the bits exactly, whatever the umask took away. It comes after the writing, so that
  // a mode without write permission can be given too.
  ASSERT_EQ(chmod(full.c_str(), mode), 0) << full;
}

EndToEnd::Bytes EndToEnd::read_file(const std::string& name) const {
  return ::read_file(path(name));
}

std::string EndToEnd::file_summary(const std::string& bytes) {
  uint64_t hash = 14695981039346656037u;  // FNV-1a
  // Taking the bytes as unsigned char matters: a signed byte of 0x80 or more would spread its sign
  // over the upper bits of the hash. The product wraps modulo 2^64, as the hash intends.
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211u;
  return "file of " + std::to_string(bytes.size()) + " bytes, hash " +
         std::to_string(hash);
}

std::map<std::string, std::string> EndToEnd::folder_snapshot() const {
  return ::folder_snapshot(
      folder_, [](const std::string& full, const struct stat& status) {
        return S_ISDIR(status.st_mode) ? std::string("folder")
                                       : file_summary(read_whole(full));
      });
}

std::set<std::string> EndToEnd::folder_entries() const {
  return ::folder_entries(folder_);
}

RunResult EndToEnd::run(const std::vector<std::string>& arguments,
                        Streams streams, uint64_t file_size_limit) {
  ChildOptions options;
  options.streams = streams;
  options.file_size_limit = file_size_limit;
  return run_child(command_words(arguments), folder_, streams_,
                   in_the_locale_of_the_program(options));
}

RunResult EndToEnd::run_with(const std::vector<std::string>& arguments,
                             const ChildOptions& options) {
  return run_child(command_words(arguments), folder_, streams_,
                   in_the_locale_of_the_program(options));
}

// The slot's folder catches this run's streams, so runs that overlap need different slots, and
// finish must be given the slot used here.
pid_t EndToEnd::start(const std::string& argument, size_t slot,
                      const ChildOptions& options) {
  const std::string scratch = slot_folder(slot);
  mkdir(scratch.c_str(), 0700);
  return start_child(command_words({argument}), folder_, scratch,
                     in_the_locale_of_the_program(options));
}

RunResult EndToEnd::finish(pid_t child, size_t slot, int time_limit_seconds) {
  return finish_child(child, slot_folder(slot), time_limit_seconds);
}

std::vector<RunResult> EndToEnd::run_together(
    const std::vector<std::string>& paths) {
  StartGate gate;
  ChildOptions options;
  options.gate = &gate;
  std::vector<pid_t> children;
  for (size_t i = 0; i < paths.size(); ++i) {
    children.push_back(start(paths[i], i, options));
  }
  // Opened only after all the children exist; otherwise the first could be done before the last
  // was started. Child i uses slot i, so the results come back in the order of the paths.
  gate.open();
  std::vector<RunResult> results;
  for (size_t i = 0; i < paths.size(); ++i) {
    results.push_back(finish(children[i], i));
  }
  return results;
}

void EndToEnd::expect_a_dic_patched_beside_its_backup(
    const RunResult& result, const SampleDictionary& sample) {
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error, expected(A_PATCHED));
  EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(sample));
  EXPECT_EQ(read_file("A.BAK"), make_sample_dictionary(sample));
  EXPECT_EQ(folder_entries(), (std::set<std::string>{"A.BAK", "A.DIC"}));
}

void EndToEnd::expect_backup_refused(const RunResult& result) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, expected(NO_BACKUP_TEXT));
}

void EndToEnd::write_two_sharing_a_backup(const SampleDictionary& dic,
                                          const SampleDictionary& txt) {
  write_file("A.DIC", make_sample_dictionary(dic));
  write_file("A.TXT", make_sample_dictionary(txt));
}

// The backup is a copy of at least 16 MiB (16777216 bytes) under a limit of 12 MiB (12582912), so
// it must fail before its end. Both samples are changed in place for the caller, who passes them
// on to expect_the_waiting_run_backed_up to rebuild the same bytes.
pid_t EndToEnd::start_the_run_that_gives_up(SampleDictionary* given_up,
                                            SampleDictionary* waited_for) {
  given_up->minimum_size = 16 << 20;
  waited_for->first_shift = other_sample().first_shift;
  write_two_sharing_a_backup(*given_up, *waited_for);
  set_modification_time(path("A.TXT"), 946684800, 123456700);
  ChildOptions cut_short;
  cut_short.file_size_limit = 12 << 20;
  return start("A.DIC", 0, cut_short);
}

void EndToEnd::expect_the_waiting_run_backed_up(
    const RunResult& gave_up, const RunResult& waited,
    const SampleDictionary& given_up, const SampleDictionary& waited_for) {
  EXPECT_EQ(gave_up.status, 1);
  EXPECT_EQ(gave_up.standard_error,
            expected("バックアップファイルが作成できません。\n"));
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.standard_error,
            expected("\nA.TXT をチチンプイプイしました。\n"));
  EXPECT_EQ(difference(read_file("A.DIC"), make_sample_dictionary(given_up)),
            "");
  EXPECT_EQ(read_file("A.TXT"), patched_sample_dictionary(waited_for));
  EXPECT_EQ(read_file("A.BAK"), make_sample_dictionary(waited_for));
  // These are the nanoseconds start_the_run_that_gives_up set on A.TXT: the backup has to carry
  // its dictionary's time, finer than whole seconds.
  EXPECT_EQ(modification_time(path("A.BAK")).tv_nsec, 123456700);
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"A.BAK", "A.DIC", "A.TXT"}));
}

RunResult EndToEnd::run_on_terminal(const std::vector<std::string>& arguments,
                                    const char* locale, OnTerminal on_terminal,
                                    const std::string& locale_path) {
  std::vector<std::string> words = command_words(arguments);
  // The pointers lead into `words`, which must stay unchanged until execvp. Building them before
  // the fork leaves the child little to do.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  RunResult result;
  const bool output_piped = on_terminal == OnTerminal::standard_error ||
                            on_terminal == OnTerminal::neither;
  const bool error_piped = on_terminal == OnTerminal::standard_output ||
                           on_terminal == OnTerminal::neither;
  // -1 marks an end that was never opened, and the closing loops below pass over it.
  int output_pipe[2] = {-1, -1};
  int error_pipe[2] = {-1, -1};
  if ((output_piped && pipe(output_pipe) != 0) ||
      (error_piped && pipe(error_pipe) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    for (int fd : {output_pipe[0], output_pipe[1], error_pipe[0]}) {
      if (fd >= 0) close(fd);
    }
    return result;
  }
  int terminal = -1;
  // The child starts with its three standard streams on the new terminal; the parent gets the
  // other side in `terminal`.
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  // Saved at once, because the close calls below may change errno before it is looked at.
  const int fork_error = errno;
  if (child == 0) {
    if ((output_piped && dup2(output_pipe[1], STDOUT_FILENO) < 0) ||
        (error_piped && dup2(error_pipe[1], STDERR_FILENO) < 0)) {
      // _exit leaves without flushing the stdio buffers copied from the test process or running
      // its exit handlers.
      _exit(127);
    }
    // The streams now have their own copies. A spare write end left open in the program or its
    // helpers would hold back the end of file on that pipe. The comparison also spares -1 and the
    // standard streams.
    for (int fd :
         {output_pipe[0], output_pipe[1], error_pipe[0], error_pipe[1]}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    // LANG alone decides the locale.
    if (!limit_file_size() || chdir(folder_.c_str()) != 0 ||
        unsetenv("LC_ALL") != 0 || unsetenv("LC_CTYPE") != 0 ||
        setenv("LANG", locale, 1) != 0 ||
        (!locale_path.empty() &&
         setenv("LOCPATH", locale_path.c_str(), 1) != 0)) {
      _exit(127);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent's copies of the write ends must go too, or the reading loop would never see a pipe
  // end.
  for (int fd : {output_pipe[1], error_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  if (child < 0) {
    for (int fd : {output_pipe[0], error_pipe[0]}) {
      if (fd >= 0) close(fd);
    }
    if (fork_error == ENODEV || fork_error == ENOENT) {
      skip_for_want_of_a_terminal(fork_error);
    } else {
      ADD_FAILURE() << "forkpty: " << std::strerror(fork_error);
    }
    return result;
  }
  struct Source {
    int fd;
    std::string* text;
  };
  // With neither stream on it, the terminal shows nothing of the run's.
  std::string shown_apart;
  std::string* terminal_text = &result.standard_output;
  if (on_terminal == OnTerminal::standard_error) {
    terminal_text = &result.standard_error;
  } else if (on_terminal == OnTerminal::neither) {
    terminal_text = &shown_apart;
  }
  std::vector<Source> sources = {{terminal, terminal_text}};
  if (output_piped)
    sources.push_back({output_pipe[0], &result.standard_output});
  if (error_piped) sources.push_back({error_pipe[0], &result.standard_error});
  // The pipes' ends that this side closes when it is done.
  const int pipe_ends[2] = {output_pipe[0], error_pipe[0]};
  // Helpers the program started (Wine's server) may keep the terminal
  // open after it has ended, so the reading stops once the program has
  // ended and the streams have gone quiet, or every writer has closed
  // them.
  bool ended = false;
  int wait_status = 0;
  const auto give_up_at = std::chrono::steady_clock::now() +
                          std::chrono::seconds(CHILD_TIME_LIMIT_SECONDS);
  while (!sources.empty()) {
    // Once the child has been collected it is not waited for again: its process number may by then
    // belong to another.
    if (!ended && waitpid(child, &wait_status, WNOHANG) == child) {
      ended = true;
    }
    if (!ended && std::chrono::steady_clock::now() >= give_up_at) {
      // The terminal made the child the leader of a group of its own.
      kill(-child, SIGKILL);
      ADD_FAILURE() << "the run did not end within " << CHILD_TIME_LIMIT_SECONDS
                    << " s";
      break;
    }
    std::vector<pollfd> ready;
    for (const Source& source : sources) {
      ready.push_back(pollfd{source.fd, POLLIN, 0});
    }
    // While the program runs, 50 ms keeps the checks for its end and the time limit frequent.
    // After its end, 500 ms with nothing to read counts as quiet and stops the loop.
    if (poll(ready.data(), ready.size(), ended ? 500 : 50) <= 0) {
      if (ended) break;
      continue;
    }
    // Goes backwards because erasing source i moves the later ones down; the lower indexes still
    // match `ready`.
    for (size_t i = ready.size(); i-- > 0;) {
      if (ready[i].revents == 0) continue;
      char buffer[4096];
      ssize_t count = read(sources[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sources[i].text->append(buffer, static_cast<size_t>(count));
      } else {
        // A pipe whose writers are gone gives 0, while a Linux terminal whose other side is closed
        // gives an error (EIO). Both mean that this source is finished.
        sources.erase(sources.begin() + static_cast<ptrdiff_t>(i));
      }
    }
  }
  // Reached without an end when the streams closed before the program did, or after the kill
  // above. This wait blocks, so that the status is known and no zombie stays behind.
  if (!ended && waitpid(child, &wait_status, 0) == child) ended = true;
  close(terminal);
  for (int fd : pipe_ends) {
    if (fd >= 0) close(fd);
  }
  note_how_it_ended(wait_status, &result);
  return result;
}

// GTEST_SKIP returns from the function it stands in without a value, so it needs a void function
// and cannot stand in run_on_terminal itself.
void EndToEnd::skip_for_want_of_a_terminal(int error) {
  GTEST_SKIP() << "no pseudo-terminal can be made here (forkpty: "
               << std::strerror(error)
               << "); the terminal cases need one (/dev/pts mounted)";
}

ChildOptions EndToEnd::in_the_locale_of_the_program(ChildOptions options) {
  if (windows_program()) options.locale.clear();
  return options;
}

void EndToEnd::expect_patched_as(const std::string& typed,
                                 const std::string& shown,
                                 const std::string& backup,
                                 const Bytes& original) {
  write_file(typed, original);
  RunResult result = run({typed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            expected("\n" + shown + " をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file(backup), original);
}

// run, run_with, start and run_on_terminal all build their command here, so setting `program_`
// redirects each of them. The runner's words still come first, whichever program is run.
std::vector<std::string> EndToEnd::command_words(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> words = runner_words();
  words.push_back(program_.empty() ? program_under_test() : program_);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}
