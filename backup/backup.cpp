#include "backup/backup.h"

#include "backup/backup_name.h"

namespace {

using platform::FileHandle;
using platform::NO_FILE;
using platform::OpenMode;
using platform::Platform;

// Opens the file read-only just long enough to ask `query` about it.
template <typename Query>
int query_open_file(Platform& platform, const char* path, Query query) {
  FileHandle file = NO_FILE;
  if (platform.open_file(path, OpenMode::read, &file) != 0) return -1;
  int result = query(file);
  // Nothing was written, so a failed close changes no answer.
  (void)platform.close_file(file);
  return result == 0 ? 0 : -1;
}

// Moves every byte of `source` to `destination`.
bool copy_file_bytes(Platform& platform, FileHandle source,
                     FileHandle destination) {
  // The system copies inside itself where it can; the buffer then only
  // finds the end of the source, or moves what the system left. An
  // interrupt stops the copy between two pieces.
  for (;;) {
    if (platform.interrupted()) return false;
    int64_t count =
        platform.copy_file_data(source, destination, SYSTEM_COPY_CHUNK);
    if (count == 0 || count == platform::COPY_NOT_SUPPORTED) break;
    if (count < 0) return false;
  }
  static unsigned char buffer[COPY_CHUNK];
  for (;;) {
    if (platform.interrupted()) return false;
    int64_t count = platform.read_file(source, buffer, sizeof buffer);
    if (count < 0) return false;
    if (count == 0) break;
    const size_t chunk = static_cast<size_t>(count);
    if (platform::write_whole(platform, destination, buffer, chunk) != chunk) {
      return false;
    }
  }
  return true;
}

// Gives `destination` the last-write time of `source`, on the handle the
// copy wrote and after its last byte: a write after it would stamp the
// file anew.
bool copy_file_time(Platform& platform, FileHandle source,
                    FileHandle destination) {
  platform::FileTime time;
  return platform.get_file_time(source, &time) == 0 &&
         platform.set_file_time(destination, time) == 0;
}

}  // namespace

int file_length_of(Platform& platform, const char* path, uint64_t* length) {
  return query_open_file(platform, path, [&](FileHandle file) {
    return platform.file_length(file, length);
  });
}

int free_bytes_on_drive_of(Platform& platform, const char* path,
                           uint64_t* bytes) {
  return query_open_file(platform, path, [&](FileHandle file) {
    return platform.free_bytes_on_drive(file, bytes);
  });
}

Outcome test_free_space(Platform& platform, const TargetPath& path) {
  uint64_t length = 0;
  uint64_t free_bytes = 0;
  if (file_length_of(platform, path.typed, &length) != 0 ||
      free_bytes_on_drive_of(platform, path.typed, &free_bytes) != 0) {
    return fail_with(Message::backup_failed);
  }
  // Compared in 64 bits, so that a drive of more than 2 GiB is not full.
  if (free_bytes < length) return fail_with(Message::no_free_space);
  return Outcome{};
}

int copy_to_backup(Platform& platform, const char* source,
                   const char* destination, BackupFile* backup) {
  FileHandle from = NO_FILE;
  if (platform.open_file(source, OpenMode::read, &from) != 0) return 1;
  FileHandle to = NO_FILE;
  if (platform.create_backup_file(destination, from, &to, &backup->lock) != 0) {
    (void)platform.close_file(from);
    return 1;
  }
  backup->changed = true;
  // One sync makes the bytes and the time durable together.
  bool copied = copy_file_bytes(platform, from, to) &&
                copy_file_time(platform, from, to) &&
                platform.sync_file(to) == 0;
  // Both closes are made whatever happened before, so no handle is left.
  bool to_closed = platform.close_file(to) == 0;
  bool from_closed = platform.close_file(from) == 0;
  return copied && to_closed && from_closed ? 0 : 1;
}

int make_backup(Platform& platform, const TargetPath& path,
                BackupFile* backup) {
  static char backup_name[BACKUP_NAME_CAPACITY];
  if (make_backup_name(path.typed, path.encoding, BACKUP_EXT,
                       NATIVE_PATH_SYNTAX, backup_name,
                       sizeof backup_name) != 0) {
    return -1;
  }
  const char* dictionary = path.typed;
  // The folder is taken first: one that cannot be opened, so that the
  // backup's name (or its removal) can be made durable, refuses the backup
  // before anything changes.
  FileHandle folder = NO_FILE;
  if (platform.open_directory_of(backup_name, &folder) != 0) return -1;
  // A new backup is the way back only once its name is on the disk too.
  // Once it is, the dictionary begins to change, and an interrupt waits
  // for the end of the run; one noted before gives the backup up.
  const bool made =
      copy_to_backup(platform, dictionary, backup_name, backup) == 0 &&
      platform.sync_directory(folder) == 0 && platform.hold_interrupts();
  if (!made && backup->changed) {
    // Empty, cut short or with the wrong time, it would pass for the way
    // back and lose the dictionary to whoever restored it. The run has
    // failed already, so a failure here has nothing to add.
    (void)platform.remove_file(backup_name);
    (void)platform.sync_directory(folder);
  }
  // Opened for reading only: its close loses nothing.
  if (folder != NO_FILE) (void)platform.close_file(folder);
  return made ? 0 : -1;
}

Outcome back_up_dictionary(Platform& platform, const TargetPath& path,
                           FileHandle* backup_lock) {
  // An interrupt noted so far stops the run before an old backup is
  // emptied.
  if (platform.interrupted()) return fail_with(Message::interrupted);
  Outcome outcome = test_free_space(platform, path);
  if (!outcome.passed()) return outcome;
  BackupFile backup;
  const int made = make_backup(platform, path, &backup);
  *backup_lock = backup.lock;
  if (made != 0) {
    return fail_with(platform.interrupted() ? Message::interrupted
                                            : Message::backup_failed);
  }
  return Outcome{};
}
