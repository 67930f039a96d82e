#include "backup/backup.h"

#include "backup/backup_name.h"

#include <cstring>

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

// Moves the first `length` bytes of `source` to `destination`: the length
// found when the copy starts. A source that ends before it (a read of 0
// bytes there, as a kernel that loses a cluster answers) fails the copy.
bool copy_file_bytes(Platform& platform, FileHandle source,
                     FileHandle destination, uint64_t length) {
  uint64_t left = length;
  // The system copies inside itself where it can; the buffer then moves
  // what the system left. An interrupt stops the copy between two pieces.
  while (left > 0) {
    if (platform.interrupted()) return false;
    const size_t asked =
        left < SYSTEM_COPY_CHUNK ? static_cast<size_t>(left) : SYSTEM_COPY_CHUNK;
    const platform::CopyResult copied =
        platform.copy_file_data(source, destination, asked);
    if (copied.status == platform::CopyStatus::not_supported ||
        (copied.status == platform::CopyStatus::copied && copied.moved == 0)) {
      break;
    }
    if (copied.status == platform::CopyStatus::failed || copied.moved > asked) {
      return false;
    }
    left -= copied.moved;
  }
  static unsigned char buffer[COPY_CHUNK];
  while (left > 0) {
    if (platform.interrupted()) return false;
    const size_t asked =
        left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
    int64_t count = platform.read_file(source, buffer, asked);
    if (count <= 0 || static_cast<uint64_t>(count) > asked) return false;
    const size_t chunk = static_cast<size_t>(count);
    if (platform::write_whole(platform, destination, buffer, chunk) != chunk) {
      return false;
    }
    left -= chunk;
  }
  return true;
}

bool same_time(platform::FileTime a, platform::FileTime b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// Whether `name`'s extension is the one a partial backup gets, in any case:
// the partial backup would then be the dictionary itself.
bool has_partial_backup_extension(const char* name,
                                  const PathCharacters& characters) {
  const size_t extension = find_extension(name, NATIVE_PATH_SYNTAX, characters);
  if (extension == NO_EXTENSION) return false;
  const char* ext = name + extension;
  for (size_t i = 0;; ++i) {
    char a = ext[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != PARTIAL_BACKUP_EXT[i]) return false;
    if (a == '\0') return true;
  }
}

// The dictionary's name as the system opens it, which the backup's names
// are made from: on Windows "A.DIC." opens A.DIC, whose backup is A.BAK,
// and "A.KW$." is A.KW$. nullptr when the system cannot tell it.
const char* opened_dictionary_name(Platform& platform, const TargetPath& path) {
  static char name[TARGET_PATH_CAPACITY];
  return platform.opened_name(path.typed, name, sizeof name) == 0 ? name
                                                                  : nullptr;
}

// The backup's name of the dictionary opened as `opened`. -1 when it does
// not fit.
int make_backup_name_of(const char* opened, const TargetPath& path, char* name,
                        size_t capacity) {
  if (opened == nullptr) return -1;
  return make_backup_name(opened, path.characters(), BACKUP_EXT,
                          NATIVE_PATH_SYNTAX, name, capacity);
}

// The name the backup is written under until it is whole. -1 when it does
// not fit, or when it would be the dictionary's own.
int make_partial_backup_name(const char* opened, const TargetPath& path,
                             char* name, size_t capacity) {
  if (opened == nullptr ||
      has_partial_backup_extension(opened, path.characters())) {
    return -1;
  }
  return make_backup_name(opened, path.characters(), PARTIAL_BACKUP_EXT,
                          NATIVE_PATH_SYNTAX, name, capacity);
}

// The folder part of `name`, without the separator that ends it, into
// `folder`: false for a name in the current folder or in a root, which
// are folders whatever they hold.
bool folder_part(const char* name, const PathCharacters& characters,
                 char* folder, size_t capacity) {
  size_t end = final_part_start(name, NATIVE_PATH_SYNTAX, characters);
  if (end == 0) return false;
  const bool drive = NATIVE_PATH_SYNTAX == PathSyntax::dos && name[1] == ':';
  if (drive && end == 2) return false;  // "A:NAME": the drive's current one
  --end;  // the separator
  if (end == 0 || (drive && end == 2)) return false;  // "/NAME", "A:\NAME"
  if (end >= capacity) end = capacity - 1;
  std::memcpy(folder, name, end);
  folder[end] = '\0';
  return true;
}

// Whether `folder` names a folder. A symbolic link to one (a folder of the
// path reached through a link) is the folder it leads to: its entry "."
// is asked, which the system reaches through the link ("/" separates
// names on every system that has links). `folder` has `capacity` bytes.
bool is_folder(Platform& platform, char* folder, size_t capacity) {
  platform::FileFacts facts;
  if (platform.look_at_name(folder, &facts) != 0) return false;
  if (facts.kind != platform::NameKind::link) {
    return facts.kind == platform::NameKind::directory;
  }
  const size_t size = std::strlen(folder);
  if (size + 3 > capacity) return false;
  std::memcpy(folder + size, "/.", 3);
  return platform.look_at_name(folder, &facts) == 0 &&
         facts.kind == platform::NameKind::directory;
}

using Judge = NameVerdict (*)(const platform::FileFacts&,
                              const platform::FileIdentity&);

// Whether a name the backup makes or removes may be used, as `judge`
// finds what the system reports of it now. A name that cannot be looked
// at is refused.
bool may_use_name(Platform& platform, const char* name,
                  const platform::FileIdentity& dictionary, Judge judge,
                  platform::FileFacts* facts) {
  return platform.look_at_name(name, facts) == 0 &&
         judge(*facts, dictionary) != NameVerdict::refused;
}

// Whether the old backup at `name` may still be replaced, or is none.
bool old_backup_may_go(Platform& platform, const char* name,
                       const platform::FileIdentity& dictionary) {
  platform::FileFacts facts;
  return may_use_name(platform, name, dictionary, judge_old_backup, &facts);
}

// Whether a standard stream is `facts`' file: one the run would write,
// remove or replace under the stream's feet.
bool is_stream_of(const platform::FileFacts& stream,
                  const platform::FileFacts& facts) {
  return facts.kind == platform::NameKind::regular &&
         platform::same_file(stream.identity, facts.identity);
}

}  // namespace

