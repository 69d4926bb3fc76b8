// Helpers of the media plumbing tests: a private camera root with a file
// standing in for "/dev/mem", QBox fixtures, waiting without wall-clock
// assertions, and running outside tools.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"
#include "kandor_host.h"
#include "qbox.h"
#include "streamer.h"
#include "writestreamer.h"

namespace media_test {

// libmediavault binds to the process's g_currset: keep its definition linked.
[[gnu::used]] static GlobalSetting* const currset_anchor = &g_currset;

inline std::string make_temp_dir(const char* tag) {
  return test_support::temp_dir(std::string("/tmp/media_") + tag + "_");
}

// Sets CAMERA_ROOT to a fresh folder for the whole test program.
inline const std::string& camera_root() {
  static std::string root = [] {
    std::string r = make_temp_dir("root");
    setenv("CAMERA_ROOT", r.c_str(), 1);
    return r;
  }();
  return root;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

inline std::string read_text(const std::string& path) {
  auto v = read_file(path);
  return std::string(v.begin(), v.end());
}

// Runs a shell command; its exit status (0 = success).
inline int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Output of a command.
inline std::string capture(const std::string& cmd) { return test_support::run(cmd); }

// Waits (bounded) until cond holds; the bound only guards against a hang.
inline bool wait_for(const std::function<bool()>& cond, int seconds = 20) {
  return test_support::poll_until(cond, seconds * 1000, 2);
}

// The file behind host_path("/dev/mem"): a sparse file of the mapping's size;
// QBoxes are written at the default bitstream base plus their offset.
struct BitstreamFile {
  int fd = -1;
  BitstreamFile() {
    camera_root();
    std::string dev = host_path("/dev/mem");
    host_make_parent_dirs(dev);
    fd = open(dev.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0 && ftruncate(fd, WS_DEVMEM_MAP_SIZE) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~BitstreamFile() {
    if (fd >= 0) close(fd);
  }
  bool put(uint32_t offset, const std::vector<uint8_t>& bytes) const {
    return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(WS_BITSTREAM_DEFAULT_BASE) + offset) ==
           static_cast<ssize_t>(bytes.size());
  }
};

// A version-1 inline QBox around a sample.
inline std::vector<uint8_t> make_qbox(uint16_t type, uint16_t id, const std::vector<uint8_t>& sample,
                                      uint32_t sample_flags = 0, uint64_t cts = 0) {
  std::vector<uint8_t> box(QBOX_HEADER_V1 + sample.size() + 4, 0);
  uint32_t size = QBox_WriteHeaderV1(box.data(), static_cast<uint32_t>(sample.size()), type, id, sample_flags, cts);
  std::memcpy(box.data() + QBOX_HEADER_V1, sample.data(), sample.size());
  box.resize(size);
  return box;
}

// An H.264 access unit of length-prefixed NAL units with the given types.
inline std::vector<uint8_t> h264_sample(std::initializer_list<int> nal_types, size_t payload = 40) {
  std::vector<uint8_t> s;
  for (int t : nal_types) {
    uint32_t len = static_cast<uint32_t>(payload);
    s.push_back(uint8_t(len >> 24));
    s.push_back(uint8_t(len >> 16));
    s.push_back(uint8_t(len >> 8));
    s.push_back(uint8_t(len));
    s.push_back(uint8_t(0x60 | t));
    for (size_t i = 1; i < payload; ++i) s.push_back(uint8_t(i * 7 + t));
  }
  return s;
}

}  // namespace media_test
