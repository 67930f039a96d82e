// Arbitrary bytes as the dictionary, through the whole run on the fake
// platform. Whatever the bytes, the run must end in one message of the
// outcome table, keep the file's length, and change no byte but those of
// the identification record and of the first block's reading shift.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.h"
#include "dictionary/records.h"
#include "tests/support/fake_platform.h"
#include "tests/support/run_checks.h"

namespace {

const char DICTIONARY[] = "atok8you.dic";
const char BACKUP[] = "atok8you.BAK";

[[noreturn]] void fail(const std::string& problem) {
  std::fprintf(stderr, "kanawarp fuzz: %s\n", problem.c_str());
  std::abort();
}

// The bytes the patch may change: the identification record, and the
// reading shift of the first block as the index names it once the record
// is marked (an index may start inside the record itself).
struct Changeable {
  uint64_t shift_offset = 0;
  bool has_shift = false;

  bool allows(uint64_t offset) const {
    if (offset >= ID_OFFSET && offset < ID_OFFSET + ID_SIZE) return true;
    return has_shift && offset >= shift_offset &&
           offset < shift_offset + READING_SHIFT_SIZE;
  }
};

Changeable changeable_bytes(fake::Bytes marked) {
  Changeable changeable;
  if (marked.size() < ID_OFFSET + ID_SIZE) return changeable;
  make_marked_id(marked.data() + ID_OFFSET);
  if (marked.size() < HEADER_INDEX_OFFSET + INDEX_START_SIZE) {
    return changeable;
  }
  const uint64_t index_start = load_u32(marked.data() + HEADER_INDEX_OFFSET);
  if (index_start + INDEX_ENTRY_SIZE > marked.size()) return changeable;
  const IndexEntry first = decode_index_entry(marked.data() + index_start);
  if (first.end_marker == INDEX_END_MARKER) return changeable;
  changeable.shift_offset =
      uint64_t{first.block_offset} + READING_SHIFT_POSITION;
  changeable.has_shift = true;
  return changeable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fake::Bytes original(data, data + size);
  fake::FakePlatform fs;
  fs.writes_need_locks = true;
  fs.add_file(DICTIONARY, original);
  const char* args[] = {"kanawarp", DICTIONARY};
  const int status = run_program(fs, 2, args);

  Message message = Message::none;
  std::string problem = check_report(fs, DICTIONARY, status, &message);
  if (!problem.empty()) fail(problem);

  const fake::Bytes& after = fs.bytes_of(DICTIONARY);
  if (after.size() != original.size()) fail("the file's length changed");
  const Changeable changeable = changeable_bytes(original);
  for (uint64_t i = 0; i < after.size(); ++i) {
    if (after[i] != original[i] && !changeable.allows(i)) {
      fail("byte " + std::to_string(i) + " changed");
    }
  }
  // Whatever was changed, the backup holds the file as it was.
  if (after != original &&
      (!fs.exists(BACKUP) || fs.bytes_of(BACKUP) != original)) {
    fail("the file changed and its backup is not whole");
  }
  if (status == 0 && message != Message::patched) fail("status 0");
  return 0;
}
