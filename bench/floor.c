/* The floor of the benchmark: the least program that leaves what a kanawarp
 * run leaves and prints what it prints, for a dictionary that passes every
 * check. It checks nothing and reports no failure: it only shows what the
 * durable work itself costs.
 *
 *   kanawarp_floor PATH
 *
 * 1. copies the dictionary inside the kernel to a new file with no name in
 *    its folder (O_TMPFILE), gives it the dictionary's time on the open
 *    handle and syncs it once, links it in under the partial name
 *    NAME.KW$ and renames that to the backup's name, replacing any old
 *    backup in one step;
 * 2. syncs the folder, for the backup's name;
 * 3. writes the mark and syncs;
 * 4. walks the index through a map of the file, lowers block 1's shift,
 *    writes it and syncs;
 * 5. formats the progress lines into a large buffer, written in few calls,
 *    and ends with the completion message on standard error.
 * Plain C, so that no runtime beyond the C library is loaded. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static char output[1 << 20];
static size_t output_used;

static void flush_output(void) {
  size_t done = 0;
  while (done < output_used) {
    ssize_t count = write(1, output + done, output_used - done);
    if (count <= 0) break;
    done += (size_t)count;
  }
  output_used = 0;
}

/* Room for the longest line, at least. */
static void make_room(void) {
  if (sizeof output - output_used < 256) flush_output();
}

static void put_bytes(const char* bytes, size_t size) {
  memcpy(output + output_used, bytes, size);
  output_used += size;
}

#define PUT_TEXT(text) put_bytes(text, sizeof text - 1)

static void put_hex(uint32_t value, int digits) {
  static const char DIGITS[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) {
    output[output_used + (size_t)i] = DIGITS[value & 0xF];
    value >>= 4;
  }
  output_used += (size_t)digits;
}

/* At least three digits, zero-filled. */
static void put_block_number(uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < 3) digits[count++] = '0';
  while (count > 0) output[output_used++] = digits[--count];
}

static uint32_t load_u32(const unsigned char* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 |
         (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

static uint16_t load_u16(const unsigned char* bytes) {
  return (uint16_t)(bytes[0] | bytes[1] << 8);
}

/* The Shift_JIS texts. */
#define NOTICE                                                               \
  "\n*** \x83\x75\x83\x8D\x83\x62\x83\x4E\x82\xAA\x8A\x67\x92\xA3\x82\xB3"   \
  "\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\x88\xC8\x89\xBA\x82\xCD" \
  "\x95\xCF\x8D\x58\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x81\x42***\n"
#define PATCHED                                                              \
  " \x82\xF0\x83\x60\x83\x60\x83\x93\x83\x76\x83\x43\x83\x76\x83\x43\x82\xB5" \
  "\x82\xDC\x82\xB5\x82\xBD\x81\x42\n"
static const unsigned char MARKED_ID[16] = {
    0x41, 0x54, 0x4F, 0x4B, 0x38, 0x95, 0xCF, 0x8A,
    0xB7, 0x97, 0x70, 0x82, 0xBF, 0x82, 0xF1, 0x00};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* path = argv[1];
  const size_t length = strlen(path);

  /* NAME.EXT -> NAME.BAK and NAME.KW$, NAME -> NAME.BAK and NAME.KW$ */
  static char backup[4096];
  static char partial[4096];
  memcpy(backup, path, length + 1);
  char* slash = strrchr(backup, '/');
  char* dot = strrchr(backup, '.');
  if (dot == NULL || (slash != NULL && dot < slash)) {
    dot = backup + length;
    *dot = '.';
  }
  memcpy(partial, backup, (size_t)(dot - backup));
  strcpy(partial + (dot - backup), ".KW$");
  strcpy(dot + 1, "BAK");

  char folder[4096] = ".";
  if (slash != NULL) {
    size_t folder_length = slash == backup ? 1 : (size_t)(slash - backup);
    memcpy(folder, backup, folder_length);
    folder[folder_length] = '\0';
  }

  int dictionary = open(path, O_RDWR);
  struct stat status;
  fstat(dictionary, &status);

  int copy = open(folder, O_TMPFILE | O_WRONLY, status.st_mode & 0777);
  while (copy_file_range(dictionary, NULL, copy, NULL, 1 << 30, 0) > 0) {
  }
  struct timespec times[2] = {{0, UTIME_NOW}, status.st_mtim};
  futimens(copy, times);
  fsync(copy);
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", copy);
  linkat(AT_FDCWD, link, AT_FDCWD, partial, AT_SYMLINK_FOLLOW);
  rename(partial, backup);
  close(copy);

  int folder_fd = open(folder, O_RDONLY | O_DIRECTORY);
  fsync(folder_fd);
  close(folder_fd);

  pwrite(dictionary, MARKED_ID, sizeof MARKED_ID, 0x40);
  fsync(dictionary);

  const size_t size = (size_t)status.st_size;
  const unsigned char* bytes =
      mmap(NULL, size, PROT_READ, MAP_SHARED, dictionary, 0);
  madvise((void*)bytes, size, MADV_SEQUENTIAL);

  uint32_t index_start = load_u32(bytes + 0x90);
  PUT_TEXT("INDEX START: 0x");
  put_hex(index_start, 8);
  PUT_TEXT("\n");
  uint32_t block_number = 0;
  for (uint64_t entry = index_start;; entry += 12) {
    ++block_number;
    if (load_u16(bytes + entry + 10) == 0xFFFF) break;
    const uint32_t block_offset = load_u32(bytes + entry);
    const uint16_t shift = load_u16(bytes + block_offset + 4);
    make_room();
    if (block_number == 2) PUT_TEXT(NOTICE);
    PUT_TEXT("BLOCK #");
    put_block_number(block_number);
    PUT_TEXT(" : 0x");
    put_hex(block_offset, 8);
    PUT_TEXT("  ( YOMI SHIFT : 0x");
    put_hex(shift, 4);
    if (block_number == 1) {
      const uint16_t new_shift = (uint16_t)(shift - 0x12);
      PUT_TEXT(" -> 0x");
      put_hex(new_shift, 4);
      PUT_TEXT(" )\n");
      const unsigned char new_bytes[2] = {(unsigned char)(new_shift & 0xFF),
                                          (unsigned char)(new_shift >> 8)};
      pwrite(dictionary, new_bytes, 2, block_offset + 4);
      fsync(dictionary);
    } else {
      PUT_TEXT(" )\n");
    }
  }
  flush_output();
  close(dictionary);

  /* The completion message names the path upper-cased. */
  static char message[4096 + sizeof PATCHED];
  size_t used = 0;
  message[used++] = '\n';
  for (size_t i = 0; i < length; ++i) {
    char c = path[i];
    message[used++] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
  }
  memcpy(message + used, PATCHED, sizeof PATCHED - 1);
  used += sizeof PATCHED - 1;
  return write(2, message, used) == (ssize_t)used ? 0 : 1;
}
