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

Outcome identify_dictionary(platform::Platform& platform,
                            platform::FileHandle dictionary) {
  DictionaryStream stream;
  attach_dictionary(platform, dictionary, &stream);
  // Zero-filled first, so that what a short read leaves is never taken
  // from memory.
  unsigned char record[ID_SIZE] = {};
  const int64_t count = read_dictionary_at(stream, ID_OFFSET, record, ID_SIZE);
  // A record the file could not give is no verdict on the file.
  if (count < 0 || stream.read_failed) return fail_with(Message::id_unreadable);
  record[ID_SIZE - 1] = 0;
  switch (classify_id(record, static_cast<size_t>(count))) {
    case IdVerdict::genuine:
      return Outcome{};
    case IdVerdict::marked:
      return fail_with(Message::already_patched);
    case IdVerdict::foreign:
      break;
  }
  return fail_with(Message::not_a_dictionary);
}
