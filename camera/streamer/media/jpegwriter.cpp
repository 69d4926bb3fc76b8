// Snapshot writer ("jpeg" writer type) and the image-buffer thread.
#include "jpegwriter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor.h"
#include "kandor_timefmt.h"
#include "qbox.h"
#include "streamer_threads.h"
#include "trovan.h"
#include "writestreamer.h"

#define JW_TAG "STREAMER"
#define JW_SRC "jpegwriter"

namespace {

constexpr const char* kPidFile = "/var/run/streamer_imgbuf.pid";
constexpr int kBaseNameMax = 768;

// Filled from the open text. Owned by its JpegWriter, which has none before the first
// jpegWriterOpen.
struct JpegWriterSettings {
  char base[kBaseNameMax];  // file name prefix inside the snapshot folder
  int32_t image_count;
  int32_t skip_header;
};

struct JpegWriter {
  // Advances with each attempt to create a file, even a failed one, and restarts at 0 on open.
  uint32_t file_counter;
  JpegWriterSettings* settings;
};

// Everything below is guarded by g_snapLock.
std::mutex g_snapLock;
std::condition_variable g_snapCond;
bool g_snapSignalled = false;  // a pre-event waits for the image-buffer thread
JpegShmCtrl* g_ctrl = nullptr;
uint8_t* g_data = nullptr;
int g_ctrlId = -1, g_dataId = -1;
// The writer last created or opened. Blocks given to another handle still reach jpegm_PushFrame,
// but neither the ring nor a file.
JpegWriter* g_writer = nullptr;
std::string g_recent[JPEG_RECENT_FILES];
int g_recentIndex = 0;

// Positions in the control block are 32-bit words. With 32-bit pointers they are addresses in this
// process's mapping; otherwise the base is 0 and they are plain offsets. Offset 0x1000 is stored
// as 0x40001000 if a 32-bit process maps the ring at 0x40000000, and as 0x1000 in a 64-bit one.
uint32_t base_word() {
  if constexpr (sizeof(void*) == 4) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_data));
  return 0;
}
uint32_t addr_of(uint32_t offset) { return base_word() + offset; }
// Offset of a control-block address, or JPEG_SHM_DATA_SIZE when it does not
// lie in the ring.
uint32_t off_of(uint32_t address) {
  // An address below the base wraps to a large unsigned value, so the one comparison catches both
  // sides of the ring.
  uint32_t off = address - base_word();
  return off < JPEG_SHM_DATA_SIZE ? off : JPEG_SHM_DATA_SIZE;
}

// A count outside 1 to JPEG_ENTRIES, such as 0, selects the whole table. Callers can therefore use
// the result as a divisor and as an index bound.
int entry_count(const JpegShmCtrl* c) {
  int n = c->entries_in_use;
  return n < 1 || n > JPEG_ENTRIES ? JPEG_ENTRIES : n;
}

// Creates the segment if it does not exist yet. On failure *id and *where keep their values, so
// the caller's null pointer marks the segment as missing.
void attach_one(int key, uint32_t size, int* id, void** where) {
  int shm = shmget(host_ipc_key(key), size, IPC_CREAT | 0644);
  if (shm < 0) {
    CAM_ERR(JW_TAG, JW_SRC, "Failed to Create share memory![%d: %s]\n", errno, std::strerror(errno));
    return;
  }
  void* p = shmat(shm, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) {
    CAM_ERR(JW_TAG, JW_SRC, "Failed to attach shared memory[err(%d):%s]\n", errno, std::strerror(errno));
    return;
  }
  *id = shm;
  *where = p;
}

// Needs g_snapLock held. Maps only what is still missing, so it can be called repeatedly and a
// segment that failed is tried again.
int attach_locked() {
  if (!g_ctrl) {
    void* p = nullptr;
    attach_one(JPEG_SHM_CTRL_KEY, JPEG_SHM_CTRL_SIZE, &g_ctrlId, &p);
    g_ctrl = static_cast<JpegShmCtrl*>(p);
  }
  if (!g_data) {
    void* p = nullptr;
    attach_one(JPEG_SHM_DATA_KEY, JPEG_SHM_DATA_SIZE, &g_dataId, &p);
    g_data = static_cast<uint8_t*>(p);
  }
  return g_ctrl && g_data ? 1 : 0;
}

