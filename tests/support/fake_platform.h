// An in-memory platform for the tests: a small tree of files on one drive,
// standard streams captured as bytes, and any single operation made to fail.
//
// Every file-system operation is counted. Set `fail_at` to N and the Nth
// one fails: as an error, or (FailureKind::short_count) by moving fewer
// bytes than asked, or, for a sync or close, by failing after the bytes
// were handed over and made durable; or (FailureKind::disk_full) the drive
// is full from the Nth operation on. Writing the standard streams is not
// counted.
//
// The fake keeps apart what has been made durable: bytes, emptying and
// time stamps become durable at sync_file, and what a name stands for
// (a new file, a removal, a rename) at the sync of its folder (the
// operation sync_folder, which the backup file's commit and discard
// make, as POSIX makes them). Until then a power cut leaves each name as
// its folder last made it durable or as it is now.
//
// The run's lock is held by its one handle of the dictionary. The fake has
// one program only, so a lock never has to wait; taking a second lock on a
// file the run locked already, which would wait for ever, ends the test at
// once. With
// `writes_need_locks` set, so does a change to a file the run holds no
// lock on. `crash()` gives the tree a power cut would leave with
// nothing more made durable; `for_each_crash_state` also goes through the
// states in which any part of what is not yet durable reached the disk,
// and `for_each_power_cut` gives whole trees to run on again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

using Bytes = std::vector<unsigned char>;

// A symbolic link holds its target as its bytes. The fake follows none:
// every call that would follow one fails, as on a link to nothing.
enum class NodeKind { regular, directory, fifo, symbolic_link };

// A change to a file that a power cut may or may not keep. A write is
// kept in pieces of one sector each, since a disk may tear it.
struct PendingChange {
  enum Kind { write, truncate, stamp };
  Kind kind = write;
  uint64_t offset = 0;
  Bytes bytes;
  platform::FileTime time{};  // the last-write time once the change is in
};

constexpr size_t SECTOR_SIZE = 512;

struct Node {
  NodeKind kind = NodeKind::regular;
  Bytes bytes;
  unsigned mode = 0644;
  platform::FileTime time{};
  Bytes durable_bytes;
  platform::FileTime durable_time{};
  std::vector<PendingChange> pending;  // since the last sync, in order
};

enum class FailureKind { error, short_count, disk_full };

// What may lie under a path after a power cut. `bytes` is valid only
// while the state is being visited.
struct CrashState {
  bool exists = false;
  const Bytes* bytes = nullptr;
  platform::FileTime time{};
};

struct StreamWrite {
  platform::OutputStream stream;
  std::string text;
};

// A path as a text marked it, for the stream to convert.
struct MarkedPath {
  std::string bytes;
  platform::PathEncoding encoding;
};

class FakePlatform : public platform::Platform {
 public:
  FakePlatform() = default;
  // A copy has its own files (hard links stay links) and no open handles,
  // so a test can rehearse a run on it.
  FakePlatform(const FakePlatform& other);
  FakePlatform& operator=(const FakePlatform&) = delete;

  // A file made by the test is already on the disk, durable.
  void add_file(const std::string& path, Bytes bytes, unsigned mode = 0644,
                platform::FileTime time = {1000000000, 123456789});
  void add_directory(const std::string& path, unsigned mode = 0755);
  void add_fifo(const std::string& path);
  void add_hard_link(const std::string& path, const std::string& existing);
  void add_symbolic_link(const std::string& path, const std::string& target);
  // Another program renames `from` over `to`, as a sync tool or an editor
  // that saves by rename does: `to` stands for `from`'s file from now on,
  // and a handle open on the file `to` stood for keeps it. Durable once the
  // folder is synced.
  void rename_over(const std::string& from, const std::string& to);
  // Another program cuts the file under `path` to `size` bytes, durably;
  // every handle open on it sees the shorter file.
  void truncate_by_another_program(const std::string& path, size_t size);

  bool exists(const std::string& path) const;
  const Node& node(const std::string& path) const;  // the path must exist
  const Bytes& bytes_of(const std::string& path) const;

  // The paths, and what survives of each, after a power cut now that keeps
  // nothing that is not yet durable.
  std::map<std::string, Bytes> crash() const;

  // Calls `visit` with every state the file under `path` may be left in
  // by a power cut now: the durable state with any subset of the changes
  // not yet durable (every subset when there are a few, otherwise every
  // prefix, every single change and every set that lacks one), and with
  // no file at all while a new name is not yet durable. Stops early when
  // `visit` returns false, and then returns false.
  bool for_each_crash_state(
      const std::string& path,
      const std::function<bool(const CrashState&)>& visit) const;

  // Calls `visit` with the trees a power cut now may leave, each a platform
  // to run on again with nothing failing: every name that changed since
  // its folder was synced as it was then or as it is now, and every file
  // with only its durable bytes or with all its changes since. Stops early
  // when `visit` returns false, and then returns false.
  bool for_each_power_cut(
      const std::function<bool(FakePlatform&)>& visit) const;

