/*
 * Composes the marked identification record in the caller's buffer.
 */
#include "dictionary/records.h"

#include <cstring>

#include "text/texts.h"

void make_marked_id(unsigned char record[ID_SIZE]) {
  std::memcpy(record, GENUINE_ID, ID_MARK_POSITION);
  std::memcpy(record + ID_MARK_POSITION, ID_MARK, ID_MARK_SIZE);
  // The copies fill only bytes 0 to 14 (11 + 4).
  record[ID_SIZE - 1] = 0;
}