// Rewinds the byte positions only; the entries, their indexes and ring_state stay. ring_end lies
// one past the last byte.
void reset_buffer_locked() {
  if (!g_ctrl) return;
  uint32_t start = addr_of(0);
  g_ctrl->base = base_word();
  g_ctrl->ring_start = start;
  g_ctrl->write_pos = start;
  g_ctrl->published_end = start;
  g_ctrl->ring_end = start + JPEG_SHM_DATA_SIZE;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

int to_int(std::string_view v) {
  std::string s(v);
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" gives 16, "300" is capped to
  // 255, "abc" and "-5" give 0. The cap lets callers narrow the result to uint8_t.
  long n = std::strtol(s.c_str(), &end, 0);
  if (end == s.c_str() || n < 0) return 0;
  return n > 255 ? 255 : static_cast<int>(n);
}

// The base file name stays inside the snapshot folder: the folder part of
// "basefilename" is dropped and the name itself cleaned.
void set_base(JpegWriterSettings* s, std::string_view value) {
  std::string v(value);
  std::string dir = JPEG_SNAPSHOT_DIR;
  if (v.compare(0, dir.size(), dir) == 0) v = v.substr(dir.size());
  jpegWriterCleanBaseName(v.c_str(), s->base, sizeof(s->base));
}

// Reads comma-separated key=value items; an item without '=' is skipped and a repeated key
// overrides the earlier one. It also writes to the control block, so it must run after
// jpegWriterOpen has cleared that. If JPEG_MAX_IMAGES allows 4, "imgbuf=4" gives image_count 4,
// buffer_mode 2 and 6 entries in use.
void parse_open_text(JpegWriterSettings* s, const char* text) {
  std::string_view rest(text ? text : "");
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim(item.substr(0, eq)));
    std::string_view value = trim(item.substr(eq + 1));
    if (key == "basefilename") {
      set_base(s, value);
    } else if (key == "single") {
      s->image_count = to_int(value);
      if (g_ctrl) g_ctrl->buffer_mode = 1;
    } else if (key == "imgbuf") {
      int n = to_int(value);
      s->image_count = n > JPEG_MAX_IMAGES ? JPEG_MAX_IMAGES : n;
      if (g_ctrl) {
        g_ctrl->buffer_mode = 2;
        // The two extra entries are the ones write_buffered keeps away from, so image_count
        // pictures remain available to it.
        g_ctrl->entries_in_use = static_cast<uint8_t>(s->image_count + 2);
      }
    } else if (key == "suffix") {
      if (g_ctrl) g_ctrl->file_naming = static_cast<uint8_t>(to_int(value));
    } else if (key == "jelem") {
      s->skip_header = to_int(value);
    } else {
      std::string v(value);
      std::printf("jpegwriter.c: unrecognized param %s = %s\n", key.c_str(), v.c_str());
    }
  }
}

// The slot about to be reused holds the oldest path, whose file is deleted first. This limits how
// many snapshots stay on disk during a run.
void remember_file(const std::string& path) {
  std::string& slot = g_recent[g_recentIndex];
  // The ring only ever holds names this writer created in its own folder.
  if (!slot.empty()) unlink(slot.c_str());
  slot = path;
  g_recentIndex = (g_recentIndex + 1) % JPEG_RECENT_FILES;
}

