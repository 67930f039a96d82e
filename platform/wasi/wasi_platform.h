// The platform over WASI, for kanawarp.wasm: the module the web page runs
// on a dropped dictionary, and the tests run under Node.js. Its files are
// those of the folders the host opens for it beforehand (preopened), and
// it asks no more of WASI than those folders' files need.
//
// What WASI cannot do, and what the run does instead:
// - No locks. WASI has no call for one, so nothing keeps a second run or
//   another program away from the dictionary or the backup. The page runs
//   one patch at a time on its own copy of the dropped file; the module is
//   for the page and for the tests, not a command to run on a shared
//   folder.
// - No signals. An interrupt never arrives: the run always ends as if
//   there had been none. Closing the page's tab ends the module with the
//   page, and the dropped file is never the one written.
// - No free-space query. The free space is answered as unlimited, so the
//   test of it never refuses the run; a host that runs out of room fails
//   a write of the backup, and the run fails the backup with the
//   dictionary untouched, as it does on a full disk elsewhere.
// - No file made without a name. The backup is always written as
//   NAME.KW$ first and renamed in once it is whole.
// - No permission bits and no owners: WASI reports neither, so an old
//   backup the host keeps read-only is replaced like any other, unless the
//   host refuses the rename, and the backup gets the host's own mode.
// - Times as exact as the host keeps them: WASI carries nanoseconds, but
//   Node.js's WASI sets whole seconds only, so there the backup of a
//   dictionary whose time has a fraction of a second gets the whole
//   second, and the run warns that the backup has not the dictionary's
//   time. The page's own host keeps every time exactly.
// - Nothing makes a folder durable: WASI syncs files, not names, and a
//   page's folder lives in memory anyway.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "platform/platform.h"

namespace platform {

class WasiPlatform final : public Platform {
 public:
  WasiPlatform() = default;
  ~WasiPlatform() override;

  int access_path(const char* path, AccessMode mode) override;
  int look_at_name(const char* path, FileFacts* facts) override;
  int look_at_file(FileHandle file, FileFacts* facts) override;
  int open_file(const char* path, OpenMode mode, FileHandle* file) override;
  int open_locked_file(const char* path, FileHandle* file) override;
  int create_backup_file(const char* path, const char* partial_path,
                         FileHandle source, FileHandle* file) override;
  int recorded_backup_file(FileHandle file, uint64_t* length,
                           FileTime* time) override;
  int commit_backup_file(FileHandle file, const char* path) override;
  void discard_backup_file(FileHandle file) override;
  int seek_file(FileHandle file, uint64_t offset) override;
  int64_t read_file(FileHandle file, void* buffer, size_t size) override;
  int64_t write_file(FileHandle file, const void* buffer, size_t size) override;
  int sync_file(FileHandle file) override;
  int close_file(FileHandle file) override;
  int file_length(FileHandle file, uint64_t* length) override;
  int free_bytes_beside(const char* path, FileHandle beside,
                        uint64_t* bytes) override;
  int get_file_time(FileHandle file, FileTime* time) override;
  int set_file_time(FileHandle file, FileTime time) override;
  OptionSpellings option_spellings() const override {
    return NATIVE_OPTION_SPELLINGS;
  }
  void write_output(OutputStream stream, const OutputText& text) override;
  void flush_output() override;
  void end_interrupted() override;

 protected:
  bool interrupt_arrived() override { return false; }

 private:
  // The longest partial backup name kept; a longer one fails the backup.
  static constexpr size_t PARTIAL_PATH_CAPACITY = 4096;
  // How this platform holds the backup file (its states:
  // platform/platform.h, at create_backup_file). WASI renames names, not handles, so the partial name is kept.
  struct BackupFile {
    FileHandle file = NO_FILE;
    bool open = false;
    bool committed = false;  // renamed to the backup's name
    char partial_path[PARTIAL_PATH_CAPACITY] = {};
    struct stat source = {};  // the dictionary, which no backup may be
    struct stat own = {};     // the backup file itself
  };

  // Writes the UTF-8 of `size` bytes, Shift_JIS unless `utf8`, to the
  // stream's descriptor.
  void convert(int descriptor, const char* bytes, size_t size, bool utf8);
  void put(int descriptor, const char* bytes, size_t size);
  void send(int descriptor);

  BackupFile backup_;

  // The converted text on its way to a stream; each text goes out as it
  // comes, so the two streams keep their order and nothing is held back.
  static constexpr size_t CHUNK_SIZE = 4096;
  char chunk_[CHUNK_SIZE];  // only what is filled is read
  size_t chunk_used_ = 0;
};

}  // namespace platform