NameVerdict judge_old_backup(const platform::FileFacts& name,
                             const platform::FileIdentity& dictionary) {
  switch (name.kind) {
    case platform::NameKind::none:
      return NameVerdict::free;
    case platform::NameKind::regular:
      break;
    case platform::NameKind::directory:
    case platform::NameKind::link:
    case platform::NameKind::other:
      return NameVerdict::refused;
  }
  if (platform::same_file(name.identity, dictionary) || name.read_only ||
      !name.writable) {
    return NameVerdict::refused;
  }
  return NameVerdict::may_go;
}

NameVerdict judge_left_over(const platform::FileFacts& name,
                            const platform::FileIdentity& dictionary) {
  const NameVerdict verdict = judge_old_backup(name, dictionary);
  if (verdict == NameVerdict::may_go && name.links != 1) {
    return NameVerdict::refused;
  }
  return verdict;
}

bool may_make_names_beside(Platform& platform, const char* dictionary_path,
                           const platform::FileIdentity& dictionary,
                           const char* backup, const char* partial,
                           const PathCharacters& characters,
                           bool* error_stream_taken) {
  *error_stream_taken = false;
  // A file system may resolve "FILE\NAME" to FILE itself: the names are
  // made only in a folder proved to be one.
  static char folder[BACKUP_NAME_CAPACITY];
  if (folder_part(backup, characters, folder, sizeof folder) &&
      !is_folder(platform, folder, sizeof folder)) {
    return false;
  }
  platform::FileFacts old_backup;
  platform::FileFacts left_over;
  if (!may_use_name(platform, backup, dictionary, judge_old_backup,
                    &old_backup) ||
      !may_use_name(platform, partial, dictionary, judge_left_over,
                    &left_over)) {
    return false;
  }
  // A stream that is one of these files would be cut, lost or patched
  // under the run: `> NAME.BAK`, `< NAME.DIC`. The dictionary is the file
  // the run holds and, where a system tells a file by its name better, the
  // one its name stands for.
  platform::FileFacts dictionary_facts;
  dictionary_facts.kind = platform::NameKind::regular;
  dictionary_facts.identity = dictionary;
  platform::FileFacts dictionary_named;
  if (platform.look_at_name(dictionary_path, &dictionary_named) != 0) {
    return false;
  }
  const FileHandle streams[] = {platform::STANDARD_INPUT,
                                platform::STANDARD_OUTPUT,
                                platform::STANDARD_ERROR};
  bool usable = true;
  for (FileHandle stream : streams) {
    platform::FileFacts facts;
    if (platform.look_at_file(stream, &facts) != 0) return false;
    if (is_stream_of(facts, dictionary_facts) ||
        is_stream_of(facts, dictionary_named) ||
        is_stream_of(facts, old_backup) || is_stream_of(facts, left_over)) {
      usable = false;
      if (stream == platform::STANDARD_ERROR) *error_stream_taken = true;
    }
  }
  return usable;
}

