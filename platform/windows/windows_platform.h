// The platform over Win32 calls, for Windows (and Wine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

class WindowsPlatform : public Platform {
 public:
  WindowsPlatform();

  // The arguments, which Windows hands over in UTF-16, held in UTF-8 as
  // long as the platform lives, so that any name reaches the program
  // whatever the ANSI code page; a null pointer after the last.
  const char* const* arguments(int argc, wchar_t** argv);

  int access_path(const char* path, AccessMode mode) override;
  int opened_name(const char* path, char* name, size_t capacity) override;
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
  // Nothing is held back: each text is written as it is handed over.
  void flush_output() override {}
  void end_interrupted() override;

 protected:
  bool interrupt_arrived() override;

 private:
  // A standard stream: a console gets the texts as characters, anything
  // else (a file, a pipe) gets the Shift_JIS bytes.
  struct StandardStream {
    void* handle = nullptr;
    bool is_console = false;
  };

  // A console gets the characters, anything else the Shift_JIS bytes.
  void write_text(const StandardStream& stream, const OutputText& text);

  // How this platform holds the backup file (its states:
  // platform/platform.h, at create_backup_file). The handle that wrote it is closed before its length and time
  // are asked; the hold keeps the run's lock on it until the end, so that
  // no other run takes it for a left-over meanwhile.
  struct BackupFile {
    FileHandle given = NO_FILE;  // as the caller knows the file
    void* writing = nullptr;     // until closed
    void* hold = nullptr;
    bool committed = false;  // in place, held until the run ends
    std::string partial_path;
    // The dictionary's file, which the backup's name must never become.
    uint32_t source_volume = 0;
    uint32_t source_index_high = 0;
    uint32_t source_index_low = 0;
  };

  // Closes the handle the copy wrote, once: a close that fails may have
  // lost the last bytes. False then.
  static bool close_writing(BackupFile* backup);

  BackupFile* backup_file(FileHandle file);
  void close_backup_file();

  BackupFile backup_;

  // The dictionary's own handle, as open_locked_file gave it, and the one
  // that holds its lock until that is closed.
  void* dictionary_ = nullptr;
  void* dictionary_lock_ = nullptr;

  StandardStream output_;
  StandardStream error_;

  std::vector<std::string> arguments_;
  std::vector<const char*> argument_pointers_;
};

}  // namespace platform