// Writes one picture file; false when it could not be written.
bool write_picture_file(const uint8_t* picture, uint32_t size, const char* time_text, bool buffered) {
  // Needs g_snapLock held. Bit 0 of capture_flags, set through jpegWriterRequestCapture, gates
  // file output; without it nothing is created and the counter stands still.
  if (!g_writer || !g_writer->settings || !g_ctrl || !(g_ctrl->capture_flags & 1)) return false;
  char tail[64];
  uint32_t counter = g_writer->file_counter;
  if (g_ctrl->file_naming == 2) {
    // Counter 7 becomes 0007.jpg for a buffered picture and 00007.jpg for a direct one.
    std::snprintf(tail, sizeof(tail), buffered ? "%04u.jpg" : "%05u.jpg", counter % 100000);
  } else {
    char stamp[33];
    // time_text must have 32 readable bytes but need not be terminated, because stamp[32] ends the
    // copy.
    std::memcpy(stamp, time_text, 32);
    stamp[32] = 0;
    // A slash left in the stamp would be taken as a folder. A stamp "01/02 10:30" with counter 107
    // ends up as 01_02_10:30-07.jpg.
    for (char* p = stamp; *p; ++p) {
      if (*p == '/' || *p == ' ') *p = '_';
    }
    std::snprintf(tail, sizeof(tail), "%s-%02u.jpg", stamp, counter % 100);
  }
  g_writer->file_counter += 1;
  std::string dir = host_path(JPEG_SNAPSHOT_DIR);
  host_make_parent_dirs(dir);
  std::string path = dir + g_writer->settings->base + tail;
  // O_NOFOLLOW makes the open fail when the name is an existing symbolic link.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const uint8_t* p = picture;
  uint32_t left = size;
  bool ok = true;
  // write may accept only part of the data, so the loop continues behind what was taken and
  // repeats a call interrupted by a signal.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<uint32_t>(n);
  }
  close(fd);
  // Done after a failed write too, so that a partial file is also deleted in its turn.
  remember_file(path);
  return ok;
}

// One picture into the ring (image-buffer mode, idle phase).
void store_in_ring(const uint8_t* picture, uint32_t size) {
  JpegShmCtrl* c = g_ctrl;
  int count = entry_count(c);
  if (c->current_index >= count) c->current_index = 0;
  // From zeroed indexes with count 4, pictures 1 to 4 stay in state 0, picture 5 enters state 2
  // and picture 8 state 3. Picture 9 goes back to ring_start in state 1, picture 13 enters state 2
  // again, and picture 17 is the next rewind. The byte position thus restarts every second lap.
  switch (c->ring_state) {
    case 0:
      if (c->current_index == 0 && c->previous_index == count - 1) {
        c->ring_state = 2;
        c->fill_count = 1;
      }
      break;
    case 1:
      if (c->current_index == 0) {
        c->ring_state = 2;
        c->fill_count = 1;
      }
      break;
    case 2:
      if (c->fill_count < count) c->fill_count += 1;
      if (c->fill_count >= count) c->ring_state = 3;
      break;
    default:
      c->write_pos = c->ring_start;
      c->ring_state = 1;
      c->current_index = 0;
      c->fill_count = 0;
      break;
  }
  uint32_t at = off_of(c->write_pos);
  // A write position outside the ring falls back to its start.
  if (at >= JPEG_SHM_DATA_SIZE) at = 0;
  // A picture may wrap: with 1000 bytes left before the end, one of 1500 bytes puts 1000 there and
  // 500 at the start. The caller has checked that it is not larger than the ring, so the second
  // part cannot overrun the first.
  uint32_t first = JPEG_SHM_DATA_SIZE - at;
  if (size <= first) {
    std::memcpy(g_data + at, picture, size);
  } else {
    std::memcpy(g_data + at, picture, first);
    std::memcpy(g_data, picture + first, size - first);
  }
  uint32_t next = (at + size) % JPEG_SHM_DATA_SIZE;
  JpegShmEntry& e = c->entries[c->current_index];
  e.index = c->current_index;
  e.address = addr_of(at);
  e.size = size;
  // Stamps the entry at current_index, so it must come before the index moves on.
  jpegWriterStampTime(c);
  e.parity = c->lap_parity;
  if (!c->picture_available && e.index != 0) c->picture_available = 1;
  // A pre-event request waits for this point so that the current picture is the newest one saved.
  // The flag keeps the signal if the thread is not waiting yet, and the thread can go on only
  // after the caller releases g_snapLock.
  if (c->pre_pending) {
    g_snapSignalled = true;
    g_snapCond.notify_all();
    c->pre_pending = 0;
  }
  c->previous_index = c->current_index;
  c->current_index += 1;
  if (c->current_index >= count) {
    c->current_index = 0;
    // Entries of one lap share a parity, which lets write_buffered tell neighbouring laps apart.
    c->lap_parity ^= 1;
  }
  c->write_pos = addr_of(next);
  c->published_end = c->write_pos;
}

