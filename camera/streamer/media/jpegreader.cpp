// JPEG file reader: pictures from a file or named pipe, one QBox each.
#include "jpegreader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qbox.h"
#include "readstreamer.h"

namespace {

// Reading state kept between jpgMakeQBox calls, so that one picture may arrive over several of
// them. jpgReaderCreate allocates it and jpgReaderClose frees it.
struct JpgReader {
  int fd = -1;
  int32_t stream_id = -1;
  int loop = 0;
  int pipe = 0;
  int search = 0;  // 0 looking for SOI, 1 looking for EOI
  // Bytes read but not yet part of a finished picture. While looking for an
  // EOI they start with the picture's SOI; scan is where the search goes on.
  std::vector<uint8_t> pending;
  size_t scan = 0;
  // Boxes handed out stay owned by the reader: a box is freed when its slot comes round again,
  // JPGR_BOXES pictures later, or by reset. A caller must be done with it by then.
  uint8_t* boxes[JPGR_BOXES] = {};
  int next_box = 0;
  int64_t start_offset = 0;
  int64_t byte_limit = 0;
  // Counts bytes since the last reset, across loops; position instead goes back when the file is
  // rewound.
  int64_t total_read = 0;
  int64_t position = 0;
  int eof = 0;
};

// Only element 0 of each list counts, and the second list wins unless it holds -1: first 3 and
// second 7 give 7, first 3 and second -1 give 3.
int32_t pick_id(const int32_t* first, const int32_t* second) {
  if (second && second[0] != -1) return second[0];
  return first ? first[0] : -1;
}

// Leaves fd, stream_id, loop, start_offset and byte_limit as they are. Box pointers given out
// earlier are invalid afterwards.
void reset(JpgReader* r) {
  for (auto& b : r->boxes) {
    std::free(b);
    b = nullptr;
  }
  r->next_box = 0;
  r->pending.clear();
  r->pending.shrink_to_fit();
  r->scan = 0;
  r->search = 0;
  r->total_read = 0;
  r->position = 0;
  r->eof = 0;
}

// Reads one piece; false at the end of the source or on an error.
bool read_piece(JpgReader* r) {
  size_t at = r->pending.size();
  // Grows by a full piece first so that read can write in place; both exits then trim to what
  // really arrived.
  r->pending.resize(at + JPGR_PIECE);
  ssize_t n;
  do {
    n = read(r->fd, r->pending.data() + at, JPGR_PIECE);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    r->pending.resize(at);
    r->eof = 1;
    return false;
  }
  r->pending.resize(at + static_cast<size_t>(n));
  r->total_read += n;
  r->position += n;
  return true;
}

// Searches the pending bytes for a two-byte marker from r->scan.
long find_marker(JpgReader* r, uint8_t second) {
  const std::vector<uint8_t>& p = r->pending;
  // Comparing i + 1 with the size, rather than i with size - 1, keeps an empty buffer from
  // producing a huge unsigned bound.
  for (size_t i = r->scan; i + 1 < p.size(); ++i) {
    if (p[i] == 0xff && p[i + 1] == second) return static_cast<long>(i);
  }
  return -1;
}

// The picture pending[0, length) as a new box; its padded size or a negative
// result.
int32_t make_box(JpgReader* r, size_t length, uint8_t** out) {
  uint32_t size = QBOX_HEADER_V1 + static_cast<uint32_t>(length);
  // Rounds up to 64 and adds 64 spare zero bytes: size 1001 gives 1024 + 64 = 1088, which also
  // covers the padded size 1004 returned below.
  size_t alloc = ((size + 63) & ~size_t(63)) + 64;
  auto* box = static_cast<uint8_t*>(std::calloc(1, alloc));
  if (!box) return JPGR_NO_MEMORY;
  QBox_WriteHeaderV1(box, static_cast<uint32_t>(length), QBOX_STREAM_JPEG, static_cast<uint16_t>(r->stream_id), 0, 0);
  QBox_SetBoxSize(box, size);  // the box size is not padded; the padding follows it
  std::memcpy(box + QBOX_HEADER_V1, r->pending.data(), length);
  // The old box goes only once the new one exists, so a failed allocation leaves the ring
  // unchanged.
  std::free(r->boxes[r->next_box]);
  r->boxes[r->next_box] = box;
  r->next_box = (r->next_box + 1) % JPGR_BOXES;
  *out = box;
  return static_cast<int32_t>((size + 3) & ~3u);
}

}  // namespace

void* jpgReaderCreate(const int32_t* first_ids, const int32_t* second_ids, int) {
  auto* r = new (std::nothrow) JpgReader();
  if (!r) {
    std::printf("cannot allocate memory for JPEG reader \n");
    return nullptr;
  }
  r->stream_id = pick_id(first_ids, second_ids);
  return r;
}

int jpgReaderOpen(void* handle, const char* name) {
  auto* r = static_cast<JpgReader*>(handle);
  if (!r || !name) return 0;
  // An fd that is still open is kept; for a regular file the call then just goes back to
  // start_offset.
  if (r->fd < 0) {
    r->fd = open(name, O_RDONLY | O_CLOEXEC);
    if (r->fd < 0) return 0;
    std::printf("JPEG Reader: Opened fd %d\n", r->fd);
  }
  struct stat st {};
  if (fstat(r->fd, &st) != 0) return 0;
  r->pipe = S_ISFIFO(st.st_mode) ? 1 : 0;
  if (!r->pipe) {
    lseek(r->fd, r->start_offset, SEEK_SET);
    r->position = r->start_offset;
  }
  r->eof = 0;
  return 1;
}

