// The platform over POSIX calls, for Linux and macOS.
#pragma once

#include <iconv.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace platform {

class PosixPlatform final : public Platform {
 public:
  PosixPlatform();
  ~PosixPlatform() override;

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
  void write_output(OutputStream stream, const OutputText& text) override;
  // Nothing is held back: each text is written as it is handed over.
  void flush_output() override {}
  void end_interrupted() override;

 protected:
  bool interrupt_arrived() override;

 private:
  // How this platform holds the backup file: its descriptors and its
  // partial name (its states: platform/platform.h, at create_backup_file).
  struct BackupFile {
    int writer = -1;  // the descriptor the copy writes; closed before commit
    // The same open file, kept for its lock once the writer is closed, so
    // that the close's answer comes before the file is put in place.
    int holder = -1;
    bool unnamed = false;        // made with no name (O_TMPFILE)
    bool named_partial = false;  // the partial name is the file's own now
    bool committed = false;      // put in place as the backup
    std::string partial_path;
    struct stat source = {};  // the dictionary, which no backup may be
    int folder = -1;  // the folder of the backup, whose names are synced
  };

  // The work of create_backup_file, which closes what a failure here
  // leaves open. 0 or -1.
  int make_backup_file(const char* path, const char* partial_path,
                       FileHandle source, FileHandle* file);
  // Links the unnamed backup file in at its partial name. 0 or -1.
  int link_unnamed_backup();
  // Removes the backup file's own name while it is still its own, syncs
  // the folder when `sync_folder`, and forgets it.
  void give_up_backup_file(FileHandle file, bool sync_folder);
  // Closes what is open of the backup file and forgets it.
  void forget_backup_file();

  // One direction of iconv, opened when it is first needed (the texts'
  // own at the start, which decides whether they are converted at all).
  struct Converter {
    std::string to;
    const char* from;
    bool from_utf8;
    iconv_t descriptor = reinterpret_cast<iconv_t>(-1);
    bool tried = false;
  };

  // Chooses the codeset both streams take, from the locale of LC_CTYPE.
  void choose_stream_codeset();
  // Points `bytes` and `size` at what the streams are sent for `text`: the
  // text itself, or its conversion in converted_.
  void encode(const OutputText& text, const char** bytes, size_t* size);
  // Appends the conversion of `size` bytes to converted_: a character that
  // does not convert becomes "?", and without iconv the bytes stay as
  // they are.
  void append_converted(Converter& converter, const char* bytes, size_t size);
  // Appends what the converter holds back at the end of a piece: a
  // character that a combining mark may follow (か, ト in EUC-JISX0213)
  // waits there for the next one, and the next piece's reset would drop
  // it.
  void append_held_back(Converter& converter);
  // Opens the converter now, unless it was tried before; false without it.
  static bool open_converter(Converter& converter);

  // The codeset both streams take: the program's own Shift_JIS bytes (in
  // the C locale, a Shift_JIS one, or one whose codeset cannot hold the
  // texts), UTF-8, or another that iconv converts the texts into.
  enum class StreamCodeset { shift_jis, utf8, other };

  StreamCodeset codeset_ = StreamCodeset::shift_jis;
  // The texts, and a name in Shift_JIS, into the locale's codeset.
  Converter from_shift_jis_{"", "CP932", false};
  // A name in UTF-8, into the locale's codeset or into Shift_JIS.
  Converter from_utf8_{"CP932", "UTF-8", true};
  std::string converted_;

  BackupFile backup_;
};

}  // namespace platform
