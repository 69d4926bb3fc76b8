// QBox feeder (see feeder.h).
#include "feeder.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "camlog.h"
#include "kandor.h"
#include "qbox.h"
#include "writestreamer.h"

namespace {

// A span of a file.
struct Span {
  uint64_t offset;
  uint32_t length;
};
// One video access unit: its NAL units (start codes excluded).
struct AccessUnit {
  std::vector<Span> nals;
  uint32_t sample_size;  // every NAL unit after its 4-byte length
};

// The file mapped for a first read; the mapping is dropped after indexing so
// that the frames are read from the file when they are due.
struct MappedFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool open(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return false;
    size = static_cast<size_t>(st.st_size);
    void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) return false;
    data = static_cast<const uint8_t*>(m);
    return true;
  }
  ~MappedFile() {
    if (data) munmap(const_cast<uint8_t*>(data), size);
  }
};

// Access units of an Annex B stream: a unit starts at an access unit
// delimiter, a parameter set, an SEI or the first slice of a picture.
std::vector<AccessUnit> h264_access_units(const uint8_t* s, size_t size) {
  std::vector<std::pair<size_t, size_t>> nals;  // begin, end
  size_t i = 0, begin = std::string::npos;
  while (i + 3 <= size) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (begin != std::string::npos) {
        size_t end = i;
        while (end > begin && s[end - 1] == 0) --end;  // the zero of a 4-byte start code
        nals.push_back({begin, end});
      }
      begin = i + 3;
      i += 3;
      continue;
    }
    ++i;
  }
  if (begin != std::string::npos && begin < size) nals.push_back({begin, size});

  std::vector<AccessUnit> aus;
  AccessUnit cur{};
  bool has_slice = false;
  for (auto [b, e] : nals) {
    if (e <= b || e - b > (16u << 20)) continue;
    int type = s[b] & 0x1f;
    bool slice = type == 1 || type == 5;
    bool first_slice = slice && e - b > 1 && (s[b + 1] & 0x80);  // first_mb_in_slice == 0
    bool starts_au = (type == 9 || type == 7 || type == 8 || type == 6) || first_slice;
    if (starts_au && has_slice) {
      aus.push_back(std::move(cur));
      cur = AccessUnit{};
      has_slice = false;
    }
    cur.nals.push_back({b, static_cast<uint32_t>(e - b)});
    cur.sample_size += 4 + static_cast<uint32_t>(e - b);
    if (slice) has_slice = true;
  }
  if (has_slice) aus.push_back(std::move(cur));
  return aus;
}

std::vector<Span> jpeg_pictures(const uint8_t* s, size_t size) {
  std::vector<Span> out;
  size_t i = 0;
  while (i + 1 < size) {
    if (s[i] != 0xFF || s[i + 1] != 0xD8) {
      ++i;
      continue;
    }
    size_t j = i + 2;
    while (j + 1 < size && !(s[j] == 0xFF && s[j + 1] == 0xD9)) ++j;
    if (j + 1 >= size) break;
    if (j + 2 - i <= (16u << 20)) out.push_back({i, static_cast<uint32_t>(j + 2 - i)});
    i = j + 2;
  }
  return out;
}

