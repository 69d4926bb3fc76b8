// livecat: a small host over the Live_ functions of libMediaTapOCX41.
//
//   livecat [-m METHOD] [-u USER] [-p PASSWORD] [-n FRAMES] [-t SECONDS]
//           [-o FILE] [--sync] URL [PORT]
//
// Opens slot 0 with the method (6, an HTTP stream, by default), prints
// "msg ID WPARAM LPARAM" for every message the library posts and
// "frame SLOT TYPE KIND LENGTH WxH VIDEOKIND SOURCEKIND" for every frame,
// appends the payloads to FILE, and prints "frames N" at the end. With -n it
// disconnects once N frames came and exits 0 when they came within the time
// (-t, 10 s by default); without -n it runs until the session closes or the
// time is up. A GR session (methods 10-12) also prints "grinfo TEXT" once it
// is up and "grmsg TYPE LENGTH" for every message the recorder sends unasked.
// KX7000 and DOME (20, 21) read their device constants from the file that
// MEDIATAP_CONFIG names; they and the Sony push (31) print "videoinfo FPS
// BYTES" before the disconnect. Exit 1 when the connect failed or too few
// frames came, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "media_tap.h"
#include "platform/clock.h"
#include "platform/message.h"

namespace {

std::mutex g_outputLock;
FILE* g_payloads = nullptr;
unsigned g_frames = 0;
bool g_closed = false;
bool g_connectFailed = false;
bool g_connected = false;
LIVE_HANDLE g_tap = nullptr;
unsigned g_method = 0;

class Receiver final : public _IStreamReceiver2 {
 public:
  void OnLiveFrame(FrameDescriptor* f) override { Print(f); }
  void OnPlaybackFrame(FrameDescriptor* f) override { Print(f); }
  void StartPlayback() override {}
  void CreatePlaybackEvent() override {}
  void PausePlayback(int) override {}
  void StopPlayback() override {}
  void FlushLiveFrames() override {}
  int IsPlaybackActive() override { return 0; }
  void OnGRMessage(std::uint32_t, _GR_HEADER_T* h, void*, std::uint32_t length) override
  {
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::printf("grmsg %u %u\n", unsigned(h->type), length);
    std::fflush(stdout);
  }

 private:
  static void Print(const FrameDescriptor* f)
  {
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::printf("frame %u %d %d %u %dx%d %d %u\n", f->slot, f->frameType, f->mediaKind, f->length,
                f->width, f->height, f->videoKind, unsigned(f->sourceKind));
    std::fflush(stdout);
    if (g_payloads && f->data && f->length)
      std::fwrite(f->data, 1, f->length, g_payloads);
    ++g_frames;
  }
};

pc::LResult WindowProc(pc::WindowHandle, std::uint32_t message, pc::WParam wParam, pc::LParam lParam)
{
  std::lock_guard<std::mutex> lock(g_outputLock);
  std::printf("msg %u %lu %ld\n", message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
  std::fflush(stdout);
  if (message == WM_LIVE_CONNECT_RESULT) {
    if (lParam == 0) {
      g_connected = true;
      if (g_method >= LIVE_METHOD_GR && g_method <= LIVE_METHOD_GR_TUNNEL_CMD) {
        const char* info = Live_GRGetCameraInfo(g_tap, 0);
        std::printf("grinfo %s\n", info ? info : "");
        std::fflush(stdout);
      }
    }
    else
      g_connectFailed = true;
  } else if (message == WM_LIVE_CLOSED) {
    g_closed = true;
  }
  return 0;
}

int Usage()
{
  std::fprintf(stderr,
               "usage: livecat [-m METHOD] [-u USER] [-p PASSWORD] [-n FRAMES] [-t SECONDS] "
               "[-o FILE] [--sync] URL [PORT]\n");
  return 2;
}

// Runs the window's messages until done() or the deadline (tick count).
template <typename Done>
void Pump(std::uint32_t deadline, Done done)
{
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_outputLock);
      if (done())
        return;
    }
    std::int64_t left = std::int64_t(deadline) - std::int64_t(pc::GetTickCount());
    if (left <= 0)
      return;
    if (pc::MsgWaitForMessage(left > 50 ? 50 : std::uint32_t(left))) {
      pc::Msg m;
      while (pc::PeekMessage(&m, nullptr, 0, 0, true))
        pc::DispatchMessage(&m);
    }
  }
}

}  // namespace

