// The backup beside the dictionary: NAME.BAK, with the same bytes and the
// same last-write time, made durable before the dictionary is changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/system_limits.h"
#include "text/outcome.h"
#include "text/target_path.h"

// One buffer moves whatever the system does not copy by itself; its size
// is a matter of speed only.
constexpr size_t COPY_CHUNK = platform::COPY_CHUNK_SIZE;

// Bytes the system is asked to copy by itself at a time.
constexpr size_t SYSTEM_COPY_CHUNK = size_t{1} << 30;

// 0, or -1 when the file cannot be opened or measured.
int file_length_of(platform::Platform& platform, const char* path,
                   uint64_t* length);
int free_bytes_on_drive_of(platform::Platform& platform, const char* path,
                           uint64_t* bytes);

// Passes when the drive has room for a second copy of the dictionary. The
// space an old backup holds is not counted: it is freed only as the copy
// replaces it.
Outcome test_free_space(platform::Platform& platform, const TargetPath& path);

// The backup as a run holds it while it makes it.
struct BackupFile {
  // The lock on the backup, taken before anything in it changes and held
  // until the run ends (NO_FILE where the system needs none).
  platform::FileHandle lock = platform::NO_FILE;
  // The run has created the backup or emptied an old one: unless it ends
  // whole, it is removed, so that nothing is left that looks like a backup.
  bool changed = false;
};

// Copies the bytes of `source` to the backup `destination`, then gives it
// the last-write time of `source` on the same handle, and makes both
// durable with one sync. 0, or 1 when a byte or the time could not be
// moved or made durable.
int copy_to_backup(platform::Platform& platform, const char* source,
                   const char* destination, BackupFile* backup);

// 0, or -1 when the backup could not be made whole and durable before an
// interrupt was noted; a backup the run changed is then removed again. On
// 0 the run holds interrupts until it ends.
int make_backup(platform::Platform& platform, const TargetPath& path,
                BackupFile* backup);

// The backup stage: the free-space test, then the backup; an interrupt
// noted before the backup is whole stops it (Message::interrupted).
// `backup_lock` receives the lock on the backup, which the run holds until
// it ends.
Outcome back_up_dictionary(platform::Platform& platform, const TargetPath& path,
                           platform::FileHandle* backup_lock);