// Copies one ring entry out (it may wrap) and writes it as a file.
bool write_entry(const JpegShmEntry& e, uint8_t* scratch) {
  uint32_t at = off_of(e.address);
  if (at >= JPEG_SHM_DATA_SIZE || e.size == 0 || e.size > JPEG_SHM_DATA_SIZE) return false;
  uint32_t first = JPEG_SHM_DATA_SIZE - at;
  // An entry in one piece is written straight from shared memory. Only a wrapped one is joined in
  // scratch, which must hold JPEG_SHM_DATA_SIZE bytes.
  if (e.size <= first) return write_picture_file(g_data + at, e.size, e.time, true);
  std::memcpy(scratch, g_data + at, first);
  std::memcpy(scratch + first, g_data, e.size - first);
  return write_picture_file(scratch, e.size, e.time, true);
}

// The buffered pictures before an event, newest first, under the lock.
void write_buffered(uint8_t* scratch) {
  JpegShmCtrl* c = g_ctrl;
  int count = entry_count(c);
  int cur = c->current_index < count ? c->current_index : 0;
  // current_index is the slot to be written next, so the newest picture lies one before it. With
  // count 6 and current index 2, four wanted pictures come from entries 1, 0, 5 and 4; entries 2
  // and 3 are left alone.
  int newest = (cur + count - 1) % count;
  int wanted = 1;
  // pre_limit caps the second factor when it is not 0: pre_a 2, pre_b 5 and pre_limit 3 ask for 2
  // * 3 = 6 pictures. A pre_a of 0 asks for one.
  if (c->pre_a != 0) {
    int b = c->pre_b;
    if (c->pre_limit && b > c->pre_limit) b = c->pre_limit;
    wanted = c->pre_a * b;
    if (wanted > JPEG_MAX_IMAGES) wanted = JPEG_MAX_IMAGES;
  }
  // The two entries at and after the current index are the next to be
  // overwritten; the walk never reaches them.
  if (wanted > count - 2) wanted = count - 2 > 0 ? count - 2 : 1;
  uint8_t parity = c->entries[newest].parity;
  int changes = 0;
  c->write_state = 1;
  for (int k = 0; k < wanted; ++k) {
    int i = (newest - k + count) % count;
    // An index above newest means the walk has passed slot 0 into the previous lap.
    if (i > newest) c->write_state = 2;
    const JpegShmEntry& e = c->entries[i];
    if (e.size == 0) break;
    // Going back over the lap boundary changes the parity once. A second change means the entry
    // does not belong to these two laps, and the walk ends.
    if (e.parity != parity) {
      if (++changes > 1) break;
      parity = e.parity;
    }
    if (!write_entry(e, scratch)) break;
  }
  // Set at the end of the walk, also when it stopped early.
  c->write_state = 3;
}

}  // namespace

// Drops slashes, backslashes, commas, equals signs and pairs of dots: "../a/b" becomes "ab". The
// result is cut to size - 1 characters and terminated; a null input gives an empty name.
void jpegWriterCleanBaseName(const char* in, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t n = 0;
  for (const char* p = in ? in : ""; *p && n + 1 < size; ++p) {
    if (*p == '/' || *p == ',' || *p == '=' || *p == '\\') continue;
    if (p[0] == '.' && p[1] == '.') {
      ++p;
      continue;
    }
    out[n++] = *p;
  }
  out[n] = 0;
}

