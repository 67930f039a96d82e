// STAMP.COM: the last-write date and time of files, as DOS keeps them in
// the directory entry, for the tests on a FAT drive:
//   STAMP FILE DATE TIME   sets them (57h/01h), each a word in hexadecimal
//   STAMP FILE...          otherwise prints "DATE TIME" of each file, one a line
//   STAMP /W               waits until a file written then is stamped later
//                          than one written when it starts
// A file that cannot be opened prints "NONE". The status is 0, or 3 when a
// call failed or the arguments are wrong.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dos/dos_calls.h"

namespace {

namespace dos = platform::dos;

bool parse_word(const char* text, uint16_t* word) {
  if (std::strlen(text) != 4) return false;
  uint16_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    uint16_t digit = 0;
    if (*c >= '0' && *c <= '9') {
      digit = static_cast<uint16_t>(*c - '0');
    } else if (*c >= 'A' && *c <= 'F') {
      digit = static_cast<uint16_t>(*c - 'A' + 10);
    } else {
      return false;
    }
    value = static_cast<uint16_t>(value << 4 | digit);
  }
  *word = value;
  return true;
}

void put_word(char* text, uint16_t word) {
  for (int k = 3; k >= 0; --k) {
    text[k] = "0123456789ABCDEF"[word & 0xF];
    word = static_cast<uint16_t>(word >> 4);
  }
}

void write_text(const char* text, uint16_t size) {
  uint16_t count = 0;
  (void)dos::write_file(1, text, size, &count);
}

// The stamp takes effect when the handle is closed.
bool set_stamp(const char* name, uint16_t date, uint16_t time) {
  uint16_t file = 0;
  if (dos::open_file(name, dos::READ_ACCESS, &file) != dos::NO_ERROR) {
    return false;
  }
  const bool set = dos::set_file_time(file, date, time) == dos::NO_ERROR;
  return dos::close_file(file) == dos::NO_ERROR && set;
}

bool print_stamp(const char* name) {
  uint16_t file = 0;
  if (dos::open_file(name, dos::READ_ACCESS, &file) != dos::NO_ERROR) {
    write_text("NONE\r\n", 6);
    return true;
  }
  uint16_t date = 0;
  uint16_t time = 0;
  const bool got = dos::get_file_time(file, &date, &time) == dos::NO_ERROR;
  (void)dos::close_file(file);
  if (!got) return false;
  char line[] = "DDDD TTTT\r\n";
  put_word(line, date);
  put_word(line + 5, time);
  write_text(line, sizeof line - 1);
  return true;
}

// The file the wait writes, in the current folder; removed after it.
constexpr char WAIT_FILE[] = "STAMP.$$$";

// Writes WAIT_FILE anew and reads the stamp DOS gave it.
bool stamp_of_new_file(uint16_t* date, uint16_t* time) {
  uint16_t file = 0;
  if (dos::create_file(WAIT_FILE, 0, &file) != dos::NO_ERROR) return false;
  uint16_t count = 0;
  const bool written =
      dos::write_file(file, WAIT_FILE, 1, &count) == dos::NO_ERROR &&
      count == 1;
  if (dos::close_file(file) != dos::NO_ERROR || !written) return false;
  if (dos::open_file(WAIT_FILE, dos::READ_ACCESS, &file) != dos::NO_ERROR) {
    return false;
  }
  const bool got = dos::get_file_time(file, date, time) == dos::NO_ERROR;
  (void)dos::close_file(file);
  return got;
}

// A file written after the wait gets a later stamp than every file that
// was there before it: the stamps of DOS go by two seconds.
bool wait_for_next_stamp() {
  uint16_t first_date = 0;
  uint16_t first_time = 0;
  if (!stamp_of_new_file(&first_date, &first_time)) return false;
  bool moved = false;
  for (uint32_t tries = 0; tries < 1000000 && !moved; ++tries) {
    uint16_t date = 0;
    uint16_t time = 0;
    if (!stamp_of_new_file(&date, &time)) break;
    moved = date != first_date || time != first_time;
  }
  return dos::delete_file(WAIT_FILE) == dos::NO_ERROR && moved;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t date = 0;
  uint16_t time = 0;
  if (argc == 4 && parse_word(argv[2], &date) && parse_word(argv[3], &time)) {
    return set_stamp(argv[1], date, time) ? 0 : 3;
  }
  if (argc == 2 && std::strlen(argv[1]) == 2 &&
      std::memcmp(argv[1], "/W", 2) == 0) {
    return wait_for_next_stamp() ? 0 : 3;
  }
  if (argc < 2) return 3;
  for (int k = 1; k < argc; ++k) {
    if (!print_stamp(argv[k])) return 3;
  }
  return 0;
}
