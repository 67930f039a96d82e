#include "dictionary/identify.h"

#include <cstring>

#include "dictionary/stream.h"
#include "text/texts.h"

IdVerdict classify_id(const unsigned char record[ID_SIZE], size_t count) {
  // Byte 15 is a terminator position and never looked at.
  if (count == ID_SIZE && std::memcmp(record, GENUINE_ID, ID_TEXT_SIZE) == 0) {
    return IdVerdict::genuine;
  }
  // The mark alone is enough, whatever precedes it: such a file has been
  // through this program (or was meant to look so) and is never touched.
  if (std::memcmp(record + ID_MARK_POSITION, ID_MARK, ID_MARK_SIZE) == 0) {
    return IdVerdict::marked;
  }
  return IdVerdict::foreign;
}

Outcome lock_dictionary(platform::Platform& platform, const TargetPath& path,
                        platform::FileHandle* lock) {
  // A wait for another run's lock ends when the user interrupts it.
  if (platform.lock_file(path.typed, lock) != 0) {
    return fail_with(platform.interrupted() ? Message::interrupted
                                            : Message::cannot_open);
  }
  return Outcome{};
}

Outcome identify_dictionary(platform::Platform& platform,
                            const TargetPath& path) {
  DictionaryStream stream;
  if (open_dictionary(platform, path.typed, platform::OpenMode::read,
                      &stream) != 0) {
    return fail_with(Message::cannot_open);
  }
  Message message = Message::none;
  // Zero-filled first, so that what a short read leaves is never taken
  // from memory.
  unsigned char record[ID_SIZE] = {};
  const int64_t count = read_dictionary_at(stream, ID_OFFSET, record, ID_SIZE);
  if (count < 0) {
    message = Message::id_unreadable;
  } else {
    record[ID_SIZE - 1] = 0;
    switch (classify_id(record, static_cast<size_t>(count))) {
      case IdVerdict::genuine:
        break;
      case IdVerdict::marked:
        message = Message::already_patched;
        break;
      case IdVerdict::foreign:
        message = Message::not_a_dictionary;
        break;
    }
  }
  // Nothing was written, so a failed close loses nothing.
  (void)close_dictionary(stream);
  return Outcome{message};
}