int jpgReaderClose(void* handle) {
  auto* r = static_cast<JpgReader*>(handle);
  if (!r) return 0;
  if (r->fd >= 0) close(r->fd);
  reset(r);
  delete r;
  return 1;
}

// Returns 1 for valid arguments even without a picture; the outcome is in *size. At most one
// picture is cut per call, and bytes after it wait in pending for the next call.
int jpgMakeQBox(void* handle, uint8_t** data, int32_t* size, int32_t* au_count, int32_t* stream_id, int32_t* kind) {
  auto* r = static_cast<JpgReader*>(handle);
  if (!r || !data || !size) return 0;
  *data = nullptr;
  *size = 0;
  if (au_count) *au_count = 5;
  if (kind) *kind = 1;
  if (stream_id) *stream_id = r->stream_id;
  if (r->fd < 0) {
    *size = JPGR_END;
    return 1;
  }
  int pieces = 0;
  for (;;) {
    if (r->search == 0) {
      long soi = find_marker(r, 0xd8);
      if (soi >= 0) {
        // Puts the SOI at index 0, so that the finished picture is simply pending[0, length). The
        // search goes on at 2, behind the marker itself.
        r->pending.erase(r->pending.begin(), r->pending.begin() + soi);
        r->search = 1;
        r->scan = 2;
        continue;
      }
      // Nothing before an SOI is kept, except a last 0xFF that may start one.
      bool keep = !r->pending.empty() && r->pending.back() == 0xff;
      r->pending.erase(r->pending.begin(), r->pending.end() - (keep ? 1 : 0));
      r->scan = 0;
    } else {
      long eoi = find_marker(r, 0xd9);
      if (eoi >= 0) {
        size_t length = static_cast<size_t>(eoi) + 2;
        int32_t n = make_box(r, length, data);
        // The pending bytes and search state are untouched here, so the next call tries the same
        // picture again.
        if (n < 0) {
          *size = n;
          return 1;
        }
        r->pending.erase(r->pending.begin(), r->pending.begin() + static_cast<long>(length));
        r->search = 0;
        r->scan = 0;
        *size = n;
        break;
      }
      // Resumes at the last byte, which may be a 0xFF whose 0xD9 comes with the next piece: 32768
      // pending bytes give scan 32767.
      r->scan = r->pending.size() > 2 ? r->pending.size() - 1 : 2;
      // The limit is 256 * 32768 = 8388608 bytes.
      if (r->pending.size() > static_cast<size_t>(JPGR_MAX_PIECES) * JPGR_PIECE) {
        // A picture this large cannot be one of ours: look for the next one.
        r->pending.clear();
        r->search = 0;
        r->scan = 0;
      }
    }
    // Gives control back with *size 0 after this many pieces; the search state stays, so the next
    // call carries on.
    if (pieces >= JPGR_MAX_PIECES) break;
    if (!read_piece(r)) break;
    ++pieces;
  }
  if (*size == 0 && r->eof) {
    // An unfinished picture at the end is dropped, so that its bytes do not run into the start of
    // the file. This call reports 0 and the next one reads again.
    if (r->loop && !r->pipe) {
      std::printf("JPEG Reader: Loop back to beginning\n");
      lseek(r->fd, 0, SEEK_SET);
      r->position = 0;
      r->pending.clear();
      r->search = 0;
      r->scan = 0;
      r->eof = 0;
    } else {
      *size = JPGR_END;
    }
  }
  if (r->byte_limit > 0 && r->total_read > r->byte_limit) *size = JPGR_LIMIT;
  return 1;
}

int jpgReaderCommand(void* handle, int code, int32_t value, int32_t) {
  auto* r = static_cast<JpgReader*>(handle);
  if (!r) return 0;
  if (code == 2) {
    r->loop = value;
  } else if (code == 6) {
    r->start_offset = value < 0 ? 0 : value;
    r->position = r->start_offset;
    // Without an open source the offset just waits for jpgReaderOpen.
    if (r->fd >= 0) {
      if (r->pipe)
        std::printf("JPG Reader: ERROR: File offset doesn't apply to named pipes\n");
      else
        lseek(r->fd, r->start_offset, SEEK_SET);
    }
  } else if (code == 9) {
    r->byte_limit = value < 0 ? 0 : value;
  }
  return 1;
}

int jpgReaderSwitchSource(void* handle, const int32_t* first_ids, const int32_t* second_ids, int, int name_changed) {
  auto* r = static_cast<JpgReader*>(handle);
  if (!r) return 0;
  // With an unchanged name the fd stays open. After a change jpgMakeQBox reports JPGR_END until
  // jpgReaderOpen is called.
  if (name_changed && r->fd >= 0) {
    close(r->fd);
    r->fd = -1;
  }
  reset(r);
  r->stream_id = pick_id(first_ids, second_ids);
  return 1;
}

int jpgReaderQuery(void* handle, int code, int64_t* value) {
  auto* r = static_cast<JpgReader*>(handle);
  if (!r || !value) return 0;
  // Other codes leave *value untouched and still return 1.
  if (code == 1)
    *value = r->position;
  else if (code == 3)
    *value = 1;
  return 1;
}

namespace {
int jr_show(void*) { return 1; }
}  // namespace

extern const BitstreamReaderOps g_jpegReaderOps = {
    jpgReaderCreate, jpgReaderOpen,         jpgReaderClose, jpgMakeQBox,    jpgReaderCommand,
    jr_show,         jpgReaderSwitchSource, nullptr,        jpgReaderQuery,
};