bool backup_stands_in_place(Platform& platform, const char* backup,
                            const BackupFacts& facts) {
  // Asked of the file system by the name, once the file is closed: what a
  // rename, or a cache behind the kernel, left there.
  platform::FileFacts standing;
  if (platform.look_at_name(backup, &standing) != 0 ||
      standing.kind != platform::NameKind::regular ||
      standing.length != facts.length) {
    return false;
  }
  // Where the system cannot tell which file it is, the length is all.
  return !standing.identity.known || !facts.written.known ||
         platform::same_file(standing.identity, facts.written);
}

int file_length_of(Platform& platform, const char* path, uint64_t* length) {
  return query_open_file(platform, path, [&](FileHandle file) {
    return platform.file_length(file, length);
  });
}

Outcome test_free_space(Platform& platform, const TargetPath& path,
                        FileHandle dictionary) {
  static char backup_name[BACKUP_NAME_CAPACITY];
  uint64_t length = 0;
  uint64_t free_bytes = 0;
  const char* opened = opened_dictionary_name(platform, path);
  if (make_backup_name_of(opened, path, backup_name, sizeof backup_name) != 0 ||
      platform.file_length(dictionary, &length) != 0 ||
      platform.free_bytes_beside(backup_name, dictionary, &free_bytes) != 0) {
    return fail_with(Message::backup_failed);
  }
  // What a run that was cut off left under the partial backup's name is
  // taken away before the copy, so its room is the copy's; counted as
  // free, it cannot keep every later run from taking it away.
  static char partial_name[BACKUP_NAME_CAPACITY];
  uint64_t left_over = 0;
  if (make_partial_backup_name(opened, path, partial_name,
                               sizeof partial_name) != 0 ||
      file_length_of(platform, partial_name, &left_over) != 0) {
    left_over = 0;
  }
  // Compared in 64 bits, so that a drive of more than 2 GiB is not full.
  if (free_bytes < length && length - free_bytes > left_over) {
    return fail_with(Message::no_free_space);
  }
  return Outcome{};
}

int copy_to_backup(Platform& platform, FileHandle from,
                   const char* destination, const char* partial,
                   FileHandle* file, const BackupNames* names,
                   BackupFacts* facts, uint64_t least_length) {
  // The copy starts at the first byte, wherever identification left the
  // handle.
  uint64_t length = 0;
  platform::FileTime time;
  platform::FileFacts dictionary;
  platform::FileFacts written;
  bool error_stream_taken = false;
  if (platform.seek_file(from, 0) != 0 ||
      platform.file_length(from, &length) != 0 ||
      platform.get_file_time(from, &time) != 0 ||
      platform.look_at_file(from, &dictionary) != 0 ||
      length < least_length) {
    return -1;
  }
  if (names != nullptr &&
      !may_make_names_beside(platform, names->dictionary, dictionary.identity,
                             destination, partial, names->characters,
                             &error_stream_taken)) {
    return error_stream_taken ? ERROR_STREAM_IS_THE_RUNS : -1;
  }
  // An interrupt noted so far stops the run before the backup file is made,
  // and so before a left-over is taken away for it.
  if (platform.interrupted() ||
      platform.create_backup_file(destination, partial, from, file) != 0 ||
      platform.look_at_file(*file, &written) != 0) {
    return -1;
  }
  if (facts != nullptr) {
    facts->length = length;
    facts->written = written.identity;
    facts->dictionary = dictionary.identity;
  }
  // The time is set on the handle that wrote the bytes, after the last of
  // them: a write after it would stamp the file anew. One sync makes the
  // bytes and the time durable together. What the file system then holds
  // is asked again: a kernel may answer every write in full and still
  // record a shorter file, and a file system may drop the time. A backup
  // with every byte and another time still brings the dictionary back;
  // one with fewer bytes brings back nothing.
  uint64_t recorded_length = 0;
  platform::FileTime recorded_time;
  const bool copied =
      copy_file_bytes(platform, from, *file, length) &&
      platform.set_file_time(*file, time) == 0 &&
      platform.sync_file(*file) == 0 &&
      platform.recorded_backup_file(*file, &recorded_length,
                                    &recorded_time) == 0 &&
      recorded_length == length;
  if (!copied) return -1;
  return same_time(recorded_time, time) ? 0 : BACKUP_TIME_NOT_KEPT;
}

