// A dictionary written out byte by byte at the offsets an ATOK8 user
// dictionary has, with no help from the program's own record constants or
// from the sample maker, which share them: a program that reads a record
// one byte off still agrees with its own samples, but not with this file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace literal {

using Bytes = std::vector<unsigned char>;

struct Piece {
  size_t offset;
  Bytes bytes;
};

// 0x00-0x3F and the gaps: filler the program must not look at.
constexpr unsigned char FILLER = 0x5A;
constexpr size_t LENGTH = 0xF0;

// The identification record at 0x40, "ATOK8変換用辞書" and a byte the
// program does not read; the index start at 0x90; the index at 0xA0, two
// blocks and an entry with the end marker FFFF (at byte 10 of an entry of
// 12); the blocks at 0xD0 and 0xE0, each with its reading shift at byte 4.
inline const Piece GENUINE[] = {
    {0x40,
     {0x41, 0x54, 0x4F, 0x4B, 0x38, 0x95, 0xCF, 0x8A, 0xB7, 0x97, 0x70, 0x8E,
      0xAB, 0x8F, 0x91, 0x77}},
    {0x90, {0xA0, 0x00, 0x00, 0x00}},
    {0xA0,
     {0xD0, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x00}},
    {0xAC,
     {0xE0, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFE, 0xFF}},
    {0xB8,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
    {0xD0, {0x01, 0x02, 0x03, 0x04, 0x5E, 0x2A, 0x07, 0x08}},
    {0xE0, {0x01, 0x02, 0x03, 0x04, 0x5E, 0x2B, 0x07, 0x08}},
};

// What the patch changes: bytes 11 to 15 of the record become "ちん" and a
// zero byte, and the first block's shift 2A5E becomes 2A4C.
inline const Piece PATCH[] = {
    {0x4B, {0x82, 0xBF, 0x82, 0xF1, 0x00}},
    {0xD4, {0x4C, 0x2A}},
};

inline void lay_out(Bytes& file, const Piece* pieces, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    for (size_t i = 0; i < pieces[k].bytes.size(); ++i) {
      const size_t at = pieces[k].offset + i;
      if (at < file.size()) file[at] = pieces[k].bytes[i];
    }
  }
}

// The genuine dictionary, cut to `length` bytes.
inline Bytes genuine(size_t length = LENGTH) {
  Bytes file(length, FILLER);
  lay_out(file, GENUINE, sizeof GENUINE / sizeof GENUINE[0]);
  return file;
}

// The genuine dictionary cut to `length` bytes, with the mark a run writes
// before it reads past the identification (the patch's first piece).
inline Bytes marked(size_t length) {
  Bytes file = genuine(length);
  lay_out(file, PATCH, 1);
  return file;
}

inline Bytes patched() {
  Bytes file = genuine();
  lay_out(file, PATCH, sizeof PATCH / sizeof PATCH[0]);
  return file;
}

// What the patch prints: the index start, the first block changed, the
// notice before the second (in Shift_JIS: "\n*** ブロックが拡張されて
// います。以下は変更しません。***\n") and the second as it is.
inline const std::string PATCH_OUTPUT =
    "INDEX START: 0x000000A0\n"
    "BLOCK #001 : 0x000000D0  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
    "\n*** "
    "\x83\x75\x83\x8D\x83\x62\x83\x4E\x82\xAA\x8A\x67\x92\xA3\x82\xB3\x82\xEA"
    "\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\x88\xC8\x89\xBA\x82\xCD\x95\xCF"
    "\x8D\x58\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x81\x42***\n"
    "BLOCK #002 : 0x000000E0  ( YOMI SHIFT : 0x2B5E )\n";

// The file cut inside the index start (at 147 bytes), and just after it
// (at 148: the index start is whole, its first entry is past the end).
constexpr size_t CUT_IN_INDEX_START = 0x93;
constexpr size_t CUT_AFTER_INDEX_START = 0x94;

// The file whole and cut at each of those, with what a run prints on
// standard output and leaves in the file: the patch, or the mark alone
// where the walk fails.
struct Cut {
  const char* name;
  Bytes file;
  std::string output;
  Bytes left;
};

inline std::vector<Cut> cuts() {
  return {
      {"whole", genuine(), PATCH_OUTPUT, patched()},
      {"147 bytes", genuine(CUT_IN_INDEX_START), "",
       marked(CUT_IN_INDEX_START)},
      {"148 bytes", genuine(CUT_AFTER_INDEX_START), "INDEX START: 0x000000A0\n",
       marked(CUT_AFTER_INDEX_START)},
  };
}

}  // namespace literal
