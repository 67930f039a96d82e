#include "platform/dos/command_tail.h"

namespace platform {

namespace {

bool is_blank(unsigned char byte) { return byte == ' ' || byte == '\t'; }

}  // namespace

int split_command_tail(const unsigned char* tail, const char* program_name,
                       CommandLine* line) {
  size_t length = tail[0];
  if (length > COMMAND_TAIL_CAPACITY) length = COMMAND_TAIL_CAPACITY;
  const unsigned char* next = tail + 1;
  const unsigned char* end = next + length;
  // Neither a blank, a tab nor a quote is ever the second byte of a
  // double-byte character, so the scan needs no Shift_JIS rules.
  char* out = line->text;
  int count = 0;
  line->argv[count++] = const_cast<char*>(program_name);
  for (;;) {
    while (next < end && is_blank(*next)) ++next;
    if (next == end || *next == '\r') break;
    line->argv[count++] = out;
    bool quoted = false;
    while (next < end && *next != '\r' && (quoted || !is_blank(*next))) {
      if (*next == '"') {
        quoted = !quoted;
      } else {
        *out++ = static_cast<char>(*next);
      }
      ++next;
    }
    if (quoted) return -1;
    *out++ = '\0';
  }
  line->argv[count] = nullptr;
  line->argc = count;
  return 0;
}

}  // namespace platform
