#include "tests/real_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

ChildResult run_child(const std::vector<std::string>& words,
                      const std::string& folder, const std::string& scratch,
                      const ChildOptions& options) {
  std::vector<std::string> arguments = words;
  std::vector<char*> argv;
  for (std::string& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string out_path = scratch + "/stdout";
  const std::string err_path = scratch + "/stderr";

  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool shared = options.streams == ChildStreams::shared;
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(shared ? out : err, 2) < 0 || chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    for (int fd : {in, out, err}) {
      if (fd > 2) close(fd);
    }
    if (options.file_size_limit != 0) {
      struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR ||
          setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(127);
      }
    }
    if (options.streams == ChildStreams::standard_output_closed) close(1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ChildResult result;
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) {
    ADD_FAILURE() << "could not run " << words.front();
    return result;
  }
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 128 + WTERMSIG(wait_status);
  result.standard_output = read_whole(out_path);
  result.standard_error = read_whole(err_path);
  return result;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string make_temporary_folder(const char* purpose) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
  pattern += "/kanawarp-";
  pattern += purpose;
  pattern += ".XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return "";
  }
  return pattern;
}

void remove_tree(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a symbolic link is removed itself and its target is left
  // alone.
  if (path.empty() || lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    // A folder without owner permissions could not be listed or emptied.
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

// Follows symbolic links. A failed stat gives 0, the same as a file with no permissions.
mode_t permission_bits(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}
