#include "platform/posix/posix_platform.h"

#include "platform/stat_files.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace platform {

namespace {

// A handle here is a descriptor.
int descriptor(FileHandle file) { return static_cast<int>(file.value); }

constexpr mode_t PERMISSION_BITS = S_IRWXU | S_IRWXG | S_IRWXO;

// The signals that interrupt a run: Control-C, Control-\ (quit), a
// closed terminal, a shutdown or kill.
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The first of them that arrived, or 0. The handler does nothing else; the
// run acts on it where it can stop with nothing half done.
volatile sig_atomic_t noted_signal = 0;

void note_signal(int signal) {
  if (noted_signal == 0) noted_signal = signal;
}

// Without SA_RESTART, so that a wait for another run's lock, and a copy
// inside the kernel, return early when a signal arrives. A signal the
// caller set to be ignored (nohup, a background job) stays ignored. A
// standard stream whose reader has gone is a stream that takes nothing:
// its writes fail with EPIPE instead of ending the run; and a file that
// would grow past the limit a shell set (ulimit -f) is a write that fails
// with EFBIG, so that the backup fails as on a full disk, instead of the
// run dying there.
void catch_interrupts() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : INTERRUPTS) {
    struct sigaction before = {};
    if (::sigaction(signal, nullptr, &before) == 0 &&
        before.sa_handler == SIG_IGN) {
      continue;
    }
    (void)::sigaction(signal, &action, nullptr);
  }
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);
}

// A call that failed with EINTR is made again, unless the signal that cut
// it short is one that interrupts the run.
bool retry_after_signal() { return errno == EINTR && noted_signal == 0; }

// How long a wait for another run's lock sleeps between two tries.
constexpr long LOCK_POLL_NANOSECONDS = 10 * 1000 * 1000;

// Opens never block: a FIFO or a device is refused once it is open, never
// waited for.
constexpr int COMMON_OPEN_FLAGS = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Writes the whole buffer to a standard stream. A stream that cannot take
// it has nowhere to report that, so the rest is dropped. One that another
// program left non-blocking (a pipe or a terminal it shares) answers
// EAGAIN while it is full: the rest waits until it has room.
void write_stream(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t count = ::write(fd, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd room = {fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      return;
    }
    if (count <= 0) return;
    bytes += count;
    size -= static_cast<size_t>(count);
  }
}

