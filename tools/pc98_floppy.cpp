// Writes a PC-98 2HD floppy image (77 cylinders, 2 heads, 8 sectors of
// 1024 bytes, the raw sectors in order: an .hdm file) in the two formats
// with headers that PC-98 emulators take besides it:
//
//   pc98_floppy d88 RAW.hdm OUT.d88
//   pc98_floppy fdi RAW.hdm OUT.fdi
//
// FDI is a 4096-byte header before the raw sectors. D88 is a 0x2B0-byte
// header with the offset of each track, then each track's sectors, each
// after a 16-byte header of its own. All numbers are little-endian.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t CYLINDERS = 77;
constexpr uint32_t HEADS = 2;
constexpr uint32_t SECTORS_PER_TRACK = 8;
constexpr uint32_t SECTOR_SIZE = 1024;
constexpr uint32_t TRACKS = CYLINDERS * HEADS;
constexpr uint32_t TRACK_SIZE = SECTORS_PER_TRACK * SECTOR_SIZE;
constexpr uint32_t RAW_SIZE = TRACKS * TRACK_SIZE;

void put16(Bytes& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<unsigned char>(value);
  bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

void put32(Bytes& bytes, size_t at, uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

Bytes fdi_image(const Bytes& raw) {
  constexpr uint32_t HEADER_SIZE = 4096;
  constexpr uint32_t TYPE_2HD = 0x90;
  Bytes image(HEADER_SIZE, 0);
  const uint32_t fields[] = {0,        TYPE_2HD,    HEADER_SIZE,
                             RAW_SIZE, SECTOR_SIZE, SECTORS_PER_TRACK,
                             HEADS,    CYLINDERS};
  for (size_t k = 0; k < sizeof fields / sizeof fields[0]; ++k) {
    put32(image, 4 * k, fields[k]);
  }
  image.insert(image.end(), raw.begin(), raw.end());
  return image;
}

Bytes d88_image(const Bytes& raw) {
  constexpr uint32_t HEADER_SIZE = 0x2B0;
  constexpr uint32_t TRACK_TABLE = 0x20;
  constexpr uint32_t MEDIA_2HD = 0x20;
  constexpr uint32_t SECTOR_HEADER_SIZE = 16;
  constexpr uint32_t SIZE_CODE_1024 = 3;  // 128 << 3 bytes
  constexpr uint32_t D88_TRACK_SIZE =
      SECTORS_PER_TRACK * (SECTOR_HEADER_SIZE + SECTOR_SIZE);
  constexpr uint32_t IMAGE_SIZE = HEADER_SIZE + TRACKS * D88_TRACK_SIZE;

  // The name (17 bytes), reserved bytes and the write-protect flag stay
  // zero: no name, writable.
  Bytes image(IMAGE_SIZE, 0);
  image[0x1B] = MEDIA_2HD;
  put32(image, 0x1C, IMAGE_SIZE);
  for (uint32_t track = 0; track < TRACKS; ++track) {
    const uint32_t track_at = HEADER_SIZE + track * D88_TRACK_SIZE;
    put32(image, TRACK_TABLE + 4 * track, track_at);
    for (uint32_t sector = 0; sector < SECTORS_PER_TRACK; ++sector) {
      const size_t at = track_at + sector * (SECTOR_HEADER_SIZE + SECTOR_SIZE);
      // Cylinder, head, sector number (from 1), size code; then the
      // sectors in the track. Density (0: double, MFM), the deleted-data
      // mark and the status stay zero.
      image[at] = static_cast<unsigned char>(track / HEADS);
      image[at + 1] = static_cast<unsigned char>(track % HEADS);
      image[at + 2] = static_cast<unsigned char>(sector + 1);
      image[at + 3] = SIZE_CODE_1024;
      put16(image, at + 4, SECTORS_PER_TRACK);
      put16(image, at + 14, SECTOR_SIZE);
      const size_t raw_at = size_t{track} * TRACK_SIZE + sector * SECTOR_SIZE;
      std::memcpy(&image[at + SECTOR_HEADER_SIZE], &raw[raw_at], SECTOR_SIZE);
    }
  }
  return image;
}

bool read_raw(const char* path, Bytes* raw) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  // One byte more than a 2HD image holds tells a longer file.
  raw->assign(RAW_SIZE + 1, 0);
  const size_t got = std::fread(raw->data(), 1, raw->size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::perror(path);
    return false;
  }
  if (got != RAW_SIZE) {
    std::fprintf(stderr, "pc98_floppy: %s is no 2HD image of %u bytes\n", path,
                 static_cast<unsigned>(RAW_SIZE));
    return false;
  }
  raw->resize(RAW_SIZE);
  return true;
}

// The image goes out unbuffered, in one write, so that a write that fails
// is seen by that write and not only by the close. What a failed write
// left is removed when it is a file of ours; a device given as the output
// (/dev/full) is left alone.
bool write_image(const char* path, const Bytes& image) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  struct stat status {};
  const bool regular =
      fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  const bool unbuffered = std::setvbuf(file, nullptr, _IONBF, 0) == 0;
  const bool written =
      unbuffered &&
      std::fwrite(image.data(), 1, image.size(), file) == image.size();
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    if (!written) errno = write_error;
    std::perror(path);
    if (regular) std::remove(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string format = argc == 4 ? argv[1] : "";
  if (format != "d88" && format != "fdi") {
    std::fprintf(stderr, "usage: pc98_floppy d88|fdi RAW.hdm OUT\n");
    return 2;
  }
  Bytes raw;
  if (!read_raw(argv[2], &raw)) return 1;
  return write_image(argv[3], format == "d88" ? d88_image(raw) : fdi_image(raw))
             ? 0
             : 1;
}