// The lock covers only the reading of the pointer. The mapping behind it lasts until
// jpegImgBuf_Detach.
JpegShmCtrl* jpegImgBuf_Ctrl() {
  std::lock_guard<std::mutex> lock(g_snapLock);
  return g_ctrl;
}
uint8_t* jpegImgBuf_Data() {
  std::lock_guard<std::mutex> lock(g_snapLock);
  return g_data;
}
int jpegImgBuf_Attach() {
  std::lock_guard<std::mutex> lock(g_snapLock);
  return attach_locked();
}
// Unmaps the segments without removing them, so their contents outlive the call. The null pointers
// make the other functions here skip the buffer until the next attach.
void jpegImgBuf_Detach() {
  std::lock_guard<std::mutex> lock(g_snapLock);
  if (g_ctrl) shmdt(g_ctrl);
  if (g_data) shmdt(g_data);
  g_ctrl = nullptr;
  g_data = nullptr;
  g_ctrlId = g_dataId = -1;
}

void jpegWriterResetBuffer() {
  std::lock_guard<std::mutex> lock(g_snapLock);
  reset_buffer_locked();
}

// Fills the entry at current_index, or entry 0 if that is out of range. All 32 bytes are copied
// from a zeroed buffer, so nothing of a longer earlier text remains.
void jpegWriterStampTime(JpegShmCtrl* ctrl) {
  if (!ctrl) return;
  int i = ctrl->current_index < JPEG_ENTRIES ? ctrl->current_index : 0;
  char text[32] = {};
  get_format_localtime(KANDOR_NOW, 3, text, sizeof(text));
  std::memcpy(ctrl->entries[i].time, text, sizeof(text));
}

// Event 1 arms a capture, event 2 reports pre-event output and event 3 post-event output. Returns
// -1 and changes nothing when the event does not fit the state; after state 5 only event 1 is
// accepted. The caller must hold g_snapLock when c is the shared block.
int jpegWriterUpdateCaptureState(JpegShmCtrl* c, int event) {
  if (!c) return -1;
  if (event == 1) {
    c->capture_state = 1;
    return 0;
  }
  if (event == 2 && c->capture_state == 1) {
    c->capture_state = 2;
    // Phase 2 takes jpegWriterNewBlock off the ring path, so later pictures go directly to files.
    c->capture_phase = 2;
    return 0;
  }
  if (event == 2 && c->capture_state == 2) {
    c->capture_counter += 1;
    return 0;
  }
  if (event == 3 && c->capture_state <= 3) {
    c->capture_state = 4;
    c->capture_counter += 1;
    return 0;
  }
  if (event == 3 && c->capture_state == 4) {
    c->capture_counter += 1;
    // With post_total 3 and the counter at 0, the third picture ends the capture; a post_total of
    // 0 ends it with the first. Phase 1 then returns to filling the ring.
    if (c->capture_counter >= c->post_total) {
      c->capture_state = 5;
      c->capture_phase = 1;
      c->post_active = 0;
    }
    return 0;
  }
  return -1;
}

// The phase doubles as the event given to jpegWriterUpdateCaptureState, so only 1 (before the
// event) and 3 (after it) are accepted. Files are not written here: the request takes effect as
// further pictures arrive.
void jpegWriterRequestCapture(int a, int b, int phase, int limit, int flags, int parameter) {
  if (phase != 1 && phase != 3) return;
  std::lock_guard<std::mutex> lock(g_snapLock);
  JpegShmCtrl* c = g_ctrl;
  // A refused event returns before any request field is changed.
  if (!c || jpegWriterUpdateCaptureState(c, phase) != 0) return;
  auto byte = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  // The product is limited only when stored: 2 * 3 gives 6, 20 * 20 = 400 is stored as 255.
  // Negative factors count as 0.
  int total = (a < 0 ? 0 : a) * (b < 0 ? 0 : b);
  c->capture_phase = static_cast<uint8_t>(phase);
  c->capture_flags = byte(flags);
  c->capture_param = byte(parameter);
  if (phase == 1) {
    c->post_active = c->post_a = c->post_b = c->post_limit = c->post_total = 0;
    c->pre_pending = 1;
    c->pre_limit = byte(limit);
    c->pre_total = byte(total);
    c->pre_a = byte(a);
    c->pre_b = byte(b);
    c->pre_counter = 0;
  } else {
    c->pre_pending = c->pre_a = c->pre_b = c->pre_limit = c->pre_total = c->pre_counter = 0;
    c->post_active = 1;
    c->post_limit = byte(limit);
    c->post_total = byte(total);
    c->post_a = byte(a);
    c->post_b = byte(b);
    // The state update above has already counted once for a phase 3 request; starting from 0 makes
    // post_total count pictures only.
    c->capture_counter = 0;
  }
}

