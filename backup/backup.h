// The backup beside the dictionary: NAME.BAK, with the same bytes and the
// same last-write time, made durable before the dictionary is changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/system.h"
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

// Passes when the backup's folder has room for a second copy of the
// dictionary. The space an old backup holds is not counted: it is freed
// only once the copy replaces it. The space a partial backup left by a run
// that was cut off holds is: it is freed before the copy.
Outcome test_free_space(platform::Platform& platform, const TargetPath& path,
                        platform::FileHandle dictionary);

// What copy_to_backup answers for a copy whose bytes are whole and
// durable, but whose last-write time the file system did not keep (DOSBox's
// drives, some FUSE file systems): it still serves as the backup.
constexpr int BACKUP_TIME_NOT_KEPT = 2;

// What copy_to_backup and make_backup answer when standard error is one of
// the files the run would change: refused, and its message would land in
// that file.
constexpr int ERROR_STREAM_IS_THE_RUNS = 3;

// What the backup must be once it stands under its name: the file the run
// wrote, with the dictionary's length.
struct BackupFacts {
  uint64_t length = 0;
  platform::FileIdentity written;
  // The dictionary's, against which the old backup is judged again just
  // before it is replaced.
  platform::FileIdentity dictionary;
};

// The dictionary's name as the system opens it, and how its characters
// read, for the look at the names beside it.
struct BackupNames {
  const char* dictionary;
  PathCharacters characters;
};

// What the backup may do with a name beside the dictionary, judged from
// what the system reports of it: nothing is there (the name is free); a
// file is there that may go (replaced as the old backup, or taken away as
// what a run that was cut off left); or something is there that must stay
// as it is, which refuses the backup before anything changes.
enum class NameVerdict { free, may_go, refused };

// An old NAME.BAK may be replaced when it is a regular file, not the
// dictionary under another name, not read-only (kept as DOS keeps a
// read-only file, even from root) and writable by this run (another
// user's file in a folder anyone may write is not this run's to replace).
// A link of any kind, a folder or a device is never followed or replaced.
NameVerdict judge_old_backup(const platform::FileFacts& name,
                             const platform::FileIdentity& dictionary);

// A left-over NAME.KW$ may be taken away under the old backup's rule, and
// only while it has no other name: a file with a second name is some
// other program's, not what a run left.
NameVerdict judge_left_over(const platform::FileFacts& name,
                            const platform::FileIdentity& dictionary);

// Whether the backup may make and remove its names beside the dictionary:
// their folder is a folder, neither name is refused (judge_old_backup,
// judge_left_over), and no standard stream is the dictionary, the old
// backup or a partial backup.
// `error_stream_taken` tells whether standard error was one of them.
bool may_make_names_beside(platform::Platform& platform,
                           const char* dictionary_path,
                           const platform::FileIdentity& dictionary,
                           const char* backup, const char* partial,
                           const PathCharacters& characters,
                           bool* error_stream_taken);

// Whether `backup`, looked at by its name after it was put in place, is the
// file the run wrote, whole.
bool backup_stands_in_place(platform::Platform& platform, const char* backup,
                            const BackupFacts& facts);

// Copies the bytes of the open dictionary `source` to a new backup file
// for `destination`, from its first byte and exactly as many as it holds
// when the copy starts, gives it the last-write time of `source`, makes
// both durable with one sync, and reads back the length and time the file
// system recorded for it. `file` receives the backup file, unless none
// could be made. 0; BACKUP_TIME_NOT_KEPT when the time read back is not
// the dictionary's; or -1 when a byte could not be moved, the time set,
// both made durable, or the dictionary's length read back. With `names`,
// the names beside the dictionary must first pass may_make_names_beside
// (ERROR_STREAM_IS_THE_RUNS where standard error was what failed it);
// `facts` receives what the backup must be once in place. A source
// shorter than `least_length` is not copied (-1): another program has cut
// it since the run looked at it, and its copy would replace a good old
// backup with a cut one.
int copy_to_backup(platform::Platform& platform, platform::FileHandle source,
                   const char* destination, const char* partial,
                   platform::FileHandle* file,
                   const BackupNames* names = nullptr,
                   BackupFacts* facts = nullptr, uint64_t least_length = 0);

// 0, or -1 when the backup could not be made whole, durable and put in
// place as NAME.BAK before an interrupt was noted. Until it is in place an
// old NAME.BAK stays as it was, and a backup file given up on is removed.
// On 0 the run holds interrupts until it ends, and `time_kept`, when
// given, tells whether the backup has the dictionary's last-write time.
// ERROR_STREAM_IS_THE_RUNS when standard error is one of the run's files.
// `least_length` as for copy_to_backup.
int make_backup(platform::Platform& platform, const TargetPath& path,
                platform::FileHandle dictionary, bool* time_kept = nullptr,
                uint64_t least_length = 0);

// The backup stage, from the run's handle of the dictionary: the
// free-space test, then the backup; an interrupt noted before the backup
// is in place stops it (Message::interrupted). When it passes,
// `time_kept`, when given, tells whether the backup has the dictionary's
// last-write time. A dictionary found shorter than `least_length` (the
// bytes its identification read) fails the backup.
Outcome back_up_dictionary(platform::Platform& platform,
                           const TargetPath& path,
                           platform::FileHandle dictionary,
                           bool* time_kept = nullptr,
                           uint64_t least_length = 0);
