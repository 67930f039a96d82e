// The platform over MS-DOS services (INT 21h), for KANAWARP.COM.
#pragma once

#include <cstddef>

#include "platform/dos/dos_calls.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace platform {

class DosPlatform final : public Platform {
 public:
  DosPlatform();
  ~DosPlatform() override;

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
  CopyResult copy_file_data(FileHandle source, FileHandle destination,
                         size_t size) override;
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
  LeadBytes path_lead_bytes() const override { return lead_bytes_; }
  void write_output(OutputStream stream, const OutputText& text) override;
  void flush_output() override;
  void end_interrupted() override;

 protected:
  bool interrupt_arrived() override;

 private:
  // The canonical name of a file the program has open, so that an old
  // backup can be told from the dictionary under another name. The run
  // has at most two files open at a time.
  struct OpenFileName {
    FileHandle file = NO_FILE;
    bool known = false;
    char name[dos::CANONICAL_NAME_SIZE] = {};
  };
  static constexpr size_t OPEN_FILE_NAMES = 3;

  void remember_name(FileHandle file, const char* path);
  void forget_name(FileHandle file);
  const OpenFileName* name_of(FileHandle file) const;
  // True unless `path` is known to name another file than `source`.
  static bool may_be_file(const OpenFileName* source, const char* path);
  // Puts back, or takes away, what a commit that a power cut stopped left
  // at `aside`: the old backup, which goes back to `path` where no backup
  // took that name since, and goes where the new one did. 0, or -1 when
  // what is there may not be touched or the call fails.
  static int settle_aside_backup(const OpenFileName* source, const char* path,
                                 const char* aside);

  OpenFileName names_[OPEN_FILE_NAMES];

  // Those of DOS's table, asked once at the start.
  LeadBytes lead_bytes_;

  // How this platform holds the backup file (its states:
  // platform/platform.h, at create_backup_file): the name it is written
  // under, and the source's name for the commit's check.
  // Once recorded_backup_file has closed it, its handle is a number DOS
  // may give again; the platform still knows it by that number.
  struct BackupFileName {
    FileHandle file = NO_FILE;
    bool open = false;
    char partial_path[dos::CANONICAL_NAME_SIZE] = {};
    // Where the commit puts an old backup aside until the new one has
    // taken its name.
    char aside_path[dos::CANONICAL_NAME_SIZE] = {};
    OpenFileName source;
  };
  BackupFileName backup_;
  // The backup file `file` stands for, or nullptr.
  BackupFileName* backup_of(FileHandle file);

  // The copy of the backup goes through a buffer outside the program's
  // segment, as large as DOS gives up to 64 KiB, taken at the first copy
  // to `destination`, whose drive's cluster sets the pieces. Where DOS has
  // less to give than the program's own buffer holds, that serves instead.
  bool take_copy_buffer(uint16_t destination);
  bool copy_buffer_asked_ = false;
  uint16_t copy_segment_ = 0;
  uint16_t copy_chunk_ = 0;  // bytes per call; 0 for no buffer
  // The cluster of the drive free_bytes_beside last asked about
  // (numbered from 1 for A:; 0 for none).
  uint8_t space_drive_ = 0;
  uint32_t space_cluster_bytes_ = 0;

  // Standard output to a file is gathered here, its line feeds already
  // turned into CR LF, so that a file gets a DOS call for each kilobyte and
  // not for each line (the walk's room is a line); to a device (the
  // console) it goes out at once.
  static constexpr size_t OUTPUT_BUFFER_SIZE = 1024;
  char output_buffer_[OUTPUT_BUFFER_SIZE] = {};
  size_t output_used_ = 0;
  bool output_is_device_ = true;
};

}  // namespace platform
