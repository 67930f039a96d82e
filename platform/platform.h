// The one seam between kanawarp and the operating system.
//
// Every file-system service and every byte of output goes through a
// Platform. The program binds the real one for its system (posix/,
// windows/ or dos/); the tests bind an in-memory fake that can fail any
// operation.
// Calls report failure by their result and never throw. The one
// convention, here and in backup/: a call that does something answers 0,
// or -1 when it failed; one that moves bytes answers the count, or -1; a
// call with more than two answers names each (a named code, an enum or a
// struct such as CopyResult), and a question answers a bool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system.h"

namespace platform {

// The modes of the access test, numbered as the POSIX call access() numbers
// them.
enum class AccessMode { exists = 0, write = 2, read = 4 };

enum class OpenMode {
  read,    // an existing file, for reading
  update,  // an existing file, for reading and writing, not truncated
};

enum class OutputStream { standard_output, standard_error };

// How the bytes of a path read. The program's own texts are always
// Shift_JIS; a path is what the system handed over.
enum class PathEncoding { shift_jis, utf8 };

// The bytes that begin a character of two bytes, where names are held in a
// code page of one or two bytes: a set of byte values.
struct LeadBytes {
  uint32_t words[8] = {};

  constexpr void add_range(unsigned first, unsigned last) {
    for (unsigned byte = first; byte <= last && byte < 256; ++byte) {
      words[byte / 32] |= uint32_t{1} << (byte % 32);
    }
  }
  constexpr bool holds(unsigned char byte) const {
    return ((words[byte / 32] >> (byte % 32)) & 1) != 0;
  }
};

constexpr LeadBytes shift_jis_lead_bytes() {
  LeadBytes lead_bytes;
  lead_bytes.add_range(0x81, 0x9F);
  lead_bytes.add_range(0xE0, 0xFC);
  return lead_bytes;
}
constexpr LeadBytes SHIFT_JIS_LEAD_BYTES = shift_jis_lead_bytes();

// A text for a standard stream: Shift_JIS bytes, of which the `path_size`
// bytes from `path_start` are a path in `path_encoding` (none when
// `path_size` is 0). A stream that does not take Shift_JIS converts the
// text and the path each by its own encoding.
struct OutputText {
  const char* bytes = nullptr;
  size_t size = 0;
  size_t path_start = 0;
  size_t path_size = 0;
  PathEncoding path_encoding = PathEncoding::shift_jis;
};

// An open file or folder as the platform knows it: a descriptor, a DOS
// handle, a Windows HANDLE, an index of the fake's. A type of its own, so
// that it is never passed as a count or a status, nor one taken for
// another kind of number.
struct FileHandle {
  intptr_t value = -1;
  friend constexpr bool operator==(FileHandle, FileHandle) = default;
};
constexpr FileHandle NO_FILE{};

// What copy_file_data did: copied `moved` bytes (0 at the end of the
// source, or wherever the system copies no further), failed, or found that
// the system cannot copy between the two files by itself.
enum class CopyStatus { copied, failed, not_supported };
struct CopyResult {
  CopyStatus status = CopyStatus::not_supported;
  uint64_t moved = 0;
};

// A last-write time at the resolution the file system keeps. MS-DOS keeps
// its stamp as it is: the packed date in bits 16 to 31 of `seconds`, the
// packed time in bits 0 to 15.
struct FileTime {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
};

// What a name stands for, as the system reports it without following a
// link: nothing, a regular file, a folder, a link of any kind (a symbolic
// link, a reparse point, a name whose file lies in another folder), or
// something else (a device, a FIFO).
enum class NameKind { none, regular, directory, link, other };

// Which file a name or an open file is: device and inode on POSIX, volume
// serial and file index on Windows (none where the file system keeps no
// file IDs and answers 0), drive and directory entry on MS-DOS
// (where its system file table cannot be read, a name or a standard stream
// is told by drive, length, date and time, and a file of the run's own not
// at all). `known` is false where the system cannot tell.
struct FileIdentity {
  bool known = false;
  uint64_t volume = 0;
  uint64_t index = 0;
};

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// The facts the system reports of a name or an open file. `length` is
// that of a regular file. `read_only`: nobody may write it (no write bit
// on POSIX; the read-only attribute on Windows and MS-DOS; never on WASI,
// which reports no permission bits), which keeps it from root too.
// `writable`: this run may write it (for a name on POSIX, as faccessat()
// answers for the user the run writes as, which knows the owner, the ACL
// and a read-only mount; otherwise the same as not read-only). `links`:
// the names the file has (1 where the system has no hard links). What
// they mean for the backup is decided in backup/, from these facts alone.
struct FileFacts {
  NameKind kind = NameKind::none;
  FileIdentity identity;
  uint64_t length = 0;
  bool read_only = false;
  bool writable = false;
  uint64_t links = 1;
};

// The standard streams, for look_at_file.
constexpr FileHandle STANDARD_INPUT{-2};
constexpr FileHandle STANDARD_OUTPUT{-3};
constexpr FileHandle STANDARD_ERROR{-4};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual OptionSpellings option_spellings() const = 0;