int main(int argc, char** argv)
{
  unsigned method = LIVE_METHOD_HTTP;
  const char* user = "";
  const char* password = "";
  unsigned wanted = 0;
  unsigned seconds = 10;
  const char* outPath = nullptr;
  bool sync = false;
  const char* url = nullptr;
  unsigned port = 80;
  bool portGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-m" || a == "-u" || a == "-p" || a == "-n" || a == "-t" || a == "-o") {
      const char* v = value();
      if (!v)
        return Usage();
      if (a == "-m")
        method = unsigned(std::strtoul(v, nullptr, 10));
      else if (a == "-u")
        user = v;
      else if (a == "-p")
        password = v;
      else if (a == "-n")
        wanted = unsigned(std::strtoul(v, nullptr, 10));
      else if (a == "-t")
        seconds = unsigned(std::strtoul(v, nullptr, 10));
      else
        outPath = v;
    } else if (a == "--sync") {
      sync = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (!url) {
      url = argv[i];
    } else if (!portGiven) {
      port = unsigned(std::strtoul(argv[i], nullptr, 10));
      portGiven = true;
    } else {
      return Usage();
    }
  }
  if (!url || port > 65535)
    return Usage();
  if (outPath && !(g_payloads = std::fopen(outPath, "ab"))) {
    std::perror(outPath);
    return 2;
  }

  Receiver receiver;
  pc::WindowHandle window = pc::CreateMessageWindow(WindowProc);
  LIVE_HANDLE tap = Live_Initialize(16, 0);
  g_tap = tap;
  g_method = method;
  if (!tap || !window) {
    std::fprintf(stderr, "livecat: the library did not start\n");
    return 1;
  }
  const std::uint32_t deadline = pc::GetTickCount() + seconds * 1000;
  int started = Live_Connect(tap, url, std::uint16_t(port), 0, &receiver, window, user, password,
                             LIVE_CONNECTION_METHOD(method), sync ? 0 : 1, 0);
  if (!started) {
    std::printf("connect 0\n");
    Live_Destroy(tap);
    pc::DestroyMessageWindow(window);
    return 1;
  }
  Pump(deadline, [&] { return g_closed || g_connectFailed || (wanted && g_frames >= wanted); });
  bool enough;
  {
    std::lock_guard<std::mutex> lock(g_outputLock);
    enough = wanted ? g_frames >= wanted : (g_connected && !g_connectFailed);
  }
  if (method >= LIVE_METHOD_RTSP_UDP && method <= LIVE_METHOD_RTSP_HTTP) {
    // The session's description: codec, size (rate) and set-up data length
    // per kind, then the last whole second's frame and byte counts.
    for (int kind = 0; kind < 2; ++kind) {
      _AVMEDIA_INFO info{};
      if (Live_GetMediaInfo(tap, 0, MEDIA_STREAM_TYPE(kind), &info)) {
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::printf("mediainfo %s %d %d %d %u\n", kind == 0 ? "video" : "audio", info.codec, info.value1,
                    info.value2, info.configLength);
      }
    }
    std::uint16_t fps = 0;
    std::uint32_t bytes = 0;
    if (Live_GetVideoInfo(tap, 0, &fps, &bytes)) {
      std::lock_guard<std::mutex> lock(g_outputLock);
      std::printf("videoinfo %u %u\n", unsigned(fps), bytes);
    }
    std::fflush(stdout);
  }
  if (method == LIVE_METHOD_KX7000 || method == LIVE_METHOD_DOME || method == LIVE_METHOD_SONY_UDP) {
    // Vendor sessions (their device constants come from the file that
    // MEDIATAP_CONFIG names): the last whole second's frame and byte counts.
    std::uint16_t fps = 0;
    std::uint32_t bytes = 0;
    if (Live_GetVideoInfo(tap, 0, &fps, &bytes)) {
      std::lock_guard<std::mutex> lock(g_outputLock);
      std::printf("videoinfo %u %u\n", unsigned(fps), bytes);
      std::fflush(stdout);
    }
  }
  Live_Disconnect(tap, 0);
  // Show what the close posts (no frame may follow it).
  Pump(pc::GetTickCount() + 1000, [&] { return g_closed || !g_connected; });
  Live_Destroy(tap);
  {
    pc::Msg m;
    while (pc::PeekMessage(&m, nullptr, 0, 0, true))
      pc::DispatchMessage(&m);
  }
  pc::DestroyMessageWindow(window);
  if (g_payloads)
    std::fclose(g_payloads);
  std::printf("frames %u\n", g_frames);
  return enough ? 0 : 1;
}
