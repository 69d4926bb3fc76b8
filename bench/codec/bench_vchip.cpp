// Cost of the virtual codec chip per picture, per block and per command.
//   bench_vchip [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec_protocol.h"
#include "qhal.h"
#include "vchip.h"
#include "vchip_internal.h"

namespace {

// Times the chip's software layers one by one: drawing a picture, encoding it as H.264 or JPEG,
// converting a block of audio samples, and sending a command through the mailbox. Each benchmark
// does its set-up before the timed loop and its closing after it, and the buffers live outside the
// loop so that they are reused. A set-up step that is checked and fails ends in SkipWithError and
// a return, and the other benchmarks still run. main points CAMERA_ROOT at a new temporary folder
// before any of them starts, and removes the folder at the end.
void BM_RenderCapture(benchmark::State& st) {
  int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  vchip::Picture pic;
  uint64_t k = 0;
  for (auto _ : st) {
    vchip::render_capture(pic, w, h, k++, 1700000000LL * 1000000, nullptr);
    benchmark::DoNotOptimize(pic.y.data());
  }
  // kIsRate has the library divide the count by the measured time: 600 iterations in 2 s read as
  // 300 pictures/s.
  st.counters["pictures/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderCapture)->Args({320, 240})->Args({1280, 720})->Args({1920, 1080});

void BM_H264(benchmark::State& st) {
  vchip::AvcSettings s;
  s.width = static_cast<int>(st.range(0));
  s.height = static_cast<int>(st.range(1));
  s.bitrate = static_cast<uint32_t>(st.range(2));
  s.fps = 30;
  s.gop = 32;
  s.threads = static_cast<int>(st.range(3));
  // Index 4, the picture detail, is skipped here because it is no codec setting; it goes to
  // render_capture in the loop.
  s.qp = static_cast<int>(st.range(5));
  // The library may call this function several times with growing iteration counts; each call
  // opens its own codec and counts k from 0 again.
  vchip::AvcCodec* c = vchip::avc_open(s);
  if (!c) {
    // SkipWithError only marks the run as failed; the return is what keeps the null codec away
    // from avc_encode.
    st.SkipWithError("libx264 not available");
    return;
  }
  vchip::Picture pic;
  std::vector<uint8_t> au;
  uint64_t k = 0, bytes = 0;
  for (auto _ : st) {
    // Drawing picture k is left out of the timing, so the figures cover the encoder alone.
    st.PauseTiming();
    vchip::render_capture(pic, s.width, s.height, k, 0, nullptr, static_cast<int>(st.range(4)));
    st.ResumeTiming();
    vchip::avc_encode(c, s, pic, static_cast<int64_t>(k), false, au, nullptr);
    bytes += au.size();
    ++k;
  }
  vchip::avc_close(c);
  st.counters["pictures/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
  // A plain counter, not a rate: 12000 bytes over 3 pictures print as 4000. The lower bound of 1
  // avoids a division by zero when no picture was encoded.
  st.counters["bytes/picture"] = static_cast<double>(bytes) / static_cast<double>(std::max<uint64_t>(k, 1));
}
// Arguments: width, height, bit rate, encoder threads, picture detail,
// constant quantiser (0: the bit rate; 35 is the factory setting's VBR
// quality, which the codec thread gives the chip as its quantiser).
BENCHMARK(BM_H264)
    ->Args({320, 240, 500000, 1, 1, 0})
    ->Args({1280, 720, 2000000, 1, 1, 0})
    ->Args({1920, 1080, 4000000, 1, 1, 0})
    ->Args({1920, 1080, 4000000, 2, 1, 0})
    ->Args({1920, 1080, 4000000, 1, 0, 0})
    ->Args({1920, 1080, 0, 1, 1, 35})
    ->Unit(benchmark::kMillisecond);

void BM_Jpeg(benchmark::State& st) {
  int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  vchip::JpegCodec* c = vchip::jpeg_open(w, h);
  if (!c) {
    st.SkipWithError("mjpeg encoder not available");
    return;
  }
  vchip::Picture pic;
  // One picture, drawn before the timing starts, serves every iteration, so no pause is needed
  // inside the loop.
  vchip::render_capture(pic, w, h, 0, 0, nullptr);
  std::vector<uint8_t> out;
  uint64_t bytes = 0;
  for (auto _ : st) {
    vchip::jpeg_encode(c, pic, 50, out);
    bytes += out.size();
  }
  vchip::jpeg_close(c);
  st.counters["pictures/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["bytes/picture"] =
      static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(st.iterations(), 1));
}
BENCHMARK(BM_Jpeg)->Args({320, 240})->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_G711Block(benchmark::State& st) {
  std::vector<int16_t> pcm(256);
  // A step of 0.785 is about a quarter of pi, so the sine repeats roughly every 8 samples; its
  // peak of 8000 fits an int16_t.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000.0 * std::sin(i * 0.785));
  std::vector<uint8_t> out(256);
  for (auto _ : st) {
    // One iteration converts the whole block, so the printed time is for 256 samples.
    for (size_t i = 0; i < pcm.size(); ++i) out[i] = vchip::g711_alaw(pcm[i]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_G711Block);

// One command through the chip's mailbox: write, signal, execute, read back.
void BM_CommandRoundTrip(benchmark::State& st) {
  int pm = qhalpm_open(0, 27000000);
  std::vector<uint8_t> image(VCHIP_FIRMWARE_SIZE, 0);
  std::memcpy(image.data(), "MBY0", 4);
  // The order matters: the || chain stops at the first failure, so the image is loaded only after
  // the open and the reset succeeded.
  if (pm < 0 || qhalpm_reset(pm) != 0 ||
      qmmloader(0, image.data(), static_cast<uint32_t>(image.size()), nullptr) != 0) {
    st.SkipWithError("virtual chip did not start");
    return;
  }
  QhalEm* em = nullptr;
  QhalMbox* mb = nullptr;
  qhalem_open_codec(0, QHALEM_CMD, QHALEM_MODE_RW, &em);
  qhalmbox_open_codec(0, 1, &mb);
  uint32_t gpb = 0;
  MediawareGpb g{};
  // Polls at 1 ms steps, at most 1000 times. The pointer is read first, and the block behind it
  // only once the pointer has reached MWARE_GPB_VALID; a command_block other than 0 ends the wait.
  for (int i = 0; i < 1000 && g.command_block == 0; ++i) {
    qhalem_read(em, MWARE_MEMSPACE, MWARE_GPB_POINTER_ADDR, &gpb, 4);
    if (gpb >= MWARE_GPB_VALID) qhalem_read(em, MWARE_MEMSPACE, gpb, &g, sizeof(g));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : st) {
    // Built anew each time, because the read at the end of the iteration overwrites c with the
    // mailbox's contents.
    MediawareCommand c{};
    c.object_id = CODEC_SYSCTL_OBJECT;
    c.opcode = OP_STATUS;
    qhalem_write(em, MWARE_MEMSPACE, g.command_block, &c, sizeof(c));
    // The command must be in place before the signal announces it, and the reply is read only
    // after the wait, or c.ret could still be the request's own zero.
    qhalmbox_signal(mb, QHALMBOX_EVENT_CMD_READY);
    qhalmbox_wait(mb, QHALMBOX_EVENT_READ);
    qhalem_read(em, MWARE_MEMSPACE, g.command_block, &c, sizeof(c));
    benchmark::DoNotOptimize(c.ret);
  }
  qhalmbox_close(mb);
  qhalem_close(em);
  vchip_PowerOff();
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The library's own flags (--help, --benchmark_filter=...); anything else
  // is refused before the chip's folder is made.
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken the flags it knows out of argv, so whatever is left is unknown.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // A writable array, since mkdtemp replaces the X's in place; root points into it.
  char tmpl[] = "/tmp/bench_vchip_XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (root) setenv("CAMERA_ROOT", root, 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (root) {
    std::string cmd = std::string("rm -rf '") + root + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  return 0;
}
