// A camera's live path without the codec: the write streamer fed by the QBox
// feeder, the "rtp" writers of stream0 (H.264 with G.711) and stream1 (Motion
// JPEG), and the live RTSP server they start. The end-to-end tests and the
// fan-out benchmark point real RTSP clients at it.
//
//   live_camera --port N [--h264 FILE --fps N] [--jpeg FILE --jpeg-fps N]
//               [--g711 FILE] [--audio 0|1] [--dscp N] [--rtp-start N --rtp-end N]
//               [--seconds N] [--time-scale N] [--sendfile 0|1] [--single-nal]
//               [--mcast GROUP:PORT:TTL [--mcast-enable 0|1] [--mcast-always 0|1]]
//   live_camera --port N --vchip WIDTHxHEIGHT [--fps N] ...
//
// With --vchip the virtual codec chip encodes stream0's H.264 (stream id 16)
// into the write streamer instead of the feeder, set up as the codec command
// layer sets up stream 1 (the codec thread is not involved).
//
// CAMERA_ROOT and CAMERA_IP come from the environment. "READY" is printed on
// standard output once DESCRIBE of every configured session can succeed;
// statistics are printed at the end (SIGTERM, SIGINT or --seconds).
#include <atomic>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <time.h>
#include <pthread.h>
#include <unistd.h>

#include "codec_objects.h"
#include "codec_protocol.h"
#include "codec_sdk.h"
#include "encevent.h"
#include "feeder.h"
#include "hal.h"
#include "vchip.h"
#include "rtpwriter.h"
#include "rtsp_internal.h"
#include "streamer.h"
#include "writestreamer.h"