  // Every path in the tree, and every path opened for writing or created.
  std::vector<std::string> paths() const;
  std::set<std::string> paths_written;

  // Called before every counted operation, with the state the operation
  // finds: the moment a power cut would strike instead.
  std::function<void(const FakePlatform&)> before_operation;

  // Bytes stored on the drive, and what it can hold.
  uint64_t used_bytes() const;
  uint64_t capacity = uint64_t{1} << 30;
  // Reported free space, when set; otherwise capacity less used bytes.
  bool report_free_bytes = false;
  uint64_t reported_free_bytes = 0;

  // The system's own copy between files. Off, it answers that it cannot;
  // on, it copies no further than source offset `inside_copy_end`.
  bool copies_inside = false;
  uint64_t inside_copy_end = UINT64_MAX;
  // When not 0, the system copies at most this many bytes a call, as a
  // kernel may answer a large copy in pieces.
  size_t inside_copy_piece = 0;

  bool writes_need_locks = false;

  // The file system makes files with no name (as Linux's O_TMPFILE): the
  // backup file has none until it is committed. Off, it is made under the
  // partial backup's name.
  bool makes_unnamed_files = false;
  // The kernel records the backup file this many bytes shorter than was
  // written to it, as a kernel that loses its last cluster: every write
  // answered in full, and the file as recorded (and on the disk) is cut.
  uint64_t records_short_by = 0;
  // A read from this offset on answers 0 bytes, the end of the file, though
  // its length says more.
  uint64_t reads_end_at = UINT64_MAX;
  // set_file_time answers 0, but the file keeps the time its last write
  // gave it, as a file system that drops a change of the time.
  bool drops_file_time = false;

  // What the rename that puts the backup in place does: its work; nothing
  // at all; leave another file of the same bytes under the name; or leave
  // the file cut by a byte, as a file system behind the kernel may. Each
  // answers that it succeeded.
  enum class CommitPlays { renames, does_nothing, leaves_another_file,
                           leaves_short_file };
  CommitPlays commit_plays = CommitPlays::renames;

  // Makes a standard stream (platform::STANDARD_INPUT, ...) the file at
  // `path`, as a shell's redirection does; otherwise each is a terminal.
  void redirect_standard_stream(platform::FileHandle stream,
                                const std::string& path);

  // The options the system's people type; Linux's unless a test says.
  // The name the system opens for a path, where it is another (Windows
  // drops the trailing dots and spaces of the last part); any other path
  // is opened as it is.
  std::map<std::string, std::string> opened_names;
  int opened_name(const char* path, char* name, size_t room) override {
    const auto found = opened_names.find(path);
    if (found == opened_names.end()) {
      return Platform::opened_name(path, name, room);
    }
    return Platform::opened_name(found->second.c_str(), name, room);
  }

  // Those of Shift_JIS, as on Linux; an MS-DOS may give others, or none.
  platform::LeadBytes lead_bytes = platform::SHIFT_JIS_LEAD_BYTES;
  platform::LeadBytes path_lead_bytes() const override { return lead_bytes; }

  platform::OptionSpellings spellings = {true, false};
  platform::OptionSpellings option_spellings() const override {
    return spellings;
  }

  // Fault injection.
  uint64_t fail_at = 0;  // 0: nothing fails
  FailureKind failure = FailureKind::error;
  // When not 0, a read cut short moves this many bytes rather than half:
  // fewer than a record asks for, as a network file system may.
  size_t short_read_size = 0;
  uint64_t operation_count = 0;
  std::vector<std::string> operations;  // "open_file PATH", ...
  // Names of operations that move bytes, for which a short count differs
  // from an error.
  static bool moves_bytes(const std::string& operation);

  // An interrupt (Control-C, a closed terminal) noted as operation
  // `interrupt_at` is made (0: none). The operation goes ahead, except a
  // lock, whose wait it cuts: that call fails, unless
  // `interrupted_lock_taken` says the lock was free and taken at once.
  // `ended_interrupted` tells that the run ended the process as
  // interrupted.
  uint64_t interrupt_at = 0;
  bool interrupted_lock_taken = false;
  // An interrupt noted as a text begins to go to standard error.
  bool interrupt_at_error_output = false;
  // The operations made before the first text went to standard error
  // (NO_ERROR_OUTPUT: none went there).
  static constexpr uint64_t NO_ERROR_OUTPUT = UINT64_MAX;
  uint64_t operations_before_error_output = NO_ERROR_OUTPUT;
  bool interrupt_noted = false;
  bool ended_interrupted = false;

  // Captured standard streams.
  std::string standard_output;
  std::string standard_error;
  std::vector<StreamWrite> stream_writes;
  std::vector<MarkedPath> marked_paths;
  int open_handle_count() const;