// Used where the run has failed already and a second error adds nothing.
void close_quietly(int fd) { (void)::close(fd); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int fsync_retrying(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Waits for an exclusive lock on the open file, until an interrupt.
// flock belongs to the open file, not the process, so it stands against
// the run's own other opens too; and where the kernel maps it to a
// byte-range lock (NFS) the file must be open for writing. The lock is
// tried without blocking and the wait is made of short sleeps, which a
// signal cuts short: a flock that blocks would not see a signal that came
// between the last look at it and the block, and would wait for the other
// run however long it kept the lock.
bool lock_exclusively(int fd) {
  for (;;) {
    if (noted_signal != 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    // Any other failure (ENOLCK, a file system without locks) is no lock.
    if (errno != EWOULDBLOCK) return false;
    struct timespec pause = {0, LOCK_POLL_NANOSECONDS};
    (void)::nanosleep(&pause, nullptr);
  }
}

// Whether `path` still names the open file. While a run waited for its
// lock, the run before it may have removed the file or put another in its
// place; the lock on a file without that name guards nothing. A backup's
// name is not followed when it is a symbolic link: it names the link.
bool still_named(int fd, const char* path, bool follow_links) {
  struct stat open_status;
  struct stat named_status;
  const int named = follow_links ? ::stat(path, &named_status)
                                 : ::lstat(path, &named_status);
  return ::fstat(fd, &open_status) == 0 && named == 0 &&
         same_file(open_status, named_status);
}

// What a look at the name of a file the run made and locks finds: that
// file, none or another, or nothing sure (the look failed, as on an I/O
// error). No other run takes such a name away or puts another file there
// while the lock is held, so a name that cannot be looked at is still the
// file's own.
enum class OwnName { this_file, other_or_none, unknown };

OwnName look_at_own_name(int fd, const char* path) {
  struct stat open_status;
  struct stat named_status;
  if (::lstat(path, &named_status) != 0) {
    return errno == ENOENT ? OwnName::other_or_none : OwnName::unknown;
  }
  if (::fstat(fd, &open_status) != 0) return OwnName::unknown;
  return same_file(open_status, named_status) ? OwnName::this_file
                                              : OwnName::other_or_none;
}

// The folder that holds `path`, as a path of its own.
std::string directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? std::string(".")
                          : std::string(path, slash == path ? 1 : slash - path);
}

int open_directory(const char* path) {
  return open_retrying(directory_of(path).c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int sync_directory_descriptor(int fd) {
  const int result = fsync_retrying(fd);
  // Some file systems cannot sync a directory; their entries need no sync.
  return result == 0 || errno == EINVAL || errno == ENOTSUP ? 0 : -1;
}

// Waits while another run holds the old backup at `path`: a run keeps the
// backup it put in place locked until it ends, so that a run on another
// dictionary of the same backup name does not replace it while the first
// looks at it. False when the wait was interrupted or no lock can be had,
// and for anything at `path` that is not a regular file of its own (a
// link, the dictionary under another name, whose lock this run holds and
// would wait for for ever): the backup stage judged the name before, and
// this refuses only what changed since. What may not be opened is left to
// the rename.
bool wait_for_old_backup(const char* path, const struct stat& source) {
  struct stat status;
  if (::lstat(path, &status) != 0) return errno == ENOENT;
  if (!S_ISREG(status.st_mode) || same_file(status, source)) return false;
  const int fd = open_retrying(path, O_WRONLY | O_NOFOLLOW | COMMON_OPEN_FLAGS);
  if (fd < 0) return true;
  const bool free = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    !same_file(status, source) && lock_exclusively(fd);
  close_quietly(fd);
  return free;
}

// Takes away what a run that was cut off left at `partial`, the name a
// backup is written under until it is whole, once the backup stage has
// judged that it may go: 0 when nothing is there now, -1 when the wait
// for it was interrupted or what is there now is no file to remove (not a
// regular file, never opened so that no FIFO or device is; the dictionary
// itself, whose lock this run holds and would wait for for ever). A run
// still using the name holds its lock until it puts the file in place or
// gives it up; the lock of a run that was killed went with it. So the
// lock is waited for, and the name removed only if it still names what
// was locked.
int remove_left_over(const char* partial, const struct stat& source) {
  for (;;) {
    struct stat status;
    if (::lstat(partial, &status) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISREG(status.st_mode) || same_file(status, source)) return -1;
    const int fd =
        open_retrying(partial, O_WRONLY | O_NOFOLLOW | COMMON_OPEN_FLAGS);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    // Checked again on what was opened: the name may stand for another
    // file by now.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        same_file(status, source) || !lock_exclusively(fd)) {
      close_quietly(fd);
      return -1;
    }
    const bool removed = !still_named(fd, partial, false) ||
                         ::unlink(partial) == 0 || errno == ENOENT;
    close_quietly(fd);
    if (!removed) return -1;
  }
}

#ifdef O_TMPFILE
// Opens a file with no name in the folder of `path`, for writing, where
// the file system makes one and the run can link it in once it is whole:
// through /proc, as linkat with AT_EMPTY_PATH needs a capability that a
// run seldom has. -1 otherwise.
int open_unnamed_file(const char* path) {
  const int fd =
      open_retrying(directory_of(path).c_str(),
                    O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  struct stat open_status;
  struct stat linked_status;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::fstat(fd, &open_status) != 0 ||
      ::stat(link.c_str(), &linked_status) != 0 ||
      !same_file(open_status, linked_status)) {
    close_quietly(fd);
    return -1;
  }
  return fd;
}
#endif

// fchmod answers so on a file system that keeps no permission bits (FAT
// through FUSE, say); the file then keeps the mode the file system gives.
bool keeps_no_permission_bits(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EPERM;
}

// The attribute that holds a file's access ACL, in the kernel's own form:
// copied as it is, it needs no library.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";

// The file has no ACL: none is set, or its file system keeps none.
bool has_no_acl(int error) {
  return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

enum class AclCopy { copied, none_there, failed };

// Copies the access ACL of `source`, if it has one, to `backup`; setting
// it sets the backup's permission bits to match, in one step.
AclCopy copy_access_acl(int source, int backup) {
  const ssize_t size = ::fgetxattr(source, ACCESS_ACL, nullptr, 0);
  if (size < 0) return has_no_acl(errno) ? AclCopy::none_there : AclCopy::failed;
  std::string acl(static_cast<size_t>(size), '\0');
  // Grown since the first call, it no longer fits (ERANGE): not copied.
  const ssize_t read = ::fgetxattr(source, ACCESS_ACL, acl.data(), acl.size());
  if (read < 0) return has_no_acl(errno) ? AclCopy::none_there : AclCopy::failed;
  return ::fsetxattr(backup, ACCESS_ACL, acl.data(), static_cast<size_t>(read),
                     0) == 0
             ? AclCopy::copied
             : AclCopy::failed;
}

// Takes away an access ACL the backup got from its folder's default ACL:
// the dictionary's permission bits, given to it, would open the ACL's
// entries to people the dictionary shuts out. True when it has none now.
bool remove_access_acl(int backup) {
  return ::fremovexattr(backup, ACCESS_ACL) == 0 || has_no_acl(errno);
}

// The new backup, made owner-only, gets the dictionary's owner and group
// where this run may give them (as root; or the group, as one of its
// members), so that a run as root leaves the owner a backup the owner can
// read and later replace. Then, in the dictionary's group, the
// dictionary's ACL, or where it has none its permission bits. Whatever of
// that cannot be given leaves the backup owner-only, never more open than
// the dictionary. -1 when even that fails.
int give_dictionary_access(int backup, int source,
                           const struct stat& source_status) {
  struct stat made;
  if (::fstat(backup, &made) != 0) return -1;
  constexpr uid_t SAME_OWNER = static_cast<uid_t>(-1);
  constexpr gid_t SAME_GROUP = static_cast<gid_t>(-1);
  const uid_t owner =
      made.st_uid == source_status.st_uid ? SAME_OWNER : source_status.st_uid;
  const gid_t group =
      made.st_gid == source_status.st_gid ? SAME_GROUP : source_status.st_gid;
  bool in_the_group = group == SAME_GROUP;
  if (owner != SAME_OWNER || group != SAME_GROUP) {
    in_the_group = ::fchown(backup, owner, group) == 0 ||
                   (owner != SAME_OWNER && group != SAME_GROUP &&
                    ::fchown(backup, SAME_OWNER, group) == 0) ||
                   in_the_group;
  }
  mode_t mode = source_status.st_mode & S_IRWXU;
  if (in_the_group) {
    const AclCopy acl = copy_access_acl(source, backup);
    if (acl == AclCopy::copied) return 0;
    if (acl == AclCopy::none_there && remove_access_acl(backup)) {
      mode = source_status.st_mode & PERMISSION_BITS;
    }
  }
  // A file system that keeps no permission bits (FAT through FUSE) leaves
  // the file the mode it gives.
  if (::fchmod(backup, mode) != 0 && !keeps_no_permission_bits(errno)) {
    return -1;
  }
  return 0;
}

// A standard stream that was closed when the program started would hand its
// number to the next file opened, the dictionary, and the program's own
// texts would be written into it. Each closed one is bound to /dev/null.
void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close_quietly(opened);
  }
}

// The name of the locale the user has set for characters, as the C
// library looks for it.
const char* locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// A codeset's name as the C library and iconv spell it in many ways
// ("UTF-8", "utf8", "eucJP", "Shift_JIS"): in lower case, without hyphens
// and underscores, up to its end or a "@" modifier.
std::string folded_codeset(const char* name) {
  std::string folded;
  for (; *name != '\0' && *name != '@'; ++name) {
    if (*name == '-' || *name == '_') continue;
    folded.push_back(*name >= 'A' && *name <= 'Z'
                         ? static_cast<char>(*name - 'A' + 'a')
                         : *name);
  }
  return folded;
}

enum class CodesetKind { cannot_hold_the_texts, shift_jis, utf8, other };

bool is_one_of(const std::string& folded,
               std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (folded == name) return true;
  }
  return false;
}

// The other codesets that hold every text, each under the name iconv
// opens it by: a locale's name may spell it in a way iconv does not know
// ("eucJPms", "eucJISX0213").
struct OtherCodeset {
  const char* folded;
  const char* iconv_name;
};

constexpr OtherCodeset OTHER_CODESETS[] = {
    {"eucjp", "EUC-JP"},
    {"ujis", "EUC-JP"},
    {"eucjpms", "EUC-JP-MS"},
    {"eucjisx0213", "EUC-JISX0213"},
    {"gb18030", "GB18030"},
};

// The codesets that hold every text of the program: Unicode and the
// Japanese ones. Any other (ASCII, the Latin ones) would show the texts
// as rows of "?"; its streams take the program's own bytes, as in the C
// locale. `iconv_name` receives the name of an other one.
CodesetKind kind_of_codeset(const char* codeset, std::string* iconv_name) {
  const std::string folded = folded_codeset(codeset);
  if (folded == "utf8") return CodesetKind::utf8;
  if (is_one_of(folded, {"sjis", "shiftjis", "shiftjisx0213", "cp932",
                         "windows31j", "mskanji", "pck"})) {
    return CodesetKind::shift_jis;
  }
  for (const OtherCodeset& other : OTHER_CODESETS) {
    if (folded == other.folded) {
      *iconv_name = other.iconv_name;
      return CodesetKind::other;
    }
  }
  return CodesetKind::cannot_hold_the_texts;
}

// The codeset of the locale the user has set for characters. A locale that
// is named but not installed still says what the terminal shows, so the
// codeset its name gives after the dot decides then.
std::string locale_codeset() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    const char* dot = std::strchr(locale_name(), '.');
    if (dot == nullptr) return std::string();
    return std::string(dot + 1, std::strcspn(dot + 1, "@"));
  }
  std::string codeset = nl_langinfo(CODESET);
  // The rest of the run reads bytes as bytes.
  (void)std::setlocale(LC_CTYPE, "C");
  return codeset;
}