void* jpegWriterCreate() {
  auto* w = static_cast<JpegWriter*>(std::calloc(1, sizeof(JpegWriter)));
  if (!w) {
    std::printf("cannot allocate memory for JPEG writer \n");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_snapLock);
  g_writer = w;
  return w;
}

int jpegWriterOpen(void* handle, const char* text) {
  auto* w = static_cast<JpegWriter*>(handle);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(g_snapLock);
  attach_locked();
  if (g_ctrl) {
    // The first 8 bytes are left out of the clearing. The positions and defaults have to be set
    // after it, and the open text is parsed later still so that it can override them.
    std::memset(reinterpret_cast<uint8_t*>(g_ctrl) + 8, 0, JPEG_SHM_CTRL_SIZE - 8);
    reset_buffer_locked();
    g_ctrl->capture_phase = 1;
    g_ctrl->file_naming = 1;
  }
  auto* s = static_cast<JpegWriterSettings*>(std::calloc(1, sizeof(JpegWriterSettings)));
  // On this failure the writer keeps its earlier settings.
  if (!s) {
    std::printf("cannot allocate memory  for JPEG writer config \n");
    return 0;
  }
  std::snprintf(s->base, sizeof(s->base), "test");
  s->skip_header = 1;
  parse_open_text(s, text);
  std::free(w->settings);
  w->settings = s;
  w->file_counter = 0;
  g_writer = w;
  return 1;
}

int jpegWriterClose(void* handle) {
  auto* w = static_cast<JpegWriter*>(handle);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(g_snapLock);
  // Done under the lock and before the memory is freed, so the image-buffer thread finds no writer
  // instead of a freed one.
  if (g_writer == w) g_writer = nullptr;
  std::free(w->settings);
  std::free(w);
  return 1;
}

// In image-buffer mode pictures fill the ring until a phase 1 request makes the thread save the
// buffered ones. That moves to phase 2, where pictures go directly to files if store_event_files
// is set. A phase 3 request then counts post_total pictures, after which the ring is used again.
int jpegWriterNewBlock(void* handle, const uint8_t* qbox, uint32_t size) {
  auto* w = static_cast<JpegWriter*>(handle);
  if (!w || !qbox || size < QBOX_HEADER_V1) return 0;
  if (QBox_GetStreamClass(qbox) != QBOX_CLASS_JPEG) return 0;
  uint32_t box = QBox_GetBoxSize(qbox);
  // Given size 1004 and a box size of 1001, the 3 bytes behind the box are left out.
  if (box >= QBOX_HEADER_V1 && box < size) size = box;  // never past the box
  bool skip = !w->settings || w->settings->skip_header;
  const uint8_t* picture = skip ? qbox + QBOX_HEADER_V1 : qbox;
  uint32_t psize = skip ? size - QBOX_HEADER_V1 : size;
  // Padding of the box is not part of the picture: keep it up to its end marker.
  if (skip && QBox_IsPadded(qbox)) {
    // Removes at most three zero bytes and stops at FF D9 or at a byte that is not zero: a tail of
    // FF D9 00 00 loses two bytes.
    for (int k = 0; k < 3 && psize > 2 && !(picture[psize - 2] == 0xff && picture[psize - 1] == 0xd9); ++k) {
      if (picture[psize - 1] != 0) break;
      --psize;
    }
  }
  if (psize == 0) return 0;

  JpegmFrame frame{};
  frame.picture = picture;
  frame.size = psize;
  // Pushed before taking the lock, so this does not wait for the image-buffer thread and works
  // without shared memory. The frame only points into the caller's qbox.
  jpegm_PushFrame(&frame, 0);

  std::lock_guard<std::mutex> lock(g_snapLock);
  JpegShmCtrl* c = g_ctrl;
  if (!c || !g_data || g_writer != w) return 1;
  if (c->buffer_mode == 2 && c->capture_phase == 1) {
    // A picture larger than the whole ring is left out.
    if (psize <= JPEG_SHM_DATA_SIZE) store_in_ring(picture, psize);
  } else if ((c->buffer_mode == 1 || c->capture_phase == 2) && (c->capture_state == 1 || c->capture_state == 2)) {
    if (c->store_event_files) {
      // The entry at current_index is only borrowed to hold the time text; the ring does not
      // advance.
      jpegWriterStampTime(c);
      write_picture_file(picture, psize, c->entries[c->current_index % JPEG_ENTRIES].time, false);
      jpegWriterUpdateCaptureState(c, 2);
    }
  } else if (c->capture_phase == 3 && c->capture_state < 5) {
    jpegWriterStampTime(c);
    if (c->post_active && c->store_event_files) {
      write_picture_file(picture, psize, c->entries[c->current_index % JPEG_ENTRIES].time, false);
    }
    // Clears post_active on the last picture, which is why the ring is rewound right after it.
    jpegWriterUpdateCaptureState(c, 3);
    if (!c->post_active) reset_buffer_locked();
  }
  return 1;
}

