// Writes a sample ATOK8 user dictionary of our own making.
//
//   make_sample_dictionary [options] FILE
//     --blocks N        blocks in the index (default 3)
//     --block-size B    bytes per block (default 1024)
//     --size BYTES      pad the file to at least this size
//     --first-shift X   the first block's reading shift (default 0x2A5E)
//     --no-end-marker   leave the index without its end marker
//     --marked          a dictionary that has been patched already
//     --foreign         a file that is no ATOK8 dictionary
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/sample_dictionary.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: make_sample_dictionary [--blocks N] [--block-size B] "
               "[--size BYTES] [--first-shift X] [--no-end-marker] "
               "[--marked] [--foreign] FILE\n");
  return 2;
}

bool parse_number(const char* text, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long number = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return false;
  *value = number;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SampleDictionary sample;
  const char* out_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    uint64_t value = 0;
    bool takes_value = arg == "--blocks" || arg == "--block-size" ||
                       arg == "--size" || arg == "--first-shift";
    if (takes_value) {
      if (i + 1 >= argc || !parse_number(argv[++i], &value)) return usage();
      if (arg == "--blocks" && value <= 0xFFFFFFF) {
        sample.block_count = static_cast<uint32_t>(value);
      } else if (arg == "--block-size" && value >= 6 && value <= 0x10000000) {
        sample.block_size = static_cast<uint32_t>(value);
      } else if (arg == "--size") {
        sample.minimum_size = value;
      } else if (arg == "--first-shift" && value <= 0xFFFF) {
        sample.first_shift = static_cast<uint16_t>(value);
      } else {
        return usage();
      }
    } else if (arg == "--no-end-marker") {
      sample.end_marker = false;
    } else if (arg == "--marked") {
      sample.id = SampleId::marked;
    } else if (arg == "--foreign") {
      sample.id = SampleId::foreign;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage();
    } else if (out_path == nullptr) {
      out_path = argv[i];
    } else {
      return usage();
    }
  }
  if (out_path == nullptr) return usage();

  std::vector<unsigned char> bytes = make_sample_dictionary(sample);
  std::FILE* file = std::fopen(out_path, "wb");
  if (file == nullptr) {
    std::perror(out_path);
    return 1;
  }
  bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::perror(out_path);
    return 1;
  }
  return 0;
}