  // Which bytes begin a double-byte character in a path that is taken in
  // the system's code page: on MS-DOS those its table gives (none where it
  // gives none, as on an IBM PC's DOS in English); elsewhere, where such a
  // path is taken as Shift_JIS, those of Shift_JIS.
  virtual LeadBytes path_lead_bytes() const { return SHIFT_JIS_LEAD_BYTES; }

  // 0 when the path may be used in that mode, non-zero when not.
  virtual int access_path(const char* path, AccessMode mode) = 0;

  // The name the system opens for `path`, into `name`, which holds
  // `capacity` bytes. Windows makes a name of its own of what it is given:
  // the full path, with the trailing dots and spaces of the last part
  // dropped ("A.DIC." opens A.DIC); elsewhere it is `path` itself. 0, or -1
  // when the system cannot tell it or it does not fit.
  virtual int opened_name(const char* path, char* name, size_t capacity) {
    size_t size = 0;
    while (path[size] != '\0') ++size;
    if (size >= capacity) return -1;
    for (size_t i = 0; i <= size; ++i) name[i] = path[i];
    return 0;
  }
  // What `path` names, its last part not followed where it is a link,
  // asked of the file system itself. A name that leads nowhere (its
  // folder missing) is kind none. 0, or -1 when the system cannot tell.
  virtual int look_at_name(const char* path, FileFacts* facts) = 0;

  // What the open file `file` is (or the standard stream STANDARD_INPUT,
  // STANDARD_OUTPUT, STANDARD_ERROR): kind regular or other, and its
  // identity; a stream that is closed is kind none. 0 or -1.
  virtual int look_at_file(FileHandle file, FileFacts* facts) = 0;

  // Opens an existing regular file; anything else (a directory, a FIFO, a
  // device) is refused, and the call never blocks. 0 or -1.
  virtual int open_file(const char* path, OpenMode mode, FileHandle* file) = 0;

  // Opens the existing regular file `path`, the dictionary, for reading and
  // writing, and takes an exclusive lock on it, waiting for as long as
  // another program holds one; there is no time-out. This one handle is
  // the run's only way to the file from then on: every read, the copy and
  // every write go through it, so that a name that comes to stand for
  // another file meanwhile (a rename over it) does not reach the run. The
  // lock belongs to the file, whatever name reaches it, and lasts until
  // `file` is closed or the process ends, so a killed run leaves none
  // behind. Where only one program runs at a time (MS-DOS) nothing needs
  // locking and the file is only opened. 0 or -1 (the file cannot be
  // opened for writing, another program keeps the writes out, or the
  // system cannot lock it).
  virtual int open_locked_file(const char* path, FileHandle* file) = 0;