namespace {
// The mapped variant reports 1 even when the block was rejected.
int jw_new_block_mapped(void* h, const uint8_t* d, uint32_t n, int, const uint8_t*) {
  jpegWriterNewBlock(h, d, n);
  return 1;
}
int jw_one(void*) { return 1; }
int jw_command(void*, int, const uintptr_t*) { return 1; }
int jw_open(void* h, const char* t) { return jpegWriterOpen(h, t); }
}  // namespace

extern const BitstreamWriterOps g_jpegWriterOps = {
    jpegWriterCreate,
    jw_open,
    jpegWriterClose,
    jpegWriterNewBlock,
    jw_new_block_mapped,
    jw_command,
    jw_one,
    jw_one,
    jw_one,
    nullptr,
    nullptr,
    nullptr,
};

// Saves the pictures from before an event, so that the thread delivering blocks only has to
// signal. It ends when slot->run becomes 0; without a slot it runs on.
void* streamerImgBuf_Thread(StreamerThreadSlot* slot) {
  pidfile_create(kPidFile);
  // Allocated once, at ring size, because a wrapped entry can be as large as the ring.
  auto* scratch = static_cast<uint8_t*>(std::malloc(JPEG_SHM_DATA_SIZE));
  {
    std::lock_guard<std::mutex> lock(g_snapLock);
    attach_locked();
    if (g_ctrl) g_ctrl->picture_available = 0;
    reset_buffer_locked();
    // Forgets the paths without deleting the files, so snapshots from an earlier run stay on disk.
    for (auto& r : g_recent) r.clear();
    g_recentIndex = 0;
  }
  auto running = [slot] { return !slot || std::atomic_ref<int32_t>(slot->run).load(std::memory_order_acquire) != 0; };
  while (running()) {
    std::unique_lock<std::mutex> lock(g_snapLock);
    // Woken by the writer; the timeout only lets the thread see its run flag.
    g_snapCond.wait_for(lock, std::chrono::milliseconds(100), [] { return g_snapSignalled; });
    if (!g_snapSignalled) continue;
    // Cleared before the checks below, so a signal that cannot be served is dropped rather than
    // retried.
    g_snapSignalled = false;
    JpegShmCtrl* c = g_ctrl;
    if (!c || !g_data || !scratch) continue;
    // ring_state 0 means the ring has not completed its first lap, and nothing is saved then. The
    // lock stays held while the files are written: the entries cannot change meanwhile, but
    // jpegWriterNewBlock has to wait.
    if (c->buffer_mode == 2 && c->capture_phase == 1 && c->ring_state != 0) {
      write_buffered(scratch);
      jpegWriterUpdateCaptureState(c, 2);
    }
  }
  std::free(scratch);
  pidfile_remove(kPidFile);
  return nullptr;
}
