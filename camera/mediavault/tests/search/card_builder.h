// Hand-built record cards for the search tests: segments, one-second blocks,
// calendar marks and event entries written straight into a fresh card made by
// the storage code (rt::Card), field by field as the card tables lay them out.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rec_test_util.h"
#include "record_format.h"

namespace cb {

struct FileState {
  uint64_t end = REC_FIRST_BLOCK;  // where the next stream header goes
  uint32_t blocks = 0;
  uint64_t prev_stream = 0, prev_copy = 0;
  uint64_t cum_video = 0, cum_audio = 0, cum_event = 0;
  uint32_t first_date = 0, first_time = 0;
};

struct BlockSpec {
  uint32_t date = 0;
  uint32_t time = 0;  // HHMMSS
  uint8_t video_code = 5;
  uint32_t width = 320, height = 240;
  int video_frames = 2;  // frames of 16 payload bytes, the first a key frame
  uint32_t video_mask = 1;
  // Values written into the block header in place of the real byte counts
  // (clip sizes over 1 GiB without writing 1 GiB); 0 = the real count.
  uint64_t fake_video_bytes = 0;
};

class Builder {
 public:
  // A fresh card of n files (host root, storage description, every file sized).
  explicit Builder(uint32_t files) : card_(files), files_(files), state_(files + 1) {
    cal_ = open((card_.dir + "/calendar.info").c_str(), O_RDWR);
    ti_ = open((card_.dir + "/timeindex.info").c_str(), O_RDWR);
    ev_ = open((card_.dir + "/eventlist.info").c_str(), O_RDWR);
  }
  ~Builder() {
    for (int fd : {cal_, ti_, ev_})
      if (fd >= 0) close(fd);
  }
  rt::Card& card() { return card_; }
  const std::string& dir() const { return card_.dir; }