  // Platform.
  int access_path(const char* path, platform::AccessMode mode) override;
  int look_at_name(const char* path, platform::FileFacts* facts) override;
  int look_at_file(platform::FileHandle file,
                   platform::FileFacts* facts) override;
  int open_file(const char* path, platform::OpenMode mode,
                platform::FileHandle* file) override;
  int open_locked_file(const char* path, platform::FileHandle* file) override;
  int create_backup_file(const char* path, const char* partial_path,
                         platform::FileHandle source,
                         platform::FileHandle* file) override;
  int recorded_backup_file(platform::FileHandle file, uint64_t* length,
                           platform::FileTime* time) override;
  int commit_backup_file(platform::FileHandle file, const char* path) override;
  void discard_backup_file(platform::FileHandle file) override;
  int seek_file(platform::FileHandle file, uint64_t offset) override;
  int64_t read_file(platform::FileHandle file, void* buffer,
                    size_t size) override;
  int64_t write_file(platform::FileHandle file, const void* buffer,
                     size_t size) override;
  platform::CopyResult copy_file_data(platform::FileHandle source,
                         platform::FileHandle destination,
                         size_t size) override;
  int sync_file(platform::FileHandle file) override;
  int close_file(platform::FileHandle file) override;
  int file_length(platform::FileHandle file, uint64_t* length) override;
  int free_bytes_beside(const char* path, platform::FileHandle beside,
                        uint64_t* bytes) override;
  int get_file_time(platform::FileHandle file,
                    platform::FileTime* time) override;
  int set_file_time(platform::FileHandle file,
                    platform::FileTime time) override;
  void write_output(platform::OutputStream stream,
                    const platform::OutputText& text) override;
  void flush_output() override {}
  void end_interrupted() override { ended_interrupted = true; }

  // The folder that holds `path`, opened as a POSIX system opens it to
  // sync its names, and the sync, each counted as an operation: what the
  // backup file's calls do inside, for a test that plays them itself.
  int open_folder_of(const char* path, platform::FileHandle* directory);
  int sync_open_folder(platform::FileHandle directory);

 protected:
  bool interrupt_arrived() override { return interrupt_noted; }

 private:
  struct OpenFile {
    std::shared_ptr<Node> node;
    std::string path;
    uint64_t position = 0;
    bool readable = false;
    bool writable = false;
    bool open = false;
    bool lock = false;  // holds the run's lock on the file
    const Node* source = nullptr;  // for a backup file: the dictionary's
    bool unnamed = false;  // a backup file with no name yet; `path` is the
                           // partial backup's, at which it is linked in
    bool committed = false;  // a backup file put in place
    std::string folder;      // a backup file's, whose names it syncs
    std::weak_ptr<Node> put_in_place;  // which, as long as a name has it
  };

  // Counts the operation; true when this one is to fail.
  bool fails(const char* operation, const std::string& detail = "");
  bool short_count() const { return failure == FailureKind::short_count; }
  // The operation just counted is a lock whose wait an interrupt cut.
  bool wait_cut() const {
    return operation_count == interrupt_at && !interrupted_lock_taken;
  }
  // Stores up to `size` bytes at the handle's position, as far as the drive
  // has room; `failing` halves the count. Returns the count, or -1 when
  // nothing could be stored.
  int64_t store_bytes(OpenFile* open, const unsigned char* bytes, size_t size,
                      bool failing);
  OpenFile* handle(platform::FileHandle file);
  bool is_locked(const Node* node) const;
  // Ends the test when the run is about to change `node` without its lock,
  // or to lock it a second time.
  void check_may_change(const Node* node, const std::string& path) const;
  void check_not_locked(const Node* node, const std::string& path) const;
  // Takes the name `path` away, as a removal that a power cut may undo
  // until its folder is synced.
  void remove_name(const std::string& path);
  // The file `path` stands for on the disk (nullptr: none).
  std::shared_ptr<Node> durable_entry(const std::string& path) const;
  // The folder of `path`, looked at as an open of it: -1 when it is no
  // folder. Counted as open_folder.
  int look_at_folder_of(const char* path);
  // Makes the names in `folder` durable. Counted as sync_folder.
  int sync_folder(const std::string& folder);
  // Whether the file at `path`, if any, may be opened to be taken away or
  // replaced: a regular file, not the dictionary itself.
  bool may_touch(const std::string& path, const Node* source) const;
  // The names `node` has in the tree.
  uint64_t links_of(const Node* node) const;
  platform::FileHandle new_handle(std::shared_ptr<Node> node,
                                  const std::string& path, bool readable,
                                  bool writable);

  std::map<std::string, std::shared_ptr<Node>> tree_;
  // What each name stood for when its folder was last synced.
  std::map<std::string, std::shared_ptr<Node>> durable_names_;
  std::vector<OpenFile> handles_;
  std::map<intptr_t, std::shared_ptr<Node>> standard_streams_;  // by value
  int64_t clock_ = 2000000000;  // the time a write stamps on a file
};

}  // namespace fake
