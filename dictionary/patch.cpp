#include "dictionary/patch.h"

#include <cstddef>

#include "dictionary/records.h"
#include "dictionary/stream.h"
#include "platform/system.h"
#include "text/messages.h"
#include "text/text_format.h"
#include "text/texts.h"

namespace {

// The longest piece of progress: the notice and a block's line.
constexpr size_t PROGRESS_LINE_CAPACITY = 256;
static_assert(platform::PROGRESS_BUFFER_SIZE >= PROGRESS_LINE_CAPACITY);

// The progress lines are gathered and handed to standard output in large
// pieces: a call for every line would cost more than the walk itself on a
// large index. Whatever its outcome, the patch hands over what it gathered
// before it returns, so a message that follows comes after it.
struct Progress {
  platform::Platform* platform;
  TextBuffer text;
};

void flush_progress(Progress& progress) {
  if (progress.text.size == 0) return;
  progress.platform->write_output(
      platform::OutputStream::standard_output,
      platform::OutputText{progress.text.bytes, progress.text.size});
  progress.text.size = 0;
}

// Room for the next line, whatever it holds.
void make_room_for_line(Progress& progress) {
  if (progress.text.capacity - progress.text.size < PROGRESS_LINE_CAPACITY) {
    flush_progress(progress);
  }
}

// Writes a record whole and makes it durable, so that a write that fails
// only on its way to the disk is seen as failed.
bool write_record_at(DictionaryStream& stream, uint64_t offset,
                     const unsigned char* bytes, size_t size) {
  if (write_dictionary_at(stream, offset, bytes, size) !=
      static_cast<int64_t>(size)) {
    return false;
  }
  return flush_dictionary(stream) == 0;
}

// Walks the index from its start. Only the first entry is changed; every
// further one is read and reported.
Outcome walk_block_index(Progress& progress, DictionaryStream& stream,
                         uint32_t index_start) {
  TextBuffer& line = progress.text;
  // The line of every block after the first, which is not changed: its
  // three texts in one template, prepared once and filled in at once.
  char unchanged_template[PROGRESS_LINE_CAPACITY];
  TextBuffer joined{unchanged_template, sizeof unchanged_template - 1};
  append_text(joined, BLOCK_TEXT);
  append_text(joined, SHIFT_TEXT);
  append_text(joined, UNCHANGED_TEXT);
  unchanged_template[joined.size] = '\0';
  PreparedText unchanged_line = prepare_text(unchanged_template);

  uint64_t entry_offset = index_start;
  // Counted in 32 bits: an index of more than 65535 entries still numbers
  // its blocks on, and only its first entry is ever patched.
  uint32_t block_number = 0;
  for (;;) {
    ++block_number;
    const bool first_entry = block_number == 1;
    unsigned char entry_bytes[INDEX_ENTRY_SIZE];
    const int64_t entry_count =
        read_dictionary_at(stream, entry_offset, entry_bytes, INDEX_ENTRY_SIZE);
    if (entry_count < 0) {
      return fail_with(Message::index_entry_unreachable, block_number);
    }
    if (entry_count != INDEX_ENTRY_SIZE) {
      return fail_with(Message::index_entry_unreadable, block_number);
    }
    const IndexEntry entry = decode_index_entry(entry_bytes);
    if (entry.end_marker == INDEX_END_MARKER) return Outcome{};

    make_room_for_line(progress);
    if (block_number == 2) append_text(line, EXTENDED_BLOCKS_NOTICE);

    // Computed in 64 bits: an offset near 2^32 must not wrap to the start
    // of the file.
    const uint64_t shift_offset =
        uint64_t{entry.block_offset} + READING_SHIFT_POSITION;
    unsigned char shift_bytes[READING_SHIFT_SIZE];
    const int64_t shift_count = read_dictionary_at(
        stream, shift_offset, shift_bytes, READING_SHIFT_SIZE);
    if (shift_count != READING_SHIFT_SIZE) {
      // The block's text goes before the message, unfinished.
      append_formatted(line, BLOCK_TEXT, "", block_number, entry.block_offset);
      return fail_with(shift_count < 0 ? Message::shift_unreachable
                                       : Message::shift_unreadable,
                       block_number);
    }
    const uint16_t shift = load_u16(shift_bytes);

    if (!first_entry) {
      append_prepared(line, unchanged_line, block_number, entry.block_offset,
                      shift);
    } else {
      const uint16_t new_shift = patched_shift(shift);
      append_formatted(line, BLOCK_TEXT, "", block_number, entry.block_offset);
      append_formatted(line, SHIFT_TEXT, "", shift);
      append_formatted(line, NEW_SHIFT_TEXT, "", new_shift);
      store_u16(shift_bytes, new_shift);
      if (!write_record_at(stream, shift_offset, shift_bytes,
                           READING_SHIFT_SIZE)) {
        return fail_with(Message::shift_write_failed, block_number);
      }
    }
    entry_offset += INDEX_ENTRY_SIZE;
  }
}

}  // namespace

uint16_t patched_shift(uint16_t shift) {
  return static_cast<uint16_t>(shift - SHIFT_DELTA);
}

Outcome patch_reading_shift(platform::Platform& platform,
                            const TargetPath& path,
                            platform::FileHandle dictionary) {
  DictionaryStream stream;
  attach_dictionary(platform, dictionary, &stream);
  Outcome outcome = Outcome{};

  unsigned char marked_id[ID_SIZE];
  make_marked_id(marked_id);
  if (!write_record_at(stream, ID_OFFSET, marked_id, ID_SIZE)) {
    outcome = fail_with(Message::id_rewrite_failed);
  } else {
    unsigned char index_start_bytes[INDEX_START_SIZE];
    const int64_t count = read_dictionary_at(
        stream, HEADER_INDEX_OFFSET, index_start_bytes, INDEX_START_SIZE);
    if (count < 0) {
      outcome = fail_with(Message::header_unreadable);
    } else if (count != INDEX_START_SIZE) {
      outcome = fail_with(Message::index_start_unreadable);
    } else {
      const uint32_t index_start = load_u32(index_start_bytes);
      static char storage[platform::PROGRESS_BUFFER_SIZE];
      Progress progress{&platform, TextBuffer{storage, sizeof storage}};
      append_formatted(progress.text, INDEX_START_LINE, "", index_start);
      outcome = walk_block_index(progress, stream, index_start);
      flush_progress(progress);
    }
  }

  if (!outcome.passed()) return outcome;
  write_message(platform, Outcome{Message::patched}, path);
  return Outcome{};
}