int make_backup(Platform& platform, const TargetPath& path,
                FileHandle dictionary, bool* time_kept,
                uint64_t least_length) {
  static char backup_name[BACKUP_NAME_CAPACITY];
  static char partial_name[BACKUP_NAME_CAPACITY];
  const char* opened = opened_dictionary_name(platform, path);
  if (make_backup_name_of(opened, path, backup_name, sizeof backup_name) != 0 ||
      make_partial_backup_name(opened, path, partial_name,
                               sizeof partial_name) != 0) {
    return -1;
  }
  // The old backup is replaced only by a whole one, and an interrupt noted
  // before that keeps it.
  FileHandle file = NO_FILE;
  BackupFacts facts;
  const BackupNames names{opened, path.characters()};
  const int copied =
      copy_to_backup(platform, dictionary, backup_name, partial_name, &file,
                     &names, &facts, least_length);
  // The old backup is judged again from a fresh look just before it is
  // replaced: another program may have put something else there since.
  const bool whole = (copied == 0 || copied == BACKUP_TIME_NOT_KEPT) &&
                     old_backup_may_go(platform, backup_name,
                                       facts.dictionary) &&
                     !platform.interrupted();
  const bool in_place =
      whole && platform.commit_backup_file(file, backup_name) == 0;
  if (!in_place && file != NO_FILE) {
    // Its name says it is no backup, and the next run would take it away;
    // it goes now. The run has failed already, so a failure here has
    // nothing to add.
    platform.discard_backup_file(file);
  }
  // A new backup is the way back only once its name is on the disk too,
  // as the commit makes it. Once it is, the dictionary begins to change,
  // and an interrupt waits for the end of the run; one noted before stops
  // the run, and the whole backup stays.
  // What then stands under the name must be the file the run wrote,
  // whole: a rename may do nothing, or leave another file or a cut one.
  // The look comes once interrupts wait, so that the run then ends by
  // what it finds.
  const bool held = in_place && platform.hold_interrupts();
  const bool made =
      held && backup_stands_in_place(platform, backup_name, facts);
  if (held && !made) {
    // A rename that did nothing left the file under its partial name.
    platform.discard_backup_file(file);
  }
  if (made && time_kept != nullptr) *time_kept = copied == 0;
  if (copied == ERROR_STREAM_IS_THE_RUNS) return ERROR_STREAM_IS_THE_RUNS;
  return made ? 0 : -1;
}

Outcome back_up_dictionary(Platform& platform, const TargetPath& path,
                           FileHandle dictionary, bool* time_kept,
                           uint64_t least_length) {
  // An interrupt noted so far stops the run before anything is written.
  if (platform.interrupted()) return fail_with(Message::interrupted);
  Outcome outcome = test_free_space(platform, path, dictionary);
  if (!outcome.passed()) return outcome;
  const int made =
      make_backup(platform, path, dictionary, time_kept, least_length);
  if (made != 0) {
    if (platform.interrupted()) return fail_with(Message::interrupted);
    Outcome failed = fail_with(Message::backup_failed);
    failed.unsaid = made == ERROR_STREAM_IS_THE_RUNS;
    return failed;
  }
  return Outcome{};
}
