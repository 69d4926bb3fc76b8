// Writer type "dump" of the tests: collects what the write streamer gives it
// into a file, to look at a stream with ffprobe. Not in the daemon's writer
// table; a test adds it with dumpWriter_Register() (dumpwriter.h).
//
// Open text: "file=<path>[,format=qbox|es]" (a text without "=" is the path).
//   qbox  every block as delivered, QBox header included (default); blocks in
//         mapped codec memory are copied with sendfile() from the memory
//         descriptor
//   es    the elementary stream: H.264 as Annex B (each 4-byte length prefix
//         becomes a start code), JPEG pictures up to their end marker, G.711
//         bytes after the qmed box; other samples as they are
// The path is used as given (it truncates any file it is given), which is why
// only tests carry it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/sendfile.h>
#include <unistd.h>

#include "dumpwriter.h"

#include <mutex>

#include "qbox.h"
#include "writestreamer.h"

namespace {

struct DumpWriter {
  int fd = -1;
  bool es = false;
};

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void* dump_create() { return new DumpWriter(); }

int dump_open(void* handle, const char* name) {
  auto* d = static_cast<DumpWriter*>(handle);
  if (!d || !name) return 0;
  std::string path;
  std::string_view text(name);
  if (text.find('=') == std::string_view::npos) {
    path = std::string(trim(text));
  } else {
    while (!text.empty()) {
      size_t comma = text.find(',');
      std::string_view item = text.substr(0, comma);
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = trim(item.substr(0, eq)), value = trim(item.substr(eq + 1));
      if (key == "file")
        path = std::string(value);
      else if (key == "format")
        d->es = value == "es";
    }
  }
  if (path.empty()) return 0;
  if (d->fd >= 0) close(d->fd);
  d->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return d->fd >= 0 ? 1 : 0;
}

int dump_close(void* handle) {
  auto* d = static_cast<DumpWriter*>(handle);
  if (!d) return 0;
  if (d->fd >= 0) close(d->fd);
  delete d;
  return 1;
}

// The elementary-stream bytes of one QBox.
void write_es(DumpWriter* d, const uint8_t* data, uint32_t size) {
  uint32_t header = QBox_Check(data, size);
  if (!header) return;
  uint32_t box = QBox_GetBoxSize(data);
  const uint8_t* p = data + header;
  uint32_t n = box - header;
  uint32_t qmed = 0;
  if ((QBox_GetSampleFlags(data) & QBOX_SAMPLE_QMED) && n >= 8) {
    qmed = Qmed_GetBoxSize(p);
    if (qmed > n) return;
  }
  int cls = QBox_GetStreamClass(data);
  uint16_t type = QBox_GetStreamType(data);
  if (cls == QBOX_CLASS_VIDEO) {
    p += qmed;
    n -= qmed;
    static const uint8_t start[4] = {0, 0, 0, 1};
    while (n >= 4) {
      uint32_t len = qbox_be32(p);
      if (len == 0 || len > n - 4) break;
      write_all(d->fd, start, 4);
      write_all(d->fd, p + 4, len);
      p += 4 + len;
      n -= 4 + len;
    }
    return;
  }
  if (cls == QBOX_CLASS_JPEG) {
    p += qmed;
    n -= qmed;
    while (n >= 2 && !(p[n - 2] == 0xff && p[n - 1] == 0xd9)) --n;  // drop the padding
    write_all(d->fd, p, n);
    return;
  }
  if (type == QBOX_STREAM_G711 && qmed >= Qmed_GetG711Size(0)) {
    uint32_t bytes = QmedG711_GetDataSize(p);
    if (bytes > n - qmed) bytes = n - qmed;
    write_all(d->fd, p + qmed, bytes);
    return;
  }
  write_all(d->fd, p + qmed, n - qmed);
}

int dump_new_block(void* handle, const uint8_t* data, uint32_t size) {
  auto* d = static_cast<DumpWriter*>(handle);
  if (!d || d->fd < 0 || !data || size == 0) return 0;
  if (d->es)
    write_es(d, data, size);
  else
    write_all(d->fd, data, size);
  return 1;
}

int dump_new_block_mapped(void* handle, const uint8_t* data, uint32_t size, int mem_fd, const uint8_t* map_base) {
  auto* d = static_cast<DumpWriter*>(handle);
  if (!d || d->fd < 0 || !data || size == 0) return 0;
  if (d->es || mem_fd < 0 || !map_base || data < map_base) return dump_new_block(handle, data, size);
  off_t off = static_cast<off_t>(data - map_base);
  size_t left = size;
  while (left > 0) {
    ssize_t n = sendfile(d->fd, mem_fd, &off, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Not every descriptor can be spliced: copy what is left.
      return write_all(d->fd, data + (size - left), left) ? 1 : 0;
    }
    left -= static_cast<size_t>(n);
  }
  return 1;
}

int dump_one(void* handle) { return handle ? 1 : 0; }
int dump_command(void*, int, const uintptr_t*) { return 1; }

const BitstreamWriterOps kDumpWriterOps = {
    dump_create, dump_open, dump_close, dump_new_block, dump_new_block_mapped, dump_command, nullptr, dump_one,
    dump_one,    nullptr,   nullptr,    nullptr,
};

}  // namespace

bool dumpWriter_Register() {
  static std::once_flag once;
  static bool added = false;
  std::call_once(once, [] { added = WriteStreamer_RegisterWriterType("dump", &kDumpWriterOps) == 1; });
  return added;
}