// ASCII reads the same in every codeset the streams take, and needs no
// iconv.
bool is_ascii(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

// The bytes of the character at `bytes` that a conversion stopped at, at
// least 1: a lead byte and the continuation bytes after it.
size_t utf8_character_length(const char* bytes, size_t size) {
  size_t length = 1;
  while (length < size &&
         (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

// A lead byte takes the byte after it where that can be a second byte.
size_t shift_jis_character_length(const char* bytes, size_t size) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const bool is_lead =
      (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  if (!is_lead || size < 2) return 1;
  const auto trail = static_cast<unsigned char>(bytes[1]);
  return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC)
             ? 2
             : 1;
}

const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

}  // namespace

PosixPlatform::PosixPlatform() {
  catch_interrupts();
  open_closed_standard_streams();
  choose_stream_codeset();
}

PosixPlatform::~PosixPlatform() {
  for (Converter* converter : {&from_shift_jis_, &from_utf8_}) {
    if (converter->descriptor != NO_CONVERTER) {
      (void)iconv_close(converter->descriptor);
    }
  }
}

int PosixPlatform::access_path(const char* path, AccessMode mode) {
  switch (mode) {
    case AccessMode::exists:
      return ::access(path, F_OK) == 0 ? 0 : 1;
    case AccessMode::read:
      return ::access(path, R_OK) == 0 ? 0 : 1;
    case AccessMode::write: {
      // access() says no on a read-only mount, for root too. A file whose
      // permission bits grant write to nobody is write-protected as a DOS
      // read-only file is, even for root, whom access() always lets write.
      if (::access(path, W_OK) != 0) return 1;
      struct stat status;
      if (::stat(path, &status) != 0) return 1;
      return (status.st_mode & WRITE_BITS) != 0 ? 0 : 1;
    }
  }
  return 1;
}

int PosixPlatform::open_file(const char* path, OpenMode mode,
                             FileHandle* file) {
  int flags =
      (mode == OpenMode::update ? O_RDWR : O_RDONLY) | COMMON_OPEN_FLAGS;
  // O_NONBLOCK has no effect on a regular file, so it may stay set.
  return hand_over_if_regular(open_retrying(path, flags), file);
}

int PosixPlatform::look_at_name(const char* path, FileFacts* facts) {
  if (look_at_stat_name(path, true, false, facts) != 0) return -1;
  // Whether this user may write it: the owner, the ACL and a read-only
  // mount decide, as for every write, by the user the run writes as.
  // Asked of a regular file only, which the name is not followed to.
  if (facts->kind == NameKind::regular) {
    facts->writable = ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
    // Removed since the lstat (another run putting its backup in place,
    // or giving it up): nothing is there now.
    if (!facts->writable && errno == ENOENT) *facts = FileFacts{};
  }
  return 0;
}

int PosixPlatform::look_at_file(FileHandle file, FileFacts* facts) {
  return look_at_descriptor(descriptor(file), file, true, facts);
}

int PosixPlatform::open_locked_file(const char* path, FileHandle* file) {
  for (;;) {
    // Asked first, so that no FIFO or device is ever opened for writing: a
    // reader waiting on a FIFO would be let go.
    struct stat status;
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    int fd = open_retrying(path, O_RDWR | COMMON_OPEN_FLAGS);
    if (fd < 0) return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !lock_exclusively(fd)) {
      close_quietly(fd);
      return -1;
    }
    if (still_named(fd, path, true)) {
      *file = FileHandle{fd};
      return 0;
    }
    // The file under that name now is another, put there while this run
    // waited (by the run before it, or by a rename): lock that one.
    close_quietly(fd);
  }
}

int PosixPlatform::create_backup_file(const char* path,
                                      const char* partial_path,
                                      FileHandle source, FileHandle* file) {
  forget_backup_file();
  const int made = make_backup_file(path, partial_path, source, file);
  // A file that cannot be made leaves nothing open: the stage has no handle
  // to give up.
  if (made != 0) forget_backup_file();
  return made;
}

int PosixPlatform::make_backup_file(const char* path, const char* partial_path,
                                    FileHandle source, FileHandle* file) {
  // The folder first, whose names the commit and a discard make durable:
  // one that cannot be opened fails the backup before anything changes.
  backup_.folder = open_directory(path);
  if (backup_.folder < 0 ||
      ::fstat(descriptor(source), &backup_.source) != 0 ||
      remove_left_over(partial_path, backup_.source) != 0) {
    return -1;
  }
  backup_.partial_path = partial_path;
  int fd = -1;
#ifdef O_TMPFILE
  // Nothing can open a file with no name, so its lock is free; it is
  // taken so that the file holds it once linked in at the partial name.
  fd = open_unnamed_file(path);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close_quietly(fd);
    return -1;
  }
  backup_.unnamed = fd >= 0;
#endif
  // Otherwise the partial name, never followed: O_EXCL refuses a symbolic
  // link there, as a left-over another run made just now. Another run may
  // take a file made here for a left-over before this run has locked it,
  // and remove it: it is then made anew.
  while (fd < 0) {
    fd = open_retrying(
        partial_path,
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | COMMON_OPEN_FLAGS,
        S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno != EEXIST ||
          remove_left_over(partial_path, backup_.source) != 0) {
        return -1;
      }
      continue;
    }
    backup_.writer = fd;
    backup_.named_partial = true;
    if (!lock_exclusively(fd)) {
      give_up_backup_file(FileHandle{fd}, false);
      return -1;
    }
    const OwnName own = look_at_own_name(fd, partial_path);
    if (own == OwnName::unknown) {
      give_up_backup_file(FileHandle{fd}, false);
      return -1;
    }
    if (own == OwnName::other_or_none) {
      close_quietly(fd);
      backup_.writer = -1;
      backup_.named_partial = false;
      fd = -1;
    }
  }
  backup_.writer = fd;
  // A new backup is as private as the dictionary, whatever the umask.
  if (give_dictionary_access(fd, descriptor(source), backup_.source) != 0) {
    give_up_backup_file(FileHandle{fd}, false);
    return -1;
  }
  *file = FileHandle{fd};
  return 0;
}

