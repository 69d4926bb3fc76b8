// The live-session library's side of the fan-in benchmark: one CMediaTap
// with N sessions of one RTSP URL over one method; counts the whole frames
// and their bytes the sessions deliver and prints them at the end.
//
//   fanin_host URL PORT METHOD SESSIONS SECONDS
//
// Prints "connected N" once every session reported 1094 (or the first second
// passed), then "frames F bytes B seconds S" for the time after that.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "media_tap.h"

namespace {

std::atomic<unsigned long long> g_frames{0}, g_bytes{0};
std::atomic<int> g_counting{0};

class Counter final : public _IStreamReceiver2 {
 public:
  void OnLiveFrame(FrameDescriptor* f) override {
    if (!g_counting.load(std::memory_order_relaxed) || f->mediaKind != 0) return;
    g_frames.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(f->length, std::memory_order_relaxed);
  }
  void OnPlaybackFrame(FrameDescriptor*) override {}
  void StartPlayback() override {}
  void CreatePlaybackEvent() override {}
  void PausePlayback(int) override {}
  void StopPlayback() override {}
  void FlushLiveFrames() override {}
  int IsPlaybackActive() override { return 0; }
  void OnGRMessage(std::uint32_t, _GR_HEADER_T*, void*, std::uint32_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: fanin_host URL PORT METHOD SESSIONS SECONDS\n");
    return 2;
  }
  const char* url = argv[1];
  const int port = std::atoi(argv[2]);
  const int method = std::atoi(argv[3]);
  const int sessions = std::atoi(argv[4]);
  const int seconds = std::atoi(argv[5]);
  if (port < 1 || port > 65535 || sessions < 1 || sessions > 256 || seconds < 1 || method < 1 || method > 3) {
    std::fprintf(stderr, "fanin_host: bad arguments\n");
    return 2;
  }
  Counter counter;
  LIVE_HANDLE tap = Live_Initialize(std::uint32_t(sessions), 0);
  if (!tap) return 1;
  int started = 0;
  for (int i = 0; i < sessions; ++i)
    started += Live_Connect(tap, url, std::uint16_t(port), std::uint32_t(i), &counter, nullptr, "", "",
                            LIVE_CONNECTION_METHOD(method), 0, 0);
  // Sync connects: a session that returned 1 runs.
  std::printf("connected %d\n", started);
  std::fflush(stdout);
  g_counting = 1;
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  g_counting = 0;
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("frames %llu bytes %llu seconds %.3f\n", g_frames.load(), g_bytes.load(), took);
  std::fflush(stdout);
  for (int i = 0; i < sessions; ++i) Live_Disconnect(tap, std::uint32_t(i));
  Live_Destroy(tap);
  return started == sessions ? 0 : 1;
}