  // The backup file. It is made under a name of its own and put in place
  // only once it is whole and durable, so that whatever ends the run (a
  // failure, an interrupt, a kill, a power cut) NAME.BAK is absent, the old
  // one as it was, or the new one whole; never a cut copy. Its states, and
  // the calls that move it between them:
  //
  //   none --create_backup_file--> writing --recorded_backup_file-->
  //   recorded --commit_backup_file--> in place
  //   writing, recorded, or in place but not found there
  //        --discard_backup_file--> discarded (none again)
  //
  // - none: only a left-over NAME.KW$ of a run that was cut off, which
  //   create_backup_file takes away (MS-DOS: also an old backup a power
  //   cut left aside as NAME.KW#, put back or taken away). A failed create
  //   leaves the old backup as it was.
  // - writing: the copy goes in, then set_file_time and sync_file. The
  //   file has no name where Linux can make one so (O_TMPFILE), and a kill
  //   or a power cut leaves nothing; elsewhere (other POSIX file systems,
  //   Windows, WASI, MS-DOS) it is NAME.KW$, cut short, which the next run
  //   takes away. NAME.BAK
  //   is untouched either way.
  // - recorded: whole and durable, written no more (closed on MS-DOS, so
  //   that DOS writes its directory entry). A kill or a power cut leaves
  //   what it leaves in writing: a NAME.KW$ is never taken for a backup.
  // - the commit: on POSIX, Windows and WASI one rename replaces the old
  //   backup, so NAME.BAK is the old one or the new one at every moment
  //   (POSIX links the unnamed file in at NAME.KW$ first). DOS's rename
  //   replaces nothing: the old backup goes aside to NAME.KW#, the new one
  //   is renamed in, then NAME.KW# is deleted; a power cut between leaves
  //   NAME.KW#, which the next run settles. A failed commit leaves the old
  //   backup as it was and the file recorded, for discard_backup_file;
  //   one whose rename was made but whose folder could not be made
  //   durable leaves the new one in place, which discard_backup_file then
  //   leaves there.
  // - in place: NAME.BAK, durable once commit_backup_file returns, held locked
  //   (POSIX, Windows) until the run ends, so that another run waits for
  //   it; a kill ends the hold with the process and leaves the backup.
  // - discarded: closed, and its own name removed while that still names
  //   it, the removal made durable; a removal that fails leaves NAME.KW$
  //   for the next run.
  // The folder's own handle, where a system needs one to make its names
  // durable (POSIX), is the backup file's: taken first by
  // create_backup_file, so that a folder that cannot be opened fails the
  // backup while nothing has changed, and given up with it.

  // Opens a new, empty file for writing that is to become the backup `path`
  // of the open file `source`: a file with no name where the file system
  // can make one, otherwise one named `partial_path`, beside `path`. What a
  // run that was cut off left at `partial_path` is removed first, once no
  // other run is using it. On POSIX the new file is made open to its owner
  // alone, then gets the source's owner and group (when run as root) and
  // its ACL, or else its permission bits; what it cannot get leaves it
  // owner-only. The folder of `path` is opened first, where the system
  // needs its handle to make the names durable.
  // Whether the old backup at `path` may be replaced and what is at
  // `partial_path` taken away is the backup stage's rule (backup/backup.h,
  // judge_old_backup and judge_left_over), decided from look_at_name before
  // this call and again before commit_backup_file. The platform refuses on
  // its own only what it must never touch whatever changed since that
  // look: it follows no link, opens nothing but a regular file, never
  // touches the source under another name (its lock, held by the run,
  // would be waited for for ever; on MS-DOS, a name TRUENAME cannot tell
  // from it), and removes a left-over only once no other run holds it and
  // while the name still names the file it waited for. Fails, leaving
  // everything as it was, when what is at `partial_path` cannot be taken
  // away so. 0 or -1.
  virtual int create_backup_file(const char* path, const char* partial_path,
                                 FileHandle source, FileHandle* file) = 0;

  // Nothing more is written to the backup file: answers its length and
  // last-write time as the file system has recorded them (on MS-DOS only
  // once the file is closed and its directory entry written, so there it
  // closes the file). `file` still stands for the backup file, for
  // commit_backup_file or discard_backup_file. 0 or -1.
  virtual int recorded_backup_file(FileHandle file, uint64_t* length,
                                   FileTime* time) = 0;

  // Puts the backup file in place as `path`, replacing any old backup in
  // one step where the system has one, closes `file` and makes the name
  // durable (POSIX syncs the folder). The run keeps the backup in place locked
  // until it ends, and waits while another run keeps the old one so, so
  // that a look at the name after the rename finds what the run put
  // there. The stage has judged the old backup from a fresh look just
  // before; this fails when what stands there now is what the platform
  // never touches (as create_backup_file says), or the system refuses the
  // rename; the old backup is then as it was, and `file` is left for
  // discard_backup_file. It fails too, with the new backup in place, when
  // the folder cannot be made durable after the rename. 0 or -1.
  virtual int commit_backup_file(FileHandle file, const char* path) = 0;