int PosixPlatform::recorded_backup_file(FileHandle file, uint64_t* length,
                                        FileTime* time) {
  struct stat status;
  if (descriptor(file) != backup_.writer || ::fstat(descriptor(file), &status) != 0 ||
      status.st_size < 0) {
    return -1;
  }
  *length = static_cast<uint64_t>(status.st_size);
  *time = file_time_of(status);
  return 0;
}

int PosixPlatform::link_unnamed_backup() {
  const std::string link = "/proc/self/fd/" + std::to_string(backup_.writer);
  for (;;) {
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, backup_.partial_path.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      backup_.named_partial = true;
      return 0;
    }
    // Another run's backup on its way to the same name (A.DIC and A.TXT
    // share theirs), or a left-over made since the look.
    if (errno != EEXIST ||
        remove_left_over(backup_.partial_path.c_str(), backup_.source) != 0) {
      return -1;
    }
  }
}

int PosixPlatform::commit_backup_file(FileHandle file, const char* path) {
  (void)file;  // the one backup file this platform holds
  if (backup_.writer < 0) return -1;
  if (backup_.holder < 0) {
    backup_.holder = ::fcntl(backup_.writer, F_DUPFD_CLOEXEC, 0);
    if (backup_.holder < 0) return -1;
  }
  if (backup_.unnamed && !backup_.named_partial && link_unnamed_backup() != 0) {
    return -1;
  }
  // A late write error (a network file system) shows in the close; the
  // file is then no backup.
  const int closed = ::close(backup_.writer);
  backup_.writer = -1;
  if (closed != 0) return -1;
  // One rename replaces the old backup: NAME.BAK is the old one or the new
  // one at every moment, a power cut included, once the folder is synced.
  if (!wait_for_old_backup(path, backup_.source) ||
      look_at_own_name(backup_.holder, backup_.partial_path.c_str()) !=
          OwnName::this_file ||
      ::rename(backup_.partial_path.c_str(), path) != 0) {
    return -1;
  }
  // The holder keeps its lock on the backup in place until the run ends;
  // should the rename have left the file under its partial name after
  // all, discard_backup_file still finds it there. The new name is durable
  // once the folder is synced; should that fail, the backup stays in place
  // and the commit fails.
  backup_.committed = true;
  return sync_directory_descriptor(backup_.folder);
}