bool read_at(int fd, uint64_t offset, uint8_t* out, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

struct Feeder {
  WriteStreamer* ws = nullptr;
  FeederConfig cfg;
  int video_fd = -1, jpeg_fd = -1, g711_fd = -1;
  std::vector<AccessUnit> video;
  std::vector<Span> jpeg;
  uint64_t g711_size = 0;
  uint64_t video_total = 0;

  int fd = -1;
  uint8_t* map = nullptr;  // shared mapping of the region's pages
  size_t map_length = 0;
  uint8_t* region = nullptr;  // map + (base - page start)
  uint32_t ring = 0;

  // Blocks handed to the write streamer and not yet released, in order.
  std::mutex lock;
  std::condition_variable released_cv;
  std::deque<std::pair<uint32_t, uint32_t>> in_flight;
  uint32_t head = 0;

  std::atomic<bool> stop{false};
  std::thread thread;
  std::atomic<uint64_t> video_frames{0}, video_bytes{0}, jpeg_frames{0}, audio_blocks{0}, dropped{0};
};

namespace {

void release_block(CodecBlock* block, void* arg) {
  auto* f = static_cast<Feeder*>(arg);
  std::lock_guard<std::mutex> l(f->lock);
  // Blocks come back in order; a block that is not first is released with
  // those before it.
  while (!f->in_flight.empty()) {
    auto front = f->in_flight.front();
    f->in_flight.pop_front();
    if (front.first == block->offset) break;
  }
  f->released_cv.notify_all();
}

// Room for size bytes at the ring's head (waits a little for releases).
bool reserve(Feeder* f, uint32_t size, uint32_t* offset) {
  std::unique_lock<std::mutex> l(f->lock);
  auto fits = [&](uint32_t at) {
    if (at + size > f->ring) return false;
    if (f->in_flight.empty()) return true;
    uint32_t tail = f->in_flight.front().first;
    uint32_t last_end = f->in_flight.back().first + f->in_flight.back().second;
    if (tail < last_end) return at >= last_end || at + size <= tail;  // not wrapped
    return at + size <= tail && at >= last_end;                       // wrapped
  };
  for (int tries = 0; tries < 200; ++tries) {
    if (fits(f->head)) {
      *offset = f->head;
    } else if (fits(0)) {
      *offset = 0;
    } else {
      f->released_cv.wait_for(l, std::chrono::milliseconds(10));
      if (f->stop.load()) return false;
      continue;
    }
    f->head = (*offset + size + 3) & ~3u;
    f->in_flight.push_back({*offset, size});
    return true;
  }
  return false;
}

// Writes one QBox into the ring (fill writes the sample bytes at the given
// address) and reports it to the write streamer.
template <class Fill>
void put_block(Feeder* f, uint16_t type, int32_t stream_id, uint32_t flags, uint64_t cts, const uint8_t* qmed,
               uint32_t qmed_size, uint32_t sample_size, Fill fill) {
  uint32_t need = QBOX_HEADER_V1 + qmed_size + sample_size + 4;
  uint32_t offset = 0;
  if (need > f->ring / 2 || !reserve(f, need, &offset)) {
    f->dropped.fetch_add(1);
    return;
  }
  uint8_t* box = f->region + offset;
  uint32_t size = QBox_WriteHeaderV1(box, qmed_size + sample_size, type, static_cast<uint16_t>(stream_id), flags, cts);
  if (qmed_size) std::memcpy(box + QBOX_HEADER_V1, qmed, qmed_size);
  if (!fill(box + QBOX_HEADER_V1 + qmed_size)) {
    // A file that shrank under us: the room goes back unannounced.
    {
      std::lock_guard<std::mutex> l(f->lock);
      if (!f->in_flight.empty() && f->in_flight.back().first == offset) {
        f->in_flight.pop_back();
        f->head = offset;
      }
    }
    f->dropped.fetch_add(1);
    return;
  }
  std::memset(box + QBOX_HEADER_V1 + qmed_size + sample_size, 0, size - QBOX_HEADER_V1 - qmed_size - sample_size);
  CodecBlock b{};
  b.codec_index = 0;
  b.offset = offset;
  b.size = size;
  b.stream_id = stream_id;
  b.release = release_block;
  b.release_arg = f;
  WriteStreamer_BlockReady(f->ws, &b);
}

void run(Feeder* f) {
  const FeederConfig& c = f->cfg;
  int64_t start = mono_us();
  size_t vi = 0, ji = 0;
  uint64_t ai = 0;
  uint64_t vn = 0, jn = 0, an = 0;                                     // units sent so far (times and time stamps)
  const uint32_t block = static_cast<uint32_t>(8 * c.audio_block_ms);  // 8 samples per ms
  uint8_t qmed[32] = {};
  qbox_put_be32(qmed + 0, 32);
  qbox_put_be32(qmed + 4, QMED_TYPE);
  qbox_put_be32(qmed + 12, QMED_MAJOR_G711);
  qbox_put_be32(qmed + 16, c.g711_mulaw ? QMED_MINOR_G711_ULAW : QMED_MINOR_G711_ALAW);
  qbox_put_be32(qmed + 28, 16);
  while (!f->stop.load()) {
    int64_t now = mono_us() - start;
    int64_t next = INT64_MAX;
    if (!f->video.empty()) {
      int64_t due = int64_t(vn) * 1000000 / c.h264_fps;
      if (due <= now) {
        if (vi == f->video.size()) {
          if (!c.loop) break;
          vi = 0;
        }
        const AccessUnit& au = f->video[vi++];
        put_block(f, QBOX_STREAM_H264, c.h264_stream_id, 0, vn * 90000 / uint64_t(c.h264_fps), nullptr, 0,
                  au.sample_size, [&](uint8_t* out) {
                    for (const Span& n : au.nals) {
                      qbox_put_be32(out, n.length);
                      if (!read_at(f->video_fd, n.offset, out + 4, n.length)) return false;
                      out += 4 + n.length;
                    }
                    return true;
                  });
        f->video_frames.fetch_add(1);
        f->video_bytes.fetch_add(au.sample_size);
        ++vn;
        continue;
      }
      next = std::min(next, due);
    }
    if (!f->jpeg.empty()) {
      int64_t due = int64_t(jn) * 1000000 / c.jpeg_fps;
      if (due <= now) {
        if (ji == f->jpeg.size()) {
          if (!c.loop) break;
          ji = 0;
        }
        const Span pic = f->jpeg[ji++];
        put_block(f, QBOX_STREAM_JPEG, c.jpeg_stream_id, 0, jn * 90000 / uint64_t(c.jpeg_fps), nullptr, 0, pic.length,
                  [&](uint8_t* out) { return read_at(f->jpeg_fd, pic.offset, out, pic.length); });
        f->jpeg_frames.fetch_add(1);
        ++jn;
        continue;
      }
      next = std::min(next, due);
    }
    if (f->g711_size > 0 && block > 0) {
      int64_t due = int64_t(an) * c.audio_block_ms * 1000;
      if (due <= now) {
        if (ai + block > f->g711_size) {
          if (!c.loop) break;
          ai = 0;
        }
        qbox_put_be32(qmed + 24, block);
        uint64_t at = ai;
        put_block(f, QBOX_STREAM_G711, c.audio_stream_id, QBOX_SAMPLE_QMED, an * block * 90000 / 8000, qmed,
                  sizeof(qmed), block, [&](uint8_t* out) { return read_at(f->g711_fd, at, out, block); });
        ai += block;
        f->audio_blocks.fetch_add(1);
        ++an;
        continue;
      }
      next = std::min(next, due);
    }
    if (next == INT64_MAX) break;
    // Sleep to the next due unit (at most 200 ms, so that a stop is seen).
    int64_t wait = next - (mono_us() - start);
    if (wait > 0) usleep(static_cast<useconds_t>(std::min<int64_t>(wait, 200000)));
  }
}

}  // namespace

Feeder* Feeder_Start(WriteStreamer* ws, const FeederConfig* config) {
  if (!ws || !config) return nullptr;
  auto* f = new Feeder;
  f->ws = ws;
  f->cfg = *config;
  if (f->cfg.h264_fps < 1) f->cfg.h264_fps = 25;
  if (f->cfg.jpeg_fps < 1) f->cfg.jpeg_fps = 5;
  if (f->cfg.audio_block_ms < 1 || f->cfg.audio_block_ms > 1000) f->cfg.audio_block_ms = 40;
  auto open_file = [](const char* path) { return path ? open(path, O_RDONLY | O_CLOEXEC) : -1; };
  bool ok = true;
  if (config->h264_path) {
    f->video_fd = open_file(config->h264_path);
    MappedFile m;
    ok = f->video_fd >= 0 && m.open(f->video_fd) && !(f->video = h264_access_units(m.data, m.size)).empty();
    for (auto& au : f->video) f->video_total += au.sample_size;
  }
  if (ok && config->jpeg_path) {
    f->jpeg_fd = open_file(config->jpeg_path);
    MappedFile m;
    ok = f->jpeg_fd >= 0 && m.open(f->jpeg_fd) && !(f->jpeg = jpeg_pictures(m.data, m.size)).empty();
  }
  if (ok && config->g711_path) {
    f->g711_fd = open_file(config->g711_path);
    struct stat st {};
    ok = f->g711_fd >= 0 && fstat(f->g711_fd, &st) == 0 && st.st_size > 0;
    if (ok) f->g711_size = static_cast<uint64_t>(st.st_size);
  }
  auto close_inputs = [f] {
    for (int fd : {f->video_fd, f->jpeg_fd, f->g711_fd})
      if (fd >= 0) close(fd);
  };
  if (!ok || (f->video.empty() && f->jpeg.empty() && f->g711_size == 0)) {
    CAM_ERR("FEEDER", "feeder", "cannot read the elementary streams\n");
    close_inputs();
    delete f;
    return nullptr;
  }
  // The bitstream memory: anonymous memory of the mapping's size, reached
  // through a link at the device's path (the write streamer of this process
  // opens it there). Memory, not a disk file: nothing is written back.
  std::string path = host_path("/dev/mem");
  host_make_parent_dirs(path);
  f->fd = memfd_create("feeder-bitstream", MFD_CLOEXEC);
  if (f->fd >= 0) {
    std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(f->fd);
    unlink(path.c_str());
    if (symlink(target.c_str(), path.c_str()) != 0) {
      close(f->fd);
      f->fd = -1;
    }
  }
  f->ring = f->cfg.ring_bytes;
  uint64_t base = WS_BITSTREAM_DEFAULT_BASE;
  uint64_t page = base & ~uint64_t(4095);
  if (f->fd < 0 || f->ring < (1u << 20) || base + f->ring > WS_DEVMEM_MAP_SIZE ||
      ftruncate(f->fd, WS_DEVMEM_MAP_SIZE) != 0) {
    CAM_ERR("FEEDER", "feeder", "cannot prepare %s\n", path.c_str());
    if (f->fd >= 0) close(f->fd);
    close_inputs();
    delete f;
    return nullptr;
  }
  f->map_length = size_t(base - page) + f->ring;
  void* m = mmap(nullptr, f->map_length, PROT_READ | PROT_WRITE, MAP_SHARED, f->fd, off_t(page));
  if (m == MAP_FAILED) {
    close(f->fd);
    close_inputs();
    delete f;
    return nullptr;
  }
  f->map = static_cast<uint8_t*>(m);
  f->region = f->map + (base - page);
  // Touch the ring once: the pacing thread then never waits on page faults.
  std::memset(f->region, 0, f->ring);
  f->thread = std::thread(run, f);
  return f;
}

void Feeder_Stop(Feeder* f) {
  if (!f) return;
  f->stop.store(true);
  f->released_cv.notify_all();
  if (f->thread.joinable()) f->thread.join();
  // The write streamer still returns the blocks it holds; the feeder lives
  // until they are back (a write streamer that stopped keeps it forever).
  bool idle = false;
  {
    std::unique_lock<std::mutex> l(f->lock);
    idle = f->released_cv.wait_for(l, std::chrono::seconds(3), [f] { return f->in_flight.empty(); });
  }
  if (!idle) return;
  munmap(f->map, f->map_length);
  close(f->fd);
  for (int fd : {f->video_fd, f->jpeg_fd, f->g711_fd})
    if (fd >= 0) close(fd);
  delete f;
}

void Feeder_GetStats(const Feeder* f, FeederStats* out) {
  *out = FeederStats{};
  if (!f) return;
  out->video_frames = f->video_frames.load();
  out->video_bytes = f->video_bytes.load();
  out->jpeg_frames = f->jpeg_frames.load();
  out->audio_blocks = f->audio_blocks.load();
  out->dropped = f->dropped.load();
}

uint64_t Feeder_VideoBitrate(const Feeder* f) {
  if (!f || f->video.empty()) return 0;
  return f->video_total * 8 * uint64_t(f->cfg.h264_fps) / f->video.size();
}
