// Identification: a genuine, unpatched dictionary passes; a patched or a
// foreign file is refused, and nothing is written either way.
#include "dictionary/identify.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/fake_platform.h"
#include "tests/support/literal_dictionary.h"
#include "tests/support/test_support.h"
#include "text/target_path.h"
#include "text/texts.h"

namespace {

using fake::Bytes;
using fake::FakePlatform;

Bytes genuine_record() {
  Bytes record(ID_SIZE, 0);
  std::memcpy(record.data(), GENUINE_ID, ID_TEXT_SIZE);
  return record;
}

Outcome identify(FakePlatform& fs, const TargetPath& path) {
  return on_dictionary(fs, path.typed, [&](platform::FileHandle dictionary) {
    return identify_dictionary(fs, dictionary);
  });
}

Bytes file_with_record(const Bytes& record, size_t length = 0x100) {
  Bytes file(length, 0x20);
  for (size_t i = 0; i < record.size() && ID_OFFSET + i < length; ++i) {
    file[ID_OFFSET + i] = record[i];
  }
  return file;
}

// The verdict on `file` as atok8you.dic, which is read, never changed,
// and closed again.
void expect_identified(const char* name, const Bytes& file, Message message) {
  FakePlatform fs;
  fs.add_file("atok8you.dic", file);
  TargetPath path{"atok8you.dic", "ATOK8YOU.DIC"};
  EXPECT_EQ(identify(fs, path).message, message) << name;
  EXPECT_EQ(fs.bytes_of("atok8you.dic"), file) << name;
  EXPECT_EQ(fs.open_handle_count(), 0) << name;
}

TEST(IdentifyDictionary, ClassifiesRecordsAndShortFiles) {
  Bytes marked(ID_SIZE, 0);
  make_marked_id(marked.data());
  Bytes genuine_byte15 = genuine_record();
  genuine_byte15[15] = 0xEE;  // byte 15 is never looked at
  Bytes foreign = genuine_record();
  foreign[3] = 'X';
  Bytes mark_only = Bytes(ID_SIZE, 'Z');  // the mark after other bytes
  std::memcpy(mark_only.data() + ID_MARK_POSITION, ID_MARK, ID_MARK_SIZE);
  Bytes half_mark = genuine_record();
  half_mark[ID_MARK_POSITION] = ID_MARK[0];

  struct Case {
    const char* name;
    Bytes file;
    Message message;
  };
  const Case cases[] = {
      {"genuine", file_with_record(genuine_record()), Message::none},
      {"genuine, any byte 15", file_with_record(genuine_byte15), Message::none},
      {"marked", file_with_record(marked), Message::already_patched},
      {"mark after other text", file_with_record(mark_only),
       Message::already_patched},
      {"foreign", file_with_record(foreign), Message::not_a_dictionary},
      {"half a mark", file_with_record(half_mark), Message::not_a_dictionary},
      {"empty", Bytes{}, Message::not_a_dictionary},
      // The record is cut off after 15 bytes: a genuine text, but short.
      {"ends in byte 15", file_with_record(genuine_record(), ID_OFFSET + 15),
       Message::not_a_dictionary},
      // A patched file cut short in byte 15 still carries the mark.
      {"marked, ends in byte 15", file_with_record(marked, ID_OFFSET + 15),
       Message::already_patched},
      {"ends before the record", file_with_record(genuine_record(), 0x45),
       Message::not_a_dictionary},
  };
  for (const Case& c : cases) expect_identified(c.name, c.file, c.message);
}

TEST(IdentifyDictionary, ReportsOpenAndSeekFailures) {
  FakePlatform fs;
  fs.add_file("atok8you.dic", file_with_record(genuine_record()));
  fs.add_directory("dir.dic");
  TargetPath path{"atok8you.dic", "ATOK8YOU.DIC"};
  TargetPath directory{"dir.dic", "DIR.DIC"};
  EXPECT_EQ(identify(fs, directory).message, Message::cannot_open);

  fs.fail_at = fs.operation_count + 1;  // the open
  EXPECT_EQ(identify(fs, path).message, Message::cannot_open);
  fs.fail_at = fs.operation_count + 2;  // the seek
  EXPECT_EQ(identify(fs, path).message, Message::id_unreadable);
  EXPECT_EQ(fs.open_handle_count(), 0);
  // A read error is no verdict on the file: the record cannot be read,
  // whatever the zero-filled buffer would say.
  fs.fail_at = fs.operation_count + 3;
  EXPECT_EQ(identify(fs, path).message, Message::id_unreadable);
  // A short read is read on to the end of the record.
  fs.failure = fake::FailureKind::short_count;
  fs.short_read_size = 4;
  fs.fail_at = fs.operation_count + 3;
  EXPECT_EQ(identify(fs, path).message, Message::none);
}

// The record where a genuine dictionary has it, in a file written out byte
// by byte; the same record one byte later is no dictionary's.
TEST(IdentifyDictionary, FindsTheRecordOfAWrittenOutDictionary) {
  Bytes marked = literal::genuine();
  literal::lay_out(marked, literal::PATCH, 1);
  Bytes one_late = literal::genuine();
  one_late.insert(one_late.begin() + 0x40, literal::FILLER);
  struct Case {
    const char* name;
    Bytes file;
    Message message;
  };
  const Case cases[] = {
      {"genuine", literal::genuine(), Message::none},
      {"patched", marked, Message::already_patched},
      {"the record at 0x41", one_late, Message::not_a_dictionary},
  };
  for (const Case& c : cases) expect_identified(c.name, c.file, c.message);
}

}  // namespace
