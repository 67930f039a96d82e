#include "platform/dos/dos_platform.h"

#include <cstring>

namespace platform {

namespace {

using dos::NO_ERROR;

constexpr uint16_t INPUT_HANDLE = 0;
constexpr uint16_t OUTPUT_HANDLE = 1;
constexpr uint16_t ERROR_HANDLE = 2;

// A file position is a signed 32-bit number on MS-DOS; DOS itself does not
// always refuse a move past it.
constexpr uint64_t SEEK_LIMIT = uint64_t{1} << 31;

// The most bytes one read or write call moves.
constexpr size_t MOST_PER_CALL = 0xFFFF;

// The program, its data and its stack: one segment of 64 KiB.
constexpr uint16_t PROGRAM_PARAGRAPHS = 0x1000;
// The copy's buffer: up to another segment.
constexpr uint16_t COPY_BUFFER_PARAGRAPHS = 0x1000;
// What the copy moves in whole units of where its drive does not tell its
// cluster, or has clusters larger than one call moves.
constexpr uint32_t SECTOR_SIZE = 512;
// No more than the program's own buffer would gain nothing.
constexpr uint32_t LEAST_COPY_BUFFER_PARAGRAPHS =
    COPY_CHUNK_SIZE / dos::PARAGRAPH_SIZE + 1;

// A handle here is DOS's, which is 16 bits.
uint16_t handle_of(FileHandle file) {
  return static_cast<uint16_t>(file.value);
}

FileHandle file_of(uint16_t handle) { return FileHandle{handle}; }

// A file on a drive, not a device (CON, NUL, PRN and the like, whose names
// DOS knows in every folder and with any extension).
bool is_disk_file(uint16_t handle) {
  uint16_t information = 0;
  return dos::device_information(handle, &information) == NO_ERROR &&
         (information & dos::IS_DEVICE) == 0;
}

bool same_text(const char* a, const char* b) {
  const size_t length = std::strlen(a);
  return length == std::strlen(b) && std::memcmp(a, b, length) == 0;
}

// What is no file to delete or put aside, whatever the backup stage found
// when it looked: a folder or the volume's label.
constexpr uint16_t NOT_A_FILE = dos::VOLUME_LABEL | dos::DIRECTORY;

// The answers of a call on a path that names nothing.
bool is_absent(dos::Error error) {
  return error == dos::FILE_NOT_FOUND || error == dos::PATH_NOT_FOUND;
}

// The drive that holds the open file `handle`, numbered from 1 for A: as
// 36h numbers it; 0 for a device or a handle DOS does not know.
uint8_t drive_of(uint16_t handle) {
  uint16_t information = 0;
  if (dos::device_information(handle, &information) != NO_ERROR ||
      (information & dos::IS_DEVICE) != 0) {
    return 0;
  }
  return static_cast<uint8_t>((information & dos::DRIVE_BITS) + 1);
}

// Used where the run has failed already and a second error adds nothing.
void close_quietly(uint16_t handle) { (void)dos::close_file(handle); }

// The name an old backup waits under while the new one takes its name:
// the partial backup's, NAME.KW$, with "#" for its last character,
// NAME.KW#, a name of the program's own as that one is. 0, or -1 when it
// does not fit.
int make_aside_name(const char* partial_path, char* aside, size_t capacity) {
  const size_t length = std::strlen(partial_path);
  if (length == 0 || length >= capacity) return -1;
  std::memcpy(aside, partial_path, length + 1);
  aside[length - 1] = '#';
  return 0;
}

// Writes all `size` bytes; a handle that cannot take them has nowhere to
// report that, so the rest is dropped.
void write_all(uint16_t handle, const char* bytes, size_t size) {
  while (size > 0) {
    uint16_t asked =
        static_cast<uint16_t>(size < MOST_PER_CALL ? size : MOST_PER_CALL);
    uint16_t count = 0;
    if (dos::write_file(handle, bytes, asked, &count) != NO_ERROR ||
        count == 0) {
      return;
    }
    bytes += count;
    size -= count;
  }
}

// Writes text to a standard handle as a text stream: every line feed goes
// out as CR LF.
void write_text(uint16_t handle, const char* bytes, size_t size) {
  char piece[256];
  size_t used = 0;
  for (size_t i = 0; i < size; ++i) {
    if (used + 2 > sizeof piece) {
      write_all(handle, piece, used);
      used = 0;
    }
    if (bytes[i] == '\n') piece[used++] = '\r';
    piece[used++] = bytes[i];
  }
  write_all(handle, piece, used);
}

// A standard handle that the parent closed would be the number DOS hands
// to the next file opened, the dictionary, and the program's own texts
// would be written into it. Each closed one is bound to NUL.
void open_closed_standard_handles() {
  for (uint16_t handle = INPUT_HANDLE; handle <= ERROR_HANDLE; ++handle) {
    uint16_t information = 0;
    if (dos::device_information(handle, &information) != dos::INVALID_HANDLE) {
      continue;
    }
    uint16_t opened = 0;
    if (dos::open_file("NUL", dos::READ_WRITE_ACCESS, &opened) == NO_ERROR &&
        opened != handle) {
      close_quietly(opened);
    }
  }
}

// Which file the open `handle` is, as far as the system file table tells:
// where its directory entry lies, which a rename in its folder keeps.
// Where the table tells nothing (an emulator's DOS keeps its files
// elsewhere; FreeDOS fills the entry but leaves the place 0, and sector 0
// is the boot sector, never a folder's), a file looked at by its name, or
// a standard stream, is told
// by what its entry holds: drive, length, date and time. Two files alike
// in all four are taken for one: a stream refused so has changed nothing.
// The program's own files are then of no known identity, so that a file
// the run wrote is judged by its length alone once in place.
enum class Looked { own_file, by_name_or_stream };

FileIdentity identity_of(uint16_t handle, Looked looked) {
  FileIdentity identity;
  dos::FileEntry entry;
  if (dos::system_file_entry(handle, &entry) == NO_ERROR &&
      entry.directory_sector != 0) {
    identity.known = true;
    identity.volume = entry.drive;
    identity.index =
        uint64_t{entry.directory_sector} << 8 | entry.directory_slot;
    return identity;
  }
  uint16_t information = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t here = 0;
  uint32_t end = 0;
  uint32_t back = 0;
  if (looked == Looked::own_file ||
      dos::device_information(handle, &information) != NO_ERROR ||
      dos::get_file_time(handle, &date, &time) != NO_ERROR ||
      dos::seek_file(handle, dos::FROM_CURRENT, 0, &here) != NO_ERROR ||
      dos::seek_file(handle, dos::FROM_END, 0, &end) != NO_ERROR ||
      dos::seek_file(handle, dos::FROM_START, here, &back) != NO_ERROR) {
    return identity;
  }
  constexpr uint64_t BY_LIKENESS = 0x100;  // apart from every drive number
  identity.known = true;
  identity.volume = BY_LIKENESS | (information & dos::DRIVE_BITS);
  identity.index = uint64_t{end} << 32 | uint32_t{date} << 16 | time;
  return identity;
}

// The facts of the open `handle`: a file on a drive, with its identity, or
// a device.
int facts_of_handle(uint16_t handle, Looked looked, FileFacts* facts) {
  uint16_t information = 0;
  const dos::Error error = dos::device_information(handle, &information);
  if (error == dos::INVALID_HANDLE) return 0;  // closed: no stream
  if (error != NO_ERROR) return -1;
  if ((information & dos::IS_DEVICE) != 0) {
    facts->kind = NameKind::other;
    return 0;
  }
  facts->kind = NameKind::regular;
  facts->identity = identity_of(handle, looked);
  return 0;
}

}  // namespace

DosPlatform::DosPlatform() {
  open_closed_standard_handles();
  // A handful of ranges at most: Shift_JIS has two.
  uint8_t ranges[16];
  dos::lead_byte_ranges(ranges, sizeof ranges);
  for (size_t i = 0; ranges[i] != 0; i += 2) {
    lead_bytes_.add_range(ranges[i], ranges[i + 1]);
  }
  uint16_t information = 0;
  output_is_device_ =
      dos::device_information(OUTPUT_HANDLE, &information) != NO_ERROR ||
      (information & dos::IS_DEVICE) != 0;
}

DosPlatform::~DosPlatform() { flush_output(); }

int DosPlatform::access_path(const char* path, AccessMode mode) {
  // The attributes answer for files and directories alike: a path whose
  // attributes cannot be read answers no to every mode, and the read-only
  // attribute answers no to writing.
  uint16_t attributes = 0;
  if (dos::get_attributes(path, &attributes) != NO_ERROR) return 1;
  if (mode == AccessMode::write && (attributes & dos::READ_ONLY) != 0) {
    return 1;
  }
  return 0;
}

int DosPlatform::look_at_name(const char* path, FileFacts* facts) {
  *facts = FileFacts{};
  // A root has no attributes to ask; TRUENAME tells one, however named.
  char canonical[dos::CANONICAL_NAME_SIZE];
  if (dos::true_name(path, canonical) == NO_ERROR && canonical[1] == ':' &&
      canonical[2] == '\\' && canonical[3] == '\0') {
    facts->kind = NameKind::directory;
    return 0;
  }
  uint16_t attributes = 0;
  const dos::Error error = dos::get_attributes(path, &attributes);
  if (is_absent(error)) return 0;
  if (error != NO_ERROR) return -1;
  if ((attributes & dos::DIRECTORY) != 0) {
    facts->kind = NameKind::directory;
    return 0;
  }
  if ((attributes & dos::VOLUME_LABEL) != 0) {
    facts->kind = NameKind::other;
    return 0;
  }
  facts->read_only = (attributes & dos::READ_ONLY) != 0;
  facts->writable = !facts->read_only;
  // The length and the identity are the open file's: DOS reads both from
  // the directory entry when the file is opened.
  uint16_t handle = 0;
  if (dos::open_file(path, dos::READ_ACCESS, &handle) != NO_ERROR) return -1;
  uint32_t end = 0;
  const bool looked =
      facts_of_handle(handle, Looked::by_name_or_stream, facts) == 0 &&
      (facts->kind != NameKind::regular ||
       dos::seek_file(handle, dos::FROM_END, 0, &end) == NO_ERROR);
  // Opened for reading only: its close loses nothing.
  close_quietly(handle);
  if (!looked) return -1;
  facts->length = end;
  return 0;
}

int DosPlatform::look_at_file(FileHandle file, FileFacts* facts) {
  *facts = FileFacts{};
  Looked looked = Looked::by_name_or_stream;
  uint16_t handle = 0;
  if (file == platform::STANDARD_INPUT) {
    handle = INPUT_HANDLE;
  } else if (file == platform::STANDARD_OUTPUT) {
    handle = OUTPUT_HANDLE;
  } else if (file == platform::STANDARD_ERROR) {
    handle = ERROR_HANDLE;
  } else {
    handle = handle_of(file);
    looked = Looked::own_file;
  }
  return facts_of_handle(handle, looked, facts);
}

int DosPlatform::open_file(const char* path, OpenMode mode, FileHandle* file) {
  const uint8_t access =
      mode == OpenMode::update ? dos::READ_WRITE_ACCESS : dos::READ_ACCESS;
  uint16_t handle = 0;
  if (dos::open_file(path, access, &handle) != NO_ERROR) return -1;
  if (!is_disk_file(handle)) {
    close_quietly(handle);
    return -1;
  }
  *file = file_of(handle);
  remember_name(file_of(handle), path);
  return 0;
}

int DosPlatform::open_locked_file(const char* path, FileHandle* file) {
  // One program runs at a time: there is nobody to keep out, and the open
  // is all.
  return open_file(path, OpenMode::update, file);
}

// The DOS calls of a backup here, from its creation to its commit, the
// copy's pieces and the backup stage's own looks at names and handles
// aside; none can go without a check or a durability step. Whether the
// old backup may be replaced and a left-over taken away is the stage's to
// judge, from look_at_name, before the file is made and again before the
// commit; what the platform still refuses on its own is to delete or put
// aside what is no file, or a name that may be the dictionary's own
// (TRUENAME, 60h: a drive made with SUBST or JOIN, where the stage may
// not tell the files apart):
// - create_backup_file: 43h on NAME.KW# (what a power cut left aside in a
//   commit is put back or taken away), 43h on NAME.KW$ and, for a file
//   there, 60h and 41h (a left-over goes), 3Ch, and 44h (a name such as
//   CON.KW$ is a device, not a file);
// - the copy: 4Ah and 48h (its buffer), 4Ah (the buffer's 64 KiB
//   boundary), 44h (the drive, whose cluster the free-space test learnt);
// - 57h/01h and 68h (the backup's time, then its bytes and time on the
//   disk before it is renamed);
// - recorded_backup_file: 3Eh, 3Dh, 42h, 57h/00h and 3Eh (the length and
//   the time as DOS recorded them, read back once the file is closed);
// - commit_backup_file: 43h on NAME.BAK and, for a file there, 60h (not
//   the dictionary), then 56h to NAME.KW# (the old backup kept until replaced),
//   56h of NAME.KW$ to NAME.BAK, 41h of NAME.KW#, and 0Dh (the new names
//   on the disk).
int DosPlatform::create_backup_file(const char* path, const char* partial_path,
                                    FileHandle source, FileHandle* file) {
  const OpenFileName* source_name = name_of(source);
  const size_t partial_length = std::strlen(partial_path);
  char aside_path[sizeof backup_.aside_path];
  if (backup_.file != NO_FILE || source_name == nullptr ||
      partial_length >= sizeof backup_.partial_path ||
      make_aside_name(partial_path, aside_path, sizeof aside_path) != 0 ||
      settle_aside_backup(source_name, path, aside_path) != 0) {
    return -1;
  }
  // One program runs at a time: a file under the partial name is always
  // what a run that was cut off left, and the stage judged it may go.
  uint16_t attributes = 0;
  const dos::Error error = dos::get_attributes(partial_path, &attributes);
  if (error == NO_ERROR) {
    if ((attributes & NOT_A_FILE) != 0 ||
        may_be_file(source_name, partial_path) ||
        dos::delete_file(partial_path) != NO_ERROR) {
      return -1;
    }
  } else if (!is_absent(error)) {
    return -1;
  }
  // A new file, with no attribute set.
  uint16_t handle = 0;
  if (dos::create_file(partial_path, 0, &handle) != NO_ERROR) return -1;
  if (!is_disk_file(handle)) {
    close_quietly(handle);
    (void)dos::delete_file(partial_path);
    return -1;
  }
  backup_.file = file_of(handle);
  backup_.open = true;
  std::memcpy(backup_.partial_path, partial_path, partial_length + 1);
  std::memcpy(backup_.aside_path, aside_path, sizeof aside_path);
  backup_.source = *source_name;
  *file = file_of(handle);
  return 0;
}

int DosPlatform::recorded_backup_file(FileHandle file, uint64_t* length,
                                      FileTime* time) {
  BackupFileName* backup = backup_of(file);
  if (backup == nullptr || !backup->open) return -1;
  // DOS writes the directory entry at the close, and only the entry tells
  // what the file holds: a kernel may answer every write in full and
  // record a shorter file. The file is opened again to read it.
  if (dos::close_file(handle_of(file)) != NO_ERROR) return -1;
  backup->open = false;
  uint16_t handle = 0;
  if (dos::open_file(backup->partial_path, dos::READ_ACCESS, &handle) !=
      NO_ERROR) {
    return -1;
  }
  uint32_t end = 0;
  const bool read =
      dos::seek_file(handle, dos::FROM_END, 0, &end) == NO_ERROR &&
      get_file_time(file_of(handle), time) == 0;
  // Opened for reading only: its close loses nothing.
  close_quietly(handle);
  if (!read) return -1;
  *length = end;
  return 0;
}

int DosPlatform::commit_backup_file(FileHandle file, const char* path) {
  BackupFileName* backup = backup_of(file);
  if (backup == nullptr) return -1;
  if (backup->open) {
    if (dos::close_file(handle_of(file)) != NO_ERROR) return -1;
    backup->open = false;
  }
  // A rename never replaces a file on DOS. So that NAME.BAK is the old
  // backup or the new one after any call that fails, the old one is put
  // aside under a name of the program's own, the new one renamed in, and
  // only then the old one deleted. A failed rename puts the old one back.
  // Whether there is an old backup to put aside, and that it is a file
  // and not the dictionary, looked at once.
  uint16_t attributes = 0;
  const dos::Error looked = dos::get_attributes(path, &attributes);
  if (looked != NO_ERROR && !is_absent(looked)) return -1;
  const bool old_backup = looked == NO_ERROR;
  if (old_backup && ((attributes & NOT_A_FILE) != 0 ||
                     may_be_file(&backup->source, path))) {
    return -1;
  }
  // Anything at the aside name now (the dictionary itself, named so) is
  // not the program's to move: the rename refuses to replace it.
  if (old_backup && dos::rename_file(path, backup->aside_path) != NO_ERROR) {
    // DOS may report a disk error once the entry has changed: the old
    // backup then goes back. Where the rename made no change, NAME.BAK is
    // still there and this one is refused.
    (void)dos::rename_file(backup->aside_path, path);
    return -1;
  }
  if (dos::rename_file(backup->partial_path, path) != NO_ERROR) {
    // Should this fail too, the next run puts it back.
    if (old_backup) (void)dos::rename_file(backup->aside_path, path);
    dos::reset_disk();
    return -1;
  }
  // The new backup is in place: should the old one not go, the next run
  // that makes a backup takes it away.
  if (old_backup) (void)dos::delete_file(backup->aside_path);
  // The new names go to the disk now, not whenever DOS next needs a buffer.
  dos::reset_disk();
  *backup = BackupFileName{};
  return 0;
}

void DosPlatform::discard_backup_file(FileHandle file) {
  BackupFileName* backup = backup_of(file);
  if (backup == nullptr) return;
  if (backup->open) close_quietly(handle_of(file));
  (void)dos::delete_file(backup->partial_path);
  *backup = BackupFileName{};
}

int DosPlatform::seek_file(FileHandle file, uint64_t offset) {
  if (offset >= SEEK_LIMIT) return -1;
  uint32_t position = 0;
  return dos::seek_file(handle_of(file), dos::FROM_START,
                        static_cast<uint32_t>(offset), &position) == NO_ERROR
             ? 0
             : -1;
}

int64_t DosPlatform::read_file(FileHandle file, void* buffer, size_t size) {
  uint16_t asked =
      static_cast<uint16_t>(size < MOST_PER_CALL ? size : MOST_PER_CALL);
  uint16_t count = 0;
  if (dos::read_file(handle_of(file), buffer, asked, &count) != NO_ERROR) {
    return -1;
  }
  return count;
}

int64_t DosPlatform::write_file(FileHandle file, const void* buffer,
                                size_t size) {
  // A write of no bytes would cut the file at its pointer.
  if (size == 0) return 0;
  uint16_t asked =
      static_cast<uint16_t>(size < MOST_PER_CALL ? size : MOST_PER_CALL);
  uint16_t count = 0;
  if (dos::write_file(handle_of(file), buffer, asked, &count) != NO_ERROR) {
    return -1;
  }
  return count;
}

bool DosPlatform::take_copy_buffer(uint16_t destination) {
  if (copy_buffer_asked_) return copy_chunk_ != 0;
  copy_buffer_asked_ = true;
  // A .COM program holds all the memory DOS has: it gives back what lies
  // past its own segment before it asks for a buffer.
  if (dos::resize_memory(dos::program_segment(), PROGRAM_PARAGRAPHS) !=
      NO_ERROR) {
    return false;
  }
  uint16_t paragraphs = COPY_BUFFER_PARAGRAPHS;
  uint16_t segment = 0;
  uint16_t largest = 0;
  dos::Error error = dos::allocate_memory(paragraphs, &segment, &largest);
  if (error == dos::NOT_ENOUGH_MEMORY) {
    if (largest < LEAST_COPY_BUFFER_PARAGRAPHS) return false;
    paragraphs = largest;
    error = dos::allocate_memory(paragraphs, &segment, &largest);
  }
  if (error != NO_ERROR) return false;
  // A disk driver moves no transfer across a 64 KiB boundary of memory (a
  // DMA channel cannot): it splits one there, and moves the sector across
  // it through a buffer of its own. A buffer of 64 KiB that starts on such
  // a boundary is crossed by no piece; DOS is asked to make the block long
  // enough to hold one wherever it starts, and the copy uses that part.
  if (paragraphs == COPY_BUFFER_PARAGRAPHS &&
      segment % COPY_BUFFER_PARAGRAPHS != 0 &&
      dos::resize_memory(segment, 2 * COPY_BUFFER_PARAGRAPHS - 1) ==
          NO_ERROR) {
    segment = static_cast<uint16_t>(segment + COPY_BUFFER_PARAGRAPHS -
                                    segment % COPY_BUFFER_PARAGRAPHS);
  }
  copy_segment_ = segment;
  // Whole clusters of the backup's drive, as many as the buffer and one
  // call hold: the copy starts at the start of both files, so every piece
  // then starts on a cluster's boundary, and DOS moves each cluster it
  // reads or writes whole. A drive that does not tell its cluster, or one
  // whose cluster is more than a call moves, gets whole sectors.
  const uint32_t bytes = uint32_t{paragraphs} * dos::PARAGRAPH_SIZE;
  const uint32_t most =
      bytes < MOST_PER_CALL ? bytes : static_cast<uint32_t>(MOST_PER_CALL);
  // The free-space test has asked 36h about the dictionary's drive, which
  // holds the backup too; an older DOS counts the free clusters anew at
  // each such call, reading the whole FAT, so it is not asked twice.
  const uint8_t drive = drive_of(destination);
  uint32_t cluster = 0;
  dos::DiskSpace space;
  if (drive != 0 && drive == space_drive_) {
    cluster = space_cluster_bytes_;
  } else if (drive != 0 && dos::disk_space(drive, &space) == NO_ERROR) {
    cluster = uint32_t{space.sectors_per_cluster} * space.bytes_per_sector;
  }
  const uint32_t unit = cluster != 0 && cluster <= most ? cluster : SECTOR_SIZE;
  copy_chunk_ = static_cast<uint16_t>(most / unit * unit);
  return true;
}

CopyResult DosPlatform::copy_file_data(FileHandle source,
                                       FileHandle destination, size_t size) {
  constexpr CopyResult FAILED{CopyStatus::failed, 0};
  // DOS frees the buffer with the program's other memory at its end.
  if (!take_copy_buffer(handle_of(destination))) {
    return CopyResult{CopyStatus::not_supported, 0};
  }
  const uint16_t asked =
      static_cast<uint16_t>(size < copy_chunk_ ? size : copy_chunk_);
  uint16_t count = 0;
  if (dos::read_file_far(handle_of(source), copy_segment_, asked, &count) !=
      NO_ERROR) {
    return FAILED;
  }
  if (count == 0) return CopyResult{CopyStatus::copied, 0};
  // A short write is a full disk: the copy has failed.
  uint16_t written = 0;
  if (dos::write_file_far(handle_of(destination), copy_segment_, count,
                          &written) != NO_ERROR ||
      written != count) {
    return FAILED;
  }
  return CopyResult{CopyStatus::copied, count};
}

int DosPlatform::sync_file(FileHandle file) {
  const dos::Error error = dos::commit_file(handle_of(file));
  if (error == NO_ERROR) return 0;
  if (error != dos::INVALID_FUNCTION) return -1;
  // Before DOS 3.3: closing a second handle of the file makes DOS write
  // its buffers and its directory entry, and the file stays open.
  uint16_t copy = 0;
  if (dos::duplicate_handle(handle_of(file), &copy) != NO_ERROR) return -1;
  return dos::close_file(copy) == NO_ERROR ? 0 : -1;
}

int DosPlatform::close_file(FileHandle file) {
  forget_name(file);
  return dos::close_file(handle_of(file)) == NO_ERROR ? 0 : -1;
}

int DosPlatform::file_length(FileHandle file, uint64_t* length) {
  // The pointer moves to the end and back to where it was.
  const uint16_t handle = handle_of(file);
  uint32_t here = 0;
  uint32_t end = 0;
  uint32_t back = 0;
  if (dos::seek_file(handle, dos::FROM_CURRENT, 0, &here) != NO_ERROR ||
      dos::seek_file(handle, dos::FROM_END, 0, &end) != NO_ERROR ||
      dos::seek_file(handle, dos::FROM_START, here, &back) != NO_ERROR) {
    return -1;
  }
  *length = end;
  return 0;
}

int DosPlatform::free_bytes_beside(const char*, FileHandle beside,
                                   uint64_t* bytes) {
  // DOS has no links: the new file's folder is on the drive of the file it
  // stands beside.
  const uint8_t drive = drive_of(handle_of(beside));
  dos::DiskSpace space;
  if (drive == 0 || dos::disk_space(drive, &space) != NO_ERROR) return -1;
  space_drive_ = drive;
  space_cluster_bytes_ =
      uint32_t{space.sectors_per_cluster} * space.bytes_per_sector;
  // In 64 bits: the product passes 2^32 on a large drive.
  *bytes = uint64_t{space.available_clusters} * space.sectors_per_cluster *
           space.bytes_per_sector;
  return 0;
}

int DosPlatform::get_file_time(FileHandle file, FileTime* stamp) {
  uint16_t date = 0;
  uint16_t time = 0;
  if (dos::get_file_time(handle_of(file), &date, &time) != NO_ERROR) {
    return -1;
  }
  stamp->seconds = (int64_t{date} << 16) | time;
  stamp->nanoseconds = 0;
  return 0;
}

int DosPlatform::set_file_time(FileHandle file, FileTime stamp) {
  if (stamp.seconds < 0 || stamp.seconds > INT64_C(0xFFFFFFFF) ||
      stamp.nanoseconds != 0) {
    return -1;
  }
  const uint16_t date = static_cast<uint16_t>(stamp.seconds >> 16);
  const uint16_t time = static_cast<uint16_t>(stamp.seconds & 0xFFFF);
  return dos::set_file_time(handle_of(file), date, time) == NO_ERROR ? 0 : -1;
}

void DosPlatform::write_output(OutputStream stream, const OutputText& text) {
  // Every path on MS-DOS is Shift_JIS, as the texts are: no byte changes.
  const char* bytes = text.bytes;
  const size_t size = text.size;
  if (stream == OutputStream::standard_error) {
    flush_output();
    write_text(ERROR_HANDLE, bytes, size);
    return;
  }
  if (output_is_device_) {
    write_text(OUTPUT_HANDLE, bytes, size);
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    if (output_used_ + 2 > OUTPUT_BUFFER_SIZE) flush_output();
    if (bytes[i] == '\n') output_buffer_[output_used_++] = '\r';
    output_buffer_[output_used_++] = bytes[i];
  }
}

void DosPlatform::flush_output() {
  write_all(OUTPUT_HANDLE, output_buffer_, output_used_);
  output_used_ = 0;
}

bool DosPlatform::interrupt_arrived() { return dos::break_noted(); }

void DosPlatform::end_interrupted() {
  // Status 1, as DOS programs ended by Control-C have always shown.
  dos::end_program(1);
}

void DosPlatform::remember_name(FileHandle file, const char* path) {
  for (OpenFileName& entry : names_) {
    if (entry.file != NO_FILE) continue;
    entry.file = file;
    entry.known = dos::true_name(path, entry.name) == NO_ERROR;
    return;
  }
}

void DosPlatform::forget_name(FileHandle file) {
  for (OpenFileName& entry : names_) {
    if (entry.file == file) entry.file = NO_FILE;
  }
}

const DosPlatform::OpenFileName* DosPlatform::name_of(FileHandle file) const {
  for (const OpenFileName& entry : names_) {
    if (entry.file == file) return &entry;
  }
  return nullptr;  // a file this platform did not open
}

bool DosPlatform::may_be_file(const OpenFileName* source, const char* path) {
  char canonical[dos::CANONICAL_NAME_SIZE];
  if (source == nullptr || !source->known ||
      dos::true_name(path, canonical) != NO_ERROR) {
    return true;
  }
  return same_text(source->name, canonical);
}

int DosPlatform::settle_aside_backup(const OpenFileName* source,
                                     const char* path, const char* aside) {
  uint16_t attributes = 0;
  const dos::Error error = dos::get_attributes(aside, &attributes);
  if (is_absent(error)) return 0;
  if (error != NO_ERROR) return -1;
  // Not the program's (an old backup put aside is never read-only): it
  // stays, and keeps an old backup from being put aside there.
  if ((attributes & (NOT_A_FILE | dos::READ_ONLY)) != 0 ||
      may_be_file(source, aside)) {
    return 0;
  }
  const dos::Error backup = dos::get_attributes(path, &attributes);
  if (is_absent(backup)) {
    return dos::rename_file(aside, path) == NO_ERROR ? 0 : -1;
  }
  if (backup != NO_ERROR) return -1;
  return dos::delete_file(aside) == NO_ERROR ? 0 : -1;
}

DosPlatform::BackupFileName* DosPlatform::backup_of(FileHandle file) {
  return file != NO_FILE && backup_.file == file ? &backup_ : nullptr;
}

}  // namespace platform