  // Starts segment number seg in slot seg % 128 and makes it the current slot.
  void begin_segment(uint32_t seg) {
    seg_ = seg;
    slot_ = int(seg % REC_SLOTS);
    RecTimeIndexEntry e{};
    put(ti_, uint64_t(slot_) * sizeof e, &e, sizeof e);
    // A slot taken by a new segment starts with empty calendar tables.
    std::vector<uint8_t> z(357120, 0);
    put(cal_, rec_cal_day(slot_, 1), z.data(), 31 * 4);
    put(cal_, rec_cal_hour(slot_, 1, 0), z.data(), 744 * 4);
    put(cal_, rec_cal_min(slot_, 1, 0, 0), z.data(), 44640 * 4);
    put(cal_, rec_cal_pos(slot_, 1, 0, 0), z.data(), 44640 * 8);
    uint32_t s = uint32_t(slot_);
    put_file("timeindex_header.info", &s, 4);
    open_ = true;
  }
  // Ends the current segment at its last block.
  void end_segment() {
    RecTimeIndexEntry e = entry();
    e.end_date = last_date_;
    e.end_time = last_time_;
    put(ti_, uint64_t(slot_) * sizeof e, &e, sizeof e);
    open_ = false;
  }
  // Appends a one-second block to a record file for the current segment.
  uint64_t block(int file, const BlockSpec& b) {
    FileState& f = state_[size_t(file)];
    uint64_t so = f.end, copy = so + REC_STREAM_HEADER_SIZE;
    std::vector<uint8_t> frames;
    uint64_t vbytes = 0;
    uint64_t first = copy + REC_BLOCK_HEADER_SIZE, key = first;
    for (int i = 0; i < b.video_frames; ++i) {
      RecFrameHeader fh{};
      fh.type = REC_TYPE_FRAME;
      fh.length = 16;
      fh.kind = 1;
      fh.key = i == 0 ? 1 : 0;
      fh.date = b.date;
      fh.time = b.time * 1000 + uint32_t(i) * 40;
      fh.block_copy = copy;
      fh.key_offset = key;
      uint64_t at = first + frames.size();
      fh.next = i + 1 < b.video_frames ? at + 60 + 16 : 0;
      const auto* p = reinterpret_cast<const uint8_t*>(&fh);
      frames.insert(frames.end(), p, p + sizeof fh);
      frames.insert(frames.end(), 16, uint8_t(0x40 + i));
      vbytes += 16;
    }
    uint64_t video = b.fake_video_bytes ? b.fake_video_bytes : vbytes;
    f.cum_video += video;
    RecStreamHeader sh{};
    sh.type = REC_TYPE_STREAM;
    sh.prev_offset = f.prev_stream;
    sh.offset = so;
    sh.end_offset = first + frames.size();
    sh.video_code = b.video_code;
    sh.width = b.width;
    sh.height = b.height;
    RecBlockHeader bh{};
    bh.type = REC_TYPE_BLOCK;
    bh.block_no = f.blocks + 1;
    bh.segment = seg_;
    bh.bytes = uint32_t(frames.size());
    bh.stream_offset = so;
    bh.prev_copy = f.prev_copy;
    bh.copy_offset = copy;
    bh.next_copy = sh.end_offset + REC_STREAM_HEADER_SIZE;
    bh.date = bh.last_date = b.date;
    bh.time = bh.last_time = b.time * 1000;
    bh.first_frame = first;
    bh.key_offset = key;
    bh.key_length = 16;
    bh.video_frames = uint32_t(b.video_frames);
    bh.video_bytes = video;
    bh.file_video_bytes = f.cum_video;
    bh.video_mask = b.video_mask;
    std::string rec = card_.dir + "/" + std::to_string(file) + ".rec";
    int fd = open(rec.c_str(), O_RDWR);
    put(fd, so, &sh, sizeof sh);
    put(fd, copy, &bh, sizeof bh);
    put(fd, first, frames.data(), frames.size());
    put(fd, rec_block_list_offset(bh.block_no), &bh, sizeof bh);
    f.blocks = bh.block_no;
    f.prev_stream = so;
    f.prev_copy = copy;
    f.end = sh.end_offset;
    if (f.blocks == 1) {
      f.first_date = b.date;
      f.first_time = bh.time;
    }
    RecFileHeader h{};
    h.magic = 1;
    h.version = REC_VERSION;
    h.word8 = 1;
    for (auto& o : h.ones) o = 1;
    std::memcpy(h.device_name, "00:11:22:33:", 12);
    h.first_date = f.first_date;
    h.first_time = f.first_time;
    h.file_size = REC_FILE_SIZE;
    h.last_date = b.date;
    h.last_time = bh.time;
    h.data_end = f.end;
    h.block_count = f.blocks;
    put(fd, 0, &h, sizeof h);
    close(fd);
    // Calendar marks of the slot and the position of the minute's first block.
    int d = int(b.date % 100), hh = int(b.time / 10000), mm = int(b.time / 100 % 100);
    uint32_t one = b.video_mask, w = 0;
    put(cal_, rec_cal_day(slot_, d), &one, 4);
    put(cal_, rec_cal_hour(slot_, d, hh), &one, 4);
    get(cal_, rec_cal_min(slot_, d, hh, mm), &w, 4);
    if (!w) {
      RecCalendarPosition pos{uint32_t(file), uint32_t(copy)};
      put(cal_, rec_cal_pos(slot_, d, hh, mm), &pos, sizeof pos);
    }
    put(cal_, rec_cal_min(slot_, d, hh, mm), &one, 4);
    // Time index entry of the segment.
    RecTimeIndexEntry e = entry();
    if (!e.valid) {
      e.valid = 1;
      e.year = b.date / 10000;
      e.month = b.date / 100 % 100;
      e.start_date = b.date;
      e.start_time = bh.time;
      e.start_file = uint32_t(file);
      e.start_offset = copy;
    }
    e.end_file = uint32_t(file);
    e.end_offset = copy;
    put(ti_, uint64_t(slot_) * sizeof e, &e, sizeof e);
    last_date_ = b.date;
    last_time_ = bh.time;
    rec_info_end_ = file;
    return copy;
  }
  // Several blocks one second apart (HHMMSS arithmetic inside one day).
  void seconds(int file, uint32_t date, uint32_t from_hhmmss, int count, BlockSpec spec = {}) {
    int h = int(from_hhmmss / 10000), m = int(from_hhmmss / 100 % 100), s = int(from_hhmmss % 100);
    for (int i = 0; i < count; ++i) {
      spec.date = date;
      spec.time = uint32_t(h * 10000 + m * 100 + s);
      block(file, spec);
      if (++s == 60) {
        s = 0;
        if (++m == 60) {
          m = 0;
          ++h;
        }
      }
    }
  }
  void rec_info(int start, int end) {
    std::string t = "start_file:" + std::to_string(start) + ".rec\r\nend_file:" + std::to_string(end) + ".rec";
    int fd = open((card_.dir + "/rec.info").c_str(), O_WRONLY | O_TRUNC);
    ssize_t r = write(fd, t.data(), t.size());
    (void)r;
    close(fd);
  }
  void event(uint32_t index, uint32_t date, uint32_t time, uint32_t seg, uint32_t state) {
    RecEventEntry e{0, date, time, seg, 1, 4448, state};
    put(ev_, uint64_t(index) * sizeof e, &e, sizeof e);
  }
  void event_header(uint32_t count, uint32_t newest) {
    RecEventlistHeader h{count, newest};
    put_file("eventlist_header.info", &h, sizeof h);
  }
  // Raw bytes into a card file (for corrupt fixtures).
  void poke(const std::string& name, uint64_t off, const void* data, size_t len) {
    int fd = open((card_.dir + "/" + name).c_str(), O_RDWR);
    put(fd, off, data, len);
    close(fd);
  }
  void put_file(const std::string& name, const void* data, size_t len) { poke(name, 0, data, len); }

 private:
  RecTimeIndexEntry entry() {
    RecTimeIndexEntry e{};
    get(ti_, uint64_t(slot_) * sizeof e, &e, sizeof e);
    return e;
  }
  static void put(int fd, uint64_t off, const void* p, size_t n) {
    ASSERT_EQ(pwrite(fd, p, n, off_t(off)), ssize_t(n));
  }
  static void get(int fd, uint64_t off, void* p, size_t n) { ASSERT_EQ(pread(fd, p, n, off_t(off)), ssize_t(n)); }

  rt::Card card_;
  uint32_t files_;
  std::vector<FileState> state_;
  int cal_ = -1, ti_ = -1, ev_ = -1;
  uint32_t seg_ = 0;
  int slot_ = 0;
  bool open_ = false;
  uint32_t last_date_ = 0, last_time_ = 0;
  int rec_info_end_ = 1;
};

}  // namespace cb