void PosixPlatform::give_up_backup_file(FileHandle file, bool sync_folder) {
  (void)file;  // the one backup file this platform holds
  const int open_file = backup_.holder >= 0 ? backup_.holder : backup_.writer;
  // Removed while its lock is held, so that a run waiting for it finds the
  // name gone; and only while no other file is seen there. A removal that
  // fails leaves it to the next run, which removes it as a left-over.
  // Once put in place, the name is another run's to take unless it is
  // seen to be this file's still.
  const OwnName seen =
      backup_.named_partial && open_file >= 0
          ? look_at_own_name(open_file, backup_.partial_path.c_str())
          : OwnName::other_or_none;
  if (seen == OwnName::this_file ||
      (seen != OwnName::other_or_none && !backup_.committed)) {
    (void)::unlink(backup_.partial_path.c_str());
  }
  // The removal made durable, where the backup stage gives the file up;
  // the run has failed already, so a folder that cannot be synced adds
  // nothing. Given up inside create_backup_file, the file was never
  // anything but a left-over to be.
  if (sync_folder && backup_.folder >= 0) {
    (void)sync_directory_descriptor(backup_.folder);
  }
  forget_backup_file();
}

void PosixPlatform::discard_backup_file(FileHandle file) {
  give_up_backup_file(file, true);
}