  // Gives up the backup file: closes `file` and removes the name of its own,
  // if it has one, durably. After commit_backup_file, for a backup that is
  // not found where it was put, it removes the partial name only if that
  // still names the file. The run has failed already, so nothing is
  // reported.
  virtual void discard_backup_file(FileHandle file) = 0;

  // Moves the file position to `offset` bytes from the start. 0 or -1.
  virtual int seek_file(FileHandle file, uint64_t offset) = 0;

  // Moves up to `size` bytes; returns the count (0 at end of file for a
  // read), or -1. A write may move fewer bytes than asked.
  virtual int64_t read_file(FileHandle file, void* buffer, size_t size) = 0;
  virtual int64_t write_file(FileHandle file, const void* buffer,
                             size_t size) = 0;

  // Copies up to `size` bytes from the position of `source` to that of
  // `destination` inside the system, sparing the program a pass over them,
  // and moves both positions on. Where it is not supported, the caller
  // moves the bytes itself.
  virtual CopyResult copy_file_data(FileHandle /*source*/,
                                    FileHandle /*destination*/,
                                    size_t /*size*/) {
    return CopyResult{CopyStatus::not_supported, 0};
  }

  // Makes everything written to the file durable. 0 or -1.
  virtual int sync_file(FileHandle file) = 0;

  // Closes the file; a late write error shows here. 0 or -1.
  virtual int close_file(FileHandle file) = 0;

  virtual int file_length(FileHandle file, uint64_t* length) = 0;

  // Bytes an ordinary user may still write where a new file `path` would
  // be made: on the drive of its folder (a symbolic link's folder, not its
  // target's), or, where the system keeps no handle of a folder, on the
  // drive of the open file `beside`, which `path` stands beside. 0 or -1.
  virtual int free_bytes_beside(const char* path, FileHandle beside,
                                uint64_t* bytes) = 0;

  // The last-write time. Set on the handle that wrote the file, after its
  // last byte, it stays as set and is made durable by sync_file. Where a
  // file system drops a change of the last-write time alone, the setting
  // gives the access time too.
  virtual int get_file_time(FileHandle file, FileTime* time) = 0;
  virtual int set_file_time(FileHandle file, FileTime time) = 0;

  // Writes program text to a standard stream, in one piece. What is held
  // back of standard output goes out before anything goes to standard
  // error, so the two keep their order.
  virtual void write_output(OutputStream stream, const OutputText& text) = 0;

  // Hands what is still held back of standard output to the system. Only
  // MS-DOS holds any: its walk hands over one line at a time.
  virtual void flush_output() = 0;

  // Interrupts: Control-C, Control-Break (STOP on a PC-98), a closed
  // terminal, a shutdown. The platform only notes one; the run stops at
  // the next point where nothing is left half done, cleans up, and then
  // ends as an interrupted program ends on its system.

  // An interrupt has been noted, and the run has not begun to change the
  // dictionary. An interrupted wait for a lock fails the call that waited.
  bool interrupted() { return interrupt_arrived() && !interrupts_held_; }

  // The backup is whole and durable and the dictionary begins to change,
  // or the run begins to write the message it ends with: from now on an
  // interrupt waits, and the run ends as if there had been none. False,
  // holding nothing, when one was noted already: the run stops instead.
  bool hold_interrupts() {
    interrupts_held_ = !interrupt_arrived();
    return interrupts_held_;
  }
  bool interrupts_held() const { return interrupts_held_; }

  // Ends the process as an interrupted program ends on this system, after
  // the run has released its locks and flushed its output.
  virtual void end_interrupted() = 0;

 protected:
  // Whether the system has delivered an interrupt since the start.
  virtual bool interrupt_arrived() = 0;

 private:
  bool interrupts_held_ = false;
};

// Writes all `size` bytes, going on after short writes. Returns the bytes
// written: fewer only when a write fails or moves nothing (a full disk).
inline size_t write_whole(Platform& platform, FileHandle file,
                          const void* buffer, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    int64_t count = platform.write_file(file, bytes + done, size - done);
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  return done;
}

}  // namespace platform