namespace {

std::atomic<bool> g_stop{false};

void unblock_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int64_t real_us() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// True when the named session serves the medium kind.
bool session_has(const char* name, int kind) {
  RtspServer* server = RTSPServerGet();
  if (!server) return false;
  std::lock_guard<std::mutex> lock(server->session_lock);
  for (RtspServerSession* s = server->sessions; s; s = s->next) {
    if (std::strcmp(s->name, name) != 0) continue;
    for (RtspServerStream* st = s->streams; st; st = st->next)
      if (st->media_kind == kind) return true;
  }
  return false;
}

// Stream 1 on the virtual chip: the capture VPP and its H.264 encoder,
// started. Null when the chip cannot be brought up.
AVCEncoder* start_vchip(WriteStreamer** ws_out, int width, int height, int fps, int use_sendfile) {
  VChipConfig cfg;
  vchip_Configure(&cfg);
  if (hal_Init() != 0) return nullptr;
  SystemControl* sys = hal_GetSystemControl();
  WriteStreamer* ws = WriteStreamer_Create(sys, 2097152, 1, use_sendfile, 100);
  if (!ws || WriteStreamer_Start(ws) != 0) return nullptr;
  *ws_out = ws;
  VideoPreProcessor* vpp = VPP_CreateLvpp(sys, "lvpp0", 0, width, height);
  if (!vpp) return nullptr;
  int period = 90000 / fps;
  if (VPP_Setup(vpp, width, height, 0, 1, 4, 4) || VPP_SetParam(vpp, VPP_PARAM_OUT_W, width) ||
      VPP_SetParam(vpp, VPP_PARAM_OUT_H, height) || VPP_SetParam(vpp, VPP_PARAM_IN_PERIOD, period) ||
      VPP_SetParam(vpp, VPP_PARAM_OUT_PERIOD, period) || VPP_Commit(vpp))
    return nullptr;
  AVCEncoder* avc = AVCEncoder_Create(sys, "avcenc0", vpp, width, height, 4, 10u << 20, 64, ws, 16, nullptr, nullptr);
  if (!avc || hal_SetAvcencPreset1(avc, 0, 30, 1000000, fps, 0) || AVCEncoder_SetMode(avc, 1)) return nullptr;
  const int32_t params[][2] = {{AVC_PARAM_GOP, fps},
                               {AVC_PARAM_REARM, 0},
                               {AVC_PARAM_REARM, 1},
                               {AVC_PARAM_PERIOD, period},
                               {0, 1},
                               {14, 0},
                               {318, 1},
                               {1, 0},
                               {31, 400}};
  for (auto& p : params)
    if (AVCEncoder_SetParam(avc, static_cast<uint32_t>(p[0]), p[1])) return nullptr;
  if (AVCEncoder_Commit(avc) || AVCEncoder_SetSource(avc, vpp) || AVCEncoder_Start(avc) || VPP_Start(vpp))
    return nullptr;
  return avc;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, fps = 25, jpeg_fps = 5, audio = 1, dscp = 0, seconds = 0, time_scale = 1, use_sendfile = 1;
  int single_nal = 0;
  unsigned rtp_start = 30000, rtp_end = 30200;
  const char *h264 = nullptr, *jpeg = nullptr, *g711 = nullptr;
  int vchip_w = 0, vchip_h = 0;
  char mcast_group[16] = "";
  unsigned mcast_port = 0, mcast_ttl = 1;
  int mcast_enable = 1, mcast_always = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port")
      port = std::atoi(next());
    else if (a == "--h264")
      h264 = next();
    else if (a == "--fps")
      fps = std::atoi(next());
    else if (a == "--jpeg")
      jpeg = next();
    else if (a == "--jpeg-fps")
      jpeg_fps = std::atoi(next());
    else if (a == "--g711")
      g711 = next();
    else if (a == "--audio")
      audio = std::atoi(next());
    else if (a == "--dscp")
      dscp = std::atoi(next());
    else if (a == "--rtp-start")
      rtp_start = unsigned(std::atoi(next()));
    else if (a == "--rtp-end")
      rtp_end = unsigned(std::atoi(next()));
    else if (a == "--seconds")
      seconds = std::atoi(next());
    else if (a == "--time-scale")
      time_scale = std::atoi(next());
    else if (a == "--sendfile")
      use_sendfile = std::atoi(next());
    else if (a == "--single-nal")
      single_nal = 1;
    else if (a == "--vchip")
      std::sscanf(next(), "%dx%d", &vchip_w, &vchip_h);
    else if (a == "--mcast")
      std::sscanf(next(), "%15[0-9.]:%u:%u", mcast_group, &mcast_port, &mcast_ttl);
    else if (a == "--mcast-enable")
      mcast_enable = std::atoi(next());
    else if (a == "--mcast-always")
      mcast_always = std::atoi(next());
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  bool vchip = vchip_w > 0 && vchip_h > 0;
  if (vchip) {
    h264 = "vchip";
    jpeg = nullptr;
    g711 = nullptr;
  }
  if (port <= 0 || (!h264 && !jpeg)) {
    std::fprintf(stderr, "usage: live_camera --port N --h264 FILE [--jpeg FILE] ...\n");
    return 2;
  }
  // SIGTERM and SIGINT stay blocked in every thread and are taken by the
  // main loop with sigtimedwait; programs started later get them back.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  pthread_atfork(nullptr, nullptr, unblock_stop_signals);

  std::memset(&g_currset, 0, sizeof(g_currset));
  g_currset.network.rtsp_port = static_cast<uint32_t>(port);
  g_currset.rtp.rtp_start_port = rtp_start;
  g_currset.rtp.rtp_end_port = rtp_end;
  g_currset.audio.en = audio ? 1 : 0;
  g_currset.qos.dscp_stream = static_cast<int8_t>(dscp);
  std::snprintf(g_currset.head.net_name, sizeof(g_currset.head.net_name), "%s", "LiveCamera");
  if (mcast_group[0]) {
    // Multicast of stream0 (stream index 0).
    std::snprintf(g_currset.rtp.rtp_mcast_ip[0], sizeof(g_currset.rtp.rtp_mcast_ip[0]), "%s", mcast_group);
    g_currset.rtp.rtp_mcast_port[0] = mcast_port;
    g_currset.rtp.rtp_mcast_ttl[0] = mcast_ttl;
    g_currset.rtp.rtp_mcast_enable[0] = static_cast<uint32_t>(mcast_enable);
    g_currset.rtp.rtp_mcast_always_enable[0] = static_cast<uint32_t>(mcast_always);
  }
  RTSPServerPortingSetSetting(&g_currset);
  // As the daemon's main: the writer type before the first writer opens.
  if (rtpWriterRegisterType() != 1) return 3;

  // A camera clock that runs time_scale times faster than the real one.
  std::thread clock_thread;
  if (time_scale > 1) {
    int64_t start = real_us();
    host_clock_override(start);
    clock_thread = std::thread([start, time_scale] {
      while (!g_stop.load()) {
        host_clock_override(start + (real_us() - start) * time_scale);
        usleep(10000);
      }
    });
  }

  WriteStreamer* ws = nullptr;
  if (vchip) {
    if (!start_vchip(&ws, vchip_w, vchip_h, fps, use_sendfile)) {
      std::fprintf(stderr, "the virtual chip did not start\n");
      return 3;
    }
  } else {
    ws = WriteStreamer_Create(nullptr, 2097152, 1, use_sendfile, 100);
    if (!ws) return 3;
    WriteStreamer_Start(ws);
  }
  char text[128];
  std::snprintf(text, sizeof(text), "sip=NULL,prt=%d,ses=stream0,vid=h264,aud=%s,mod=%d,ums=1472,tms=8192", port,
                g711 ? "g711a" : "null", single_nal);
  int32_t ids0[2] = {16, 1};
  if (h264 && WriteStreamer_OpenBitstreamWriter(ws, "rtp", ids0, g711 ? 2 : 1, text, 0) < 0) return 4;
  std::snprintf(text, sizeof(text), "sip=NULL,prt=%d,ses=stream1,vid=mjpeg,aud=null,mod=0,ums=1472,tms=8192", port);
  int32_t ids1[1] = {49};
  if (jpeg && WriteStreamer_OpenBitstreamWriter(ws, "rtp", ids1, 1, text, 0) < 0) return 4;

  FeederConfig fc;
  fc.h264_path = h264;
  fc.h264_fps = fps;
  fc.jpeg_path = jpeg;
  fc.jpeg_fps = jpeg_fps;
  fc.g711_path = g711;
  Feeder* feeder = vchip ? nullptr : Feeder_Start(ws, &fc);
  if (!feeder && !vchip) return 5;

  int64_t began = real_us();
  bool ready = false;
  // The stop signals are taken here (blocked in every thread since the
  // start); between them the thread sleeps without waking, since the
  // process's CPU time is what the fan-out benchmark measures.
  while (!g_stop.load()) {
    if (!ready && (!h264 || session_has("stream0", RTSP_MEDIA_VIDEO)) &&
        (!jpeg || session_has("stream1", RTSP_MEDIA_VIDEO))) {
      ready = true;
      std::printf("READY %d\n", port);
      std::fflush(stdout);
    }
    int64_t left_us = seconds > 0 ? int64_t(seconds) * 1000000 - (real_us() - began) : INT64_MAX;
    if (left_us <= 0) break;
    int64_t wait_us = ready ? std::min<int64_t>(left_us, 3600000000LL) : std::min<int64_t>(left_us, 20000);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(wait_us / 1000000);
    wait.tv_nsec = static_cast<long>(wait_us % 1000000) * 1000;
    int sig = sigtimedwait(&stop_signals, nullptr, &wait);
    if (sig == SIGTERM || sig == SIGINT) g_stop.store(true);
  }
  g_stop.store(true);
  FeederStats st;
  Feeder_GetStats(feeder, &st);
  std::printf("STATS video_frames=%llu video_bytes=%llu jpeg_frames=%llu audio_blocks=%llu dropped=%llu bitrate=%llu\n",
              (unsigned long long)st.video_frames, (unsigned long long)st.video_bytes,
              (unsigned long long)st.jpeg_frames, (unsigned long long)st.audio_blocks, (unsigned long long)st.dropped,
              (unsigned long long)Feeder_VideoBitrate(feeder));
  std::fflush(stdout);
  if (clock_thread.joinable()) clock_thread.join();
  // The process ends here; the server's threads end with it.
  _exit(0);
}
