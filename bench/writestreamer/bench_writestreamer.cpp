// Cost of the write streamer per delivered megabyte: 64 KiB QBoxes in the
// codec memory file go to N writers (1 and 11), each sending to its own
// local stream socket, either with sendfile() from the memory descriptor
// (the mapped path) or with write() from the mapping (the copy path).
// Run: bench_writestreamer [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kandor_host.h"
#include "qbox.h"
#include "streamer.h"
#include "writestreamer.h"

namespace {

// The used attribute keeps this otherwise unread pointer in the object file, so the link has to
// resolve g_currset.
[[gnu::used]] GlobalSetting* const currset_anchor = &g_currset;

constexpr uint32_t kBox = 65536;
constexpr int kBoxes = 64;

// A connected socket pair: the writer sends into fd[0], and the drain thread empties fd[1].
struct Sink {
  int fd[2] = {-1, -1};
  std::thread drain;
};

// Holds no ownership: sink_close deletes the sink but leaves its pointer here until BM_Deliver
// clears the list.
std::vector<Sink*> g_sinks;
std::atomic<int> g_released{0};

void* sink_create() {
  auto* s = new Sink();
  socketpair(AF_UNIX, SOCK_STREAM, 0, s->fd);
  int rd = s->fd[1];
  // Reads and discards so that a full socket buffer does not stall the sender for good; the loop
  // ends on end of stream or an error.
  s->drain = std::thread([rd] {
    std::vector<char> buf(1 << 16);
    while (read(rd, buf.data(), buf.size()) > 0) {
    }
  });
  g_sinks.push_back(s);
  return s;
}
int sink_open(void*, const char*) { return 1; }
// The order matters: shutdown ends the drain thread's read, join waits for it, and only then is
// its descriptor closed. Deleting a Sink whose thread is still joinable would terminate the
// process.
int sink_close(void* h) {
  auto* s = static_cast<Sink*>(h);
  shutdown(s->fd[0], SHUT_RDWR);
  close(s->fd[0]);
  s->drain.join();
  close(s->fd[1]);
  delete s;
  return 1;
}
int sink_copy(void* h, const uint8_t* data, uint32_t size) {
  auto* s = static_cast<Sink*>(h);
  for (uint32_t done = 0; done < size;) {
    ssize_t n = write(s->fd[0], data + done, size - done);
    if (n <= 0) return 0;
    done += static_cast<uint32_t>(n);
  }
  return 1;
}
int sink_sendfile(void* h, const uint8_t* data, uint32_t size, int mem_fd, const uint8_t* base) {
  auto* s = static_cast<Sink*>(h);
  // The file offset equals the distance from the mapping's base. sendfile advances off itself, so
  // after a partial send of 40000 of 65536 bytes the loop only lowers the count to 25536.
  off_t off = data - base;
  for (uint32_t done = 0; done < size;) {
    ssize_t n = sendfile(s->fd[0], mem_fd, &off, size - done);
    if (n <= 0) return 0;
    done += static_cast<uint32_t>(n);
  }
  return 1;
}
const BitstreamWriterOps kMapped = {sink_create, sink_open, sink_close, sink_copy, sink_sendfile, nullptr,
                                    nullptr,     nullptr,   nullptr,    nullptr,   nullptr,       nullptr};
// Differs from kMapped only in the empty sendfile slot.
const BitstreamWriterOps kCopy = {sink_create, sink_open, sink_close, sink_copy, nullptr, nullptr,
                                  nullptr,     nullptr,   nullptr,    nullptr,   nullptr, nullptr};

void release(CodecBlock*, void*) { g_released.fetch_add(1, std::memory_order_release); }

bool prepare() {
  // The static initialiser runs once per process, so a failure is remembered too and later
  // benchmarks are skipped as well.
  static bool ok = [] {
    char dir[] = "/tmp/bench_ws_XXXXXX";
    if (!mkdtemp(dir)) return false;
    setenv("CAMERA_ROOT", dir, 1);
    std::string dev = host_path("/dev/mem");
    host_make_parent_dirs(dev);
    int fd = open(dev.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, WS_DEVMEM_MAP_SIZE) != 0) return false;
    std::vector<uint8_t> box(kBox, 0x5a);
    for (int i = 0; i < kBoxes; ++i) {
      QBox_WriteHeaderV1(box.data(), kBox - QBOX_HEADER_V1, QBOX_STREAM_H264, 16, 0, 0);
      // The big-endian length fills bytes 28 to 31 and the payload starts at 32, giving 65536 - 32
      // = 65504.
      qbox_put_be32(box.data() + 28, kBox - 32);  // one NAL unit: a sequence parameter set
      box[32] = 0x67;
      pwrite(fd, box.data(), box.size(), WS_BITSTREAM_DEFAULT_BASE + static_cast<off_t>(i) * kBox);
    }
    close(fd);
    WriteStreamer_RegisterWriterType("benchmapped", &kMapped);
    WriteStreamer_RegisterWriterType("benchcopy", &kCopy);
    return true;
  }();
  return ok;
}

void BM_Deliver(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("no codec memory file");
    return;
  }
  int writers = static_cast<int>(state.range(0));
  bool mapped = state.range(1) != 0;
  WriteStreamer* ws = WriteStreamer_Create(nullptr, 2097152, 1, 1, 100);
  WriteStreamer_Start(ws);
  int32_t ids[] = {16};
  for (int w = 0; w < writers; ++w) {
    std::string name = "sink" + std::to_string(w);
    WriteStreamer_OpenBitstreamWriter(ws, mapped ? "benchmapped" : "benchcopy", ids, 1, name.c_str(), 0);
  }
  // The counter is global and the library may call this function several times, so each run starts
  // from zero.
  g_released = 0;
  int sent = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CodecBlock b{};
    // Cycles through the 64 prepared boxes: sent = 65 gives box 1, offset 65536.
    b.offset = static_cast<uint32_t>(sent % kBoxes) * kBox;
    b.size = kBox;
    b.stream_id = 16;
    b.release = release;
    WriteStreamer_BlockReady(ws, &b);
    ++sent;
    // Keep the queue short of the congestion gate so that nothing is dropped.
    while (sent - g_released.load(std::memory_order_acquire) >= 16) std::this_thread::yield();
  }
  while (g_released.load() < sent) std::this_thread::yield();
  // Taken after the last release, because up to 15 blocks can still be outstanding when the loop
  // ends; setup and Destroy stay outside the interval.
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  WriteStreamer_Destroy(ws);
  g_sinks.clear();
  // Counts a box once per writer: 100 boxes to 11 writers make 72089600 bytes.
  double delivered = double(sent) * kBox * writers;
  state.SetBytesProcessed(static_cast<int64_t>(delivered));
  state.counters["us_per_MB"] = delivered > 0 ? us / (delivered / 1e6) : 0;
}

}  // namespace

BENCHMARK(BM_Deliver)
    ->ArgNames({"writers", "sendfile"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({11, 1})
    ->Args({11, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