void PosixPlatform::forget_backup_file() {
  if (backup_.writer >= 0) close_quietly(backup_.writer);
  if (backup_.holder >= 0) close_quietly(backup_.holder);
  if (backup_.folder >= 0) close_quietly(backup_.folder);
  backup_ = BackupFile{};
}

int PosixPlatform::seek_file(FileHandle file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  return ::lseek(descriptor(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int64_t PosixPlatform::read_file(FileHandle file, void* buffer, size_t size) {
  if (size > SSIZE_MAX) size = SSIZE_MAX;
  for (;;) {
    ssize_t count = ::read(descriptor(file), buffer, size);
    if (count < 0 && errno == EINTR) continue;
    return count;
  }
}

int64_t PosixPlatform::write_file(FileHandle file, const void* buffer,
                                  size_t size) {
  if (size > SSIZE_MAX) size = SSIZE_MAX;
  for (;;) {
    ssize_t count = ::write(descriptor(file), buffer, size);
    if (count < 0 && errno == EINTR) continue;
    return count;
  }
}

CopyResult PosixPlatform::copy_file_data(FileHandle source,
                                         FileHandle destination, size_t size) {
#ifdef __linux__
  if (size > SSIZE_MAX) size = SSIZE_MAX;
  for (;;) {
    ssize_t count =
        ::copy_file_range(descriptor(source), nullptr,
                          descriptor(destination), nullptr, size, 0);
    if (count >= 0) {
      return CopyResult{CopyStatus::copied, static_cast<uint64_t>(count)};
    }
    if (retry_after_signal()) continue;
    // Interrupted: the copy stops.
    if (errno == EINTR) return CopyResult{CopyStatus::failed, 0};
    // An old kernel, two file systems, or one that cannot copy by itself.
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
        errno == EOPNOTSUPP) {
      return CopyResult{CopyStatus::not_supported, 0};
    }
    return CopyResult{CopyStatus::failed, 0};
  }
#else
  (void)source;
  (void)destination;
  (void)size;
  return CopyResult{CopyStatus::not_supported, 0};
#endif
}

int PosixPlatform::sync_file(FileHandle file) {
  return fsync_retrying(descriptor(file)) == 0 ? 0 : -1;
}

int PosixPlatform::close_file(FileHandle file) {
  // Not retried on EINTR: the descriptor is gone either way.
  return ::close(descriptor(file)) == 0 ? 0 : -1;
}

int PosixPlatform::file_length(FileHandle file, uint64_t* length) {
  struct stat status;
  if (::fstat(descriptor(file), &status) != 0 || status.st_size < 0) return -1;
  *length = static_cast<uint64_t>(status.st_size);
  return 0;
}

int PosixPlatform::free_bytes_beside(const char* path, FileHandle,
                                     uint64_t* bytes) {
  // What an ordinary user may still write, without the blocks kept for
  // root, in the folder the new file goes into (a symbolic link's folder,
  // not its target's).
  const int folder = open_directory(path);
  if (folder < 0) return -1;
  struct statvfs status;
  const int asked = ::fstatvfs(folder, &status);
  close_quietly(folder);  // opened for reading only: its close loses nothing
  if (asked != 0) return -1;
  uint64_t blocks = status.f_bavail;
  uint64_t block_size = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  *bytes = block_size != 0 && blocks > UINT64_MAX / block_size
               ? UINT64_MAX
               : blocks * block_size;
  return 0;
}

int PosixPlatform::get_file_time(FileHandle file, FileTime* time) {
  return stat_file_time(descriptor(file), time);
}

int PosixPlatform::set_file_time(FileHandle file, FileTime time) {
  return set_stat_file_time(descriptor(file), time);
}

// A terminal, a pipe and a file alike: what reads the stream reads it in
// the locale's codeset, as it reads every other program's texts.
void PosixPlatform::choose_stream_codeset() {
  std::string iconv_name;
  switch (kind_of_codeset(locale_codeset().c_str(), &iconv_name)) {
    case CodesetKind::utf8:
      codeset_ = StreamCodeset::utf8;
      from_shift_jis_.to = "UTF-8";
      break;
    case CodesetKind::other:
      codeset_ = StreamCodeset::other;
      from_shift_jis_.to = iconv_name;
      from_utf8_.to = iconv_name;
      break;
    case CodesetKind::shift_jis:
    case CodesetKind::cannot_hold_the_texts:
      return;
  }
  // Without a conversion for the texts, the streams take the program's own
  // bytes after all, a name in UTF-8 converted into them.
  if (!open_converter(from_shift_jis_)) {
    codeset_ = StreamCodeset::shift_jis;
    from_utf8_.to = "CP932";
  }
}

bool PosixPlatform::open_converter(Converter& converter) {
  if (!converter.tried) {
    converter.tried = true;
    converter.descriptor = iconv_open(converter.to.c_str(), converter.from);
  }
  return converter.descriptor != NO_CONVERTER;
}

void PosixPlatform::encode(const OutputText& text, const char** bytes,
                           size_t* size) {
  *bytes = text.bytes;
  *size = text.size;
  const size_t path_start = text.path_start < text.size ? text.path_start : 0;
  const size_t path_size =
      text.path_size <= text.size - path_start ? text.path_size : 0;
  const size_t path_end = path_start + path_size;
  // The texts are Shift_JIS, a path is as it was typed: each is converted
  // where the streams' codeset is another.
  Converter* for_texts =
      codeset_ == StreamCodeset::shift_jis ? nullptr : &from_shift_jis_;
  Converter* for_path = for_texts;
  if (text.path_encoding == PathEncoding::utf8) {
    for_path = codeset_ == StreamCodeset::utf8 ? nullptr : &from_utf8_;
  }
  struct Piece {
    const char* bytes;
    size_t size;
    Converter* converter;
  };
  const Piece pieces[] = {
      {text.bytes, path_start, for_texts},
      {text.bytes + path_start, path_size, for_path},
      {text.bytes + path_end, text.size - path_end, for_texts},
  };
  constexpr size_t PIECE_COUNT = sizeof pieces / sizeof pieces[0];
  bool converts[PIECE_COUNT];
  bool any_converts = false;
  for (size_t i = 0; i < PIECE_COUNT; ++i) {
    converts[i] = pieces[i].converter != nullptr &&
                  !is_ascii(pieces[i].bytes, pieces[i].size);
    any_converts = any_converts || converts[i];
  }
  if (!any_converts) return;
  converted_.clear();
  for (size_t i = 0; i < PIECE_COUNT; ++i) {
    if (converts[i]) {
      append_converted(*pieces[i].converter, pieces[i].bytes, pieces[i].size);
    } else {
      converted_.append(pieces[i].bytes, pieces[i].size);
    }
  }
  *bytes = converted_.data();
  *size = converted_.size();
}

void PosixPlatform::append_converted(Converter& converter, const char* bytes,
                                     size_t size) {
  if (!open_converter(converter)) {
    converted_.append(bytes, size);
    return;
  }
  (void)iconv(converter.descriptor, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes);
  size_t in_left = size;
  char out[1024];
  while (in_left > 0) {
    char* out_next = out;
    size_t out_left = sizeof out;
    size_t result =
        iconv(converter.descriptor, &in, &in_left, &out_next, &out_left);
    converted_.append(out, static_cast<size_t>(out_next - out));
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // A character the other side lacks, or bytes that are no character:
    // one "?" for the character, or for a byte that starts none. The
    // second byte of a Shift_JIS character may be a letter, which must not
    // be left over to show. What the converter holds back goes before it.
    append_held_back(converter);
    converted_.push_back('?');
    const size_t skipped = converter.from_utf8
                               ? utf8_character_length(in, in_left)
                               : shift_jis_character_length(in, in_left);
    in += skipped;
    in_left -= skipped;
  }
  append_held_back(converter);
}

void PosixPlatform::append_held_back(Converter& converter) {
  char out[64];
  char* out_next = out;
  size_t out_left = sizeof out;
  (void)iconv(converter.descriptor, nullptr, nullptr, &out_next, &out_left);
  converted_.append(out, static_cast<size_t>(out_next - out));
}

void PosixPlatform::write_output(OutputStream stream, const OutputText& text) {
  const char* bytes = nullptr;
  size_t size = 0;
  encode(text, &bytes, &size);
  // The walk hands over its lines in large pieces already.
  write_stream(stream == OutputStream::standard_error ? STDERR_FILENO
                                                      : STDOUT_FILENO,
               bytes, size);
}

bool PosixPlatform::interrupt_arrived() { return noted_signal != 0; }

void PosixPlatform::end_interrupted() {
  // The same signal again, with its default action: the parent sees the
  // run ended by it.
  const int signal = noted_signal;
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
  (void)::raise(signal);
  _exit(128 + signal);  // only if the signal did not end the process
}

}  // namespace platform
