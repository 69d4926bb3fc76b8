// Position stores of the FCB and ZKR drivers and the line drain they share.
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kandor_host.h"
#include "kandor_serial.h"
#include "visca_line.h"

// Takes 1 to 16 words, since the buffer holds 64 bytes. Words past the returned number stay as the
// caller set them, and a trailing part of a word is dropped: 10 bytes give 2 words.
int visca_store_load(const char* fixed_path, uint32_t* words, int count) {
  if (count <= 0 || count > 16) return -1;
  std::string path = host_path(fixed_path);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  uint8_t bytes[64] = {};
  ssize_t got = 0;
  // One read may return less than asked, so it repeats until the request is full, the file ends or
  // a read fails.
  while (got < count * 4) {
    ssize_t n = read(fd, bytes + got, static_cast<size_t>(count * 4 - got));
    if (n <= 0) break;
    got += n;
  }
  close(fd);
  int whole = static_cast<int>(got / 4);
  for (int i = 0; i < whole; ++i)
    words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
               uint32_t{bytes[4 * i + 3]} << 24;
  return whole;
}

int visca_store_save(const char* fixed_path, const uint32_t* words, int count) {
  if (count <= 0 || count > 16) return -1;
  std::string path = host_path(fixed_path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // The directory may be what was lacking, so it is made and the open is tried once more.
    host_make_parent_dirs(path);
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
  }
  uint8_t bytes[64];
  // Shifts fix the byte order whatever the host's: 1295 is stored as 0F 05 00 00.
  for (int i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  bool ok = write(fd, bytes, static_cast<size_t>(count * 4)) == count * 4;
  close(fd);
  return ok ? 0 : -1;
}

void visca_line_drain(int fd) {
  uint8_t junk[64];
  // The cap ends the loop even when the line never falls silent.
  for (int total = 0; total < 256;) {
    int n = serial_read(fd, junk, sizeof junk);
    if (n <= 0) return;
    total += n;
  }
}
