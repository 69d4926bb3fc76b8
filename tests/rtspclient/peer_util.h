// Helpers of the client's end-to-end tests: child processes (the GStreamer
// RTSP server, ffmpeg, tshark), a private camera root, free ports, pulling
// samples through the RTP reader and turning them into files that ffmpeg
// reads.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qbox.h"
#include "rtpreader.h"

namespace peer {

using Bytes = std::vector<uint8_t>;

using test_support::free_even_udp_port;
using test_support::free_port;
using test_support::run;

// A child process this test started; stopped by its own pid.
struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  bool start(const std::vector<std::string>& argv, bool capture_out = true) {
    int fds[2] = {-1, -1};
    if (capture_out && pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      if (capture_out) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
      } else {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
      }
      setpgid(0, 0);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (capture_out) {
      close(fds[1]);
      out = fds[0];
    }
    return pid > 0;
  }
  // Waits for a line containing text on the child's output.
  bool wait_line(const std::string& text, int seconds) {
    std::string seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out, buf, sizeof(buf));
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
      if (seen.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int wait_exit() {
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop(int sig = SIGTERM) {
    if (pid > 0) {
      kill(pid, sig);
      int status = 0;
      for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
  }
};

inline void write_file(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
}

inline Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string temp_dir(const char* tag) { return test_support::temp_dir(std::string("/tmp/") + tag + "-"); }

struct Sample {
  Bytes box;
  int kind = 0;
  int id = 0;
  uint32_t flags() const { return QBox_GetSampleFlags(box.data()); }
  Bytes data() const {
    const uint8_t* d = QBox_GetSampleData(box.data());
    return Bytes(d, d + QBox_GetSampleDataSize(box.data()));
  }
};

// Takes samples of a kind until count are collected or seconds passed.
inline std::vector<Sample> pull(void* reader, int kind, size_t count, int seconds) {
  std::vector<Sample> out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (out.size() < count && std::chrono::steady_clock::now() < end) {
    uint8_t* data = nullptr;
    int32_t size = 0, units = 0, id = 0, k = 0;
    if (rtpReaderGetBlock(reader, &data, &size, &units, &id, &k) == 1) {
      if (k == kind) out.push_back(Sample{Bytes(data, data + size), k, id});
    } else {
      // As the read streamer does, come back a little later.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return out;
}

// H.264 samples (length-prefixed units) as an Annex B stream.
inline Bytes annex_b(const std::vector<Sample>& samples) {
  Bytes out;
  for (const Sample& s : samples) {
    Bytes d = s.data();
    size_t at = 0;
    while (at + 4 <= d.size()) {
      uint32_t n = (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
      if (n == 0 || at + 4 + n > d.size()) break;
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), d.begin() + long(at) + 4, d.begin() + long(at + 4 + n));
      at += 4 + n;
    }
  }
  return out;
}

// Motion JPEG samples (length word + picture) as concatenated pictures.
inline Bytes jpegs(const std::vector<Sample>& samples) {
  Bytes out;
  for (const Sample& s : samples) {
    Bytes d = s.data();
    if (d.size() < 4) continue;
    uint32_t n = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
    if (4 + n > d.size()) continue;
    out.insert(out.end(), d.begin() + 4, d.begin() + 4 + n);
  }
  return out;
}

// Codec bytes of G.711 / G.726 samples (after the qmed box).
inline Bytes audio_bytes(const std::vector<Sample>& samples) {
  Bytes out;
  for (const Sample& s : samples) {
    Bytes d = s.data();
    uint32_t q = Qmed_GetBoxSize(d.data());
    uint32_t n = Qmed_GetMajorMediaType(d.data()) == QMED_MAJOR_G711 ? QmedG711_GetDataSize(d.data())
                                                                     : static_cast<uint32_t>(d.size()) - q;
    if (q + n > d.size()) continue;
    out.insert(out.end(), d.begin() + q, d.begin() + q + n);
  }
  return out;
}

// AAC samples as ADTS frames (one access unit per sample from GStreamer).
inline Bytes adts(const std::vector<Sample>& samples, int* frames) {
  Bytes out;
  *frames = 0;
  for (const Sample& s : samples) {
    if (s.flags() == 0x201) continue;  // the configuration sample
    Bytes d = s.data();
    if (d.size() < 44) continue;
    uint16_t config = static_cast<uint16_t>((d[40] << 8) | d[41]);
    int object = config >> 11, freq = (config >> 7) & 15, channels = (config >> 3) & 15;
    // Units: 2 zero bytes, then the access unit.
    Bytes au(d.begin() + 44, d.end());
    // The box is padded to 4 bytes; the padding is 1 to 3 zero bytes.
    for (int k = 0; k < 3 && QBox_IsPadded(s.box.data()) && au.size() > 1 && au.back() == 0; ++k) au.pop_back();
    size_t len = au.size() + 7;
    uint8_t h[7] = {0xff,
                    0xf1,
                    static_cast<uint8_t>(((object - 1) << 6) | (freq << 2) | (channels >> 2)),
                    static_cast<uint8_t>(((channels & 3) << 6) | (len >> 11)),
                    static_cast<uint8_t>(len >> 3),
                    static_cast<uint8_t>(((len & 7) << 5) | 0x1f),
                    0xfc};
    out.insert(out.end(), h, h + 7);
    out.insert(out.end(), au.begin(), au.end());
    *frames += 1;
  }
  return out;
}

// Dominant frequency of 16-bit mono samples, from zero crossings.
inline double tone_hz(const Bytes& s16, int rate) {
  size_t n = s16.size() / 2;
  int crossings = 0;
  int16_t prev = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t v = static_cast<int16_t>(s16[2 * i] | (s16[2 * i + 1] << 8));
    if (i > 0 && ((prev < 0 && v >= 0) || (prev >= 0 && v < 0))) ++crossings;
    prev = v;
  }
  return n ? crossings / 2.0 / (double(n) / rate) : 0;
}

inline int ffprobe_frames(const std::string& args) {
  std::string out =
      run("ffprobe -v error -count_frames -select_streams 0 -show_entries stream=nb_read_frames -of csv=p=0 " + args +
          " 2>/dev/null");
  return std::atoi(out.c_str());
}

}  // namespace peer
