// Loss and reordering: ffmpeg sends a real H.264 RTP stream through a UDP
// relay of our own that drops, swaps and delays packets on loopback; the RTP
// client's queue order, reordering lines and loss count are compared with the
// queue rules applied to what the relay forwarded.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_test_util.h"
#include "peer_util.h"
#include "rtsp_client_internal.h"

using namespace peer;

namespace {

// Once this many packets are through, send() drops the rest. The test empties the client's queue
// just once, at the end, so the cap keeps the queue from filling up and the model below needs no
// rule for a full one.
constexpr size_t kMaxForward = 900;  // below the queue's 1024 packets

// A single thread takes datagrams from in_port and passes them to out_port in a fixed pattern. The
// pattern depends on the packet's index since go was set, not on chance or timing.
struct Relay {
  int in = -1;
  int in_port = 0;
  int out_port = 0;
  // Until this is set, packets are read and thrown away without being counted, so index 0 is the
  // first packet after the client has started playing.
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex lock;
  std::vector<uint16_t> forwarded;  // sequence numbers in the order sent
  int dropped = 0, swapped = 0, delayed = 0;

  // The socket is bound before the thread starts, and the thread starts in the body, when the
  // members declared after it (lock, forwarded, the counters) are already constructed.
  Relay(int from, int to) : in_port(from), out_port(to) {
    in = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(in_port));
    bind(in, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    thread = std::thread([this] { run(); });
  }
  // The join comes before close() so that run() can't poll a closed descriptor. It takes at most
  // about one 50 ms poll timeout.
  ~Relay() {
    stop.store(true);
    thread.join();
    close(in);
  }
  // Beyond the cap it returns before both the sending and the recording, so forwarded lists just
  // the packets that were passed on.
  void send(const Bytes& p) {
    std::lock_guard<std::mutex> l(lock);
    if (forwarded.size() >= kMaxForward) return;
    clienttest::udp_send(out_port, p);
    // Bytes 2 and 3 of the RTP header hold the sequence number, high byte first: 0x12 0x34 gives
    // 0x1234.
    forwarded.push_back(static_cast<uint16_t>((p[2] << 8) | p[3]));
  }
  void run() {
    Bytes held_swap, held_late;
    size_t index = 0, late_release = 0;
    uint8_t buf[2048];
    while (!stop.load()) {
      pollfd p{in, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(in, buf, sizeof(buf), 0);
      // 12 bytes is the fixed RTP header; send() reads bytes 2 and 3 without checking the length
      // itself.
      if (n < 12 || !go.load()) continue;
      Bytes pkt(buf, buf + n);
      size_t i = index++;
      // Indexes 20, 61, 102 and so on are lost. This case comes first and wins over the others:
      // 471 would also match the swap rule (471 % 29 == 7) but is dropped. A packet held for a
      // swap stays held while a drop passes.
      if (i % 41 == 20) {
        ++dropped;
      } else if (i == 150) {
        held_late = pkt;  // sent 505 packets later
        // 150 + 505 = 655. By then the newest queued packet is 505 numbers ahead, outside the 499
        // window of the model, so the late packet is appended and not sorted in.
        late_release = i + 505;
        ++delayed;
      } else if (!held_swap.empty()) {
        send(pkt);
        send(held_swap);
        held_swap.clear();
        ++swapped;
      } else if (i % 29 == 7) {
        held_swap = pkt;
      } else {
        send(pkt);
      }
      // Checked after the packet's own case, so the late packet follows packet 655. Clearing it
      // makes sure it is sent once; if the stream ends earlier, it is never sent.
      if (!held_late.empty() && i >= late_release) {
        send(held_late);
        held_late.clear();
      }
    }
  }
};

TEST(LossRelay, ReorderWindowAndLossCounts) {
  std::string dir = temp_dir("rtspc-loss");
  setenv("CAMERA_ROOT", dir.c_str(), 1);
  std::filesystem::create_directories(dir + "/var/run");
  int client_port = free_even_udp_port();
  int relay_port = free_even_udp_port();
  ASSERT_NE(client_port, relay_port);
  Relay relay(relay_port, client_port);

  std::string sdp_file = dir + "/stream.sdp";
  Child ffmpeg;
  // "-re" paces the 20 seconds in real time, so the stream is still running when the client has
  // connected. The small pkt_size splits frames into more packets, which gives the drop and swap
  // pattern more to work on.
  ASSERT_TRUE(ffmpeg.start({"/usr/bin/ffmpeg",
                            "-nostdin",
                            "-loglevel",
                            "error",
                            "-re",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=320x240:rate=25",
                            "-t",
                            "20",
                            "-an",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-g",
                            "25",
                            "-bf",
                            "0",
                            "-pix_fmt",
                            "yuv420p",
                            "-f",
                            "rtp",
                            "-payload_type",
                            "96",
                            "rtp://127.0.0.1:" + std::to_string(relay_port) + "?pkt_size=600",
                            "-sdp_file",
                            sdp_file},
                           false));
  // Waits up to 10 seconds (500 times 20 ms). The file can exist before its text is complete,
  // hence the further pause before reading it.
  for (int i = 0; i < 500 && !std::filesystem::exists(sdp_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Bytes sdp_bytes = read_file(sdp_file);
  std::string sdp(sdp_bytes.begin(), sdp_bytes.end());
  ASSERT_NE(sdp.find("H264"), std::string::npos) << sdp;

  // The replies are queued in the order of the client's requests: the second carries ffmpeg's SDP,
  // the third names the client's and the relay's ports, the last answers the teardown at the end.
  clienttest::ScriptServer s;
  s.add(clienttest::ScriptServer::ok());
  s.add(clienttest::ScriptServer::ok("", sdp));
  s.add(clienttest::ScriptServer::ok(
      "Session: L1\r\nTransport: RTP/AVP;unicast;client_port=" + std::to_string(client_port) + "-" +
      std::to_string(client_port + 1) + ";server_port=" + std::to_string(relay_port) + "-" +
      std::to_string(relay_port + 1) + "\r\n"));
  s.add(clienttest::ScriptServer::ok("Session: L1\r\n"));
  s.add(clienttest::ScriptServer::ok("Session: L1\r\n"));
  s.start();

  RTSPClientHandle h = RTSPClientCreate();
  ASSERT_EQ(RTPClientSetAudioVideoBufferSize(h, 8 << 20, 1 << 20), 0);
  RTSPHeaderListHandle l = RTSPCreateHeaderList();
  std::string t =
      "RTP/AVP/UDP;unicast;client_port=" + std::to_string(client_port) + "-" + std::to_string(client_port + 1);
  ASSERT_EQ(RTSPAddHeaderToList(l, "Transport", t.c_str(), 0), 0);
  // The count takes no client handle, so it is cleared here to keep earlier losses out of the
  // comparison.
  RTPClientResetLostCount();
  // Capturing starts before packets flow, because the "Reordering" lines are counted from this
  // text.
  testing::internal::CaptureStderr();
  ASSERT_EQ(RTSPClientConnectAndPlay(h, "127.0.0.1", static_cast<uint16_t>(s.port()), "test", 0, 0, 0, l, 0, 0, nullptr,
                                     nullptr),
            0);
  relay.go.store(true);
  ffmpeg.wait_exit();
  // The relay has forwarded everything once the client's queue stops growing.
  int queued = -1;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int now = RTPClientGetNbOfPktInBuffer(h, 100);
    if (now == queued) break;
    queued = now;
  }
  // Stopped before the queue is emptied, so that no late packet joins it meanwhile.
  relay.stop.store(true);
  std::vector<uint16_t> taken;
  while (RTPClientGetNbOfPktInBuffer(h, 100) > 0) {
    RTPStreamData* p = nullptr;
    ASSERT_EQ(RTPClientGetRTPStreamData(h, &p, 100), 0);
    taken.push_back(p->header->sequence_number);
    RTPClientFreeRTPStreamData(h, p, 100);
  }
  std::string log = testing::internal::GetCapturedStderr();

  // The queue rules applied to the forwarded order.
  std::vector<uint16_t> sent;
  {
    // Setting stop doesn't wait for the relay's thread, which may still be inside send(); the copy
    // therefore needs the lock.
    std::lock_guard<std::mutex> g(relay.lock);
    sent = relay.forwarded;
  }
  ASSERT_GT(sent.size(), 600u);
  EXPECT_GT(relay.dropped, 10);
  EXPECT_GT(relay.swapped, 10);
  EXPECT_EQ(relay.delayed, 1);
  // Starting from 0 counts the jump to the stream's first number as loss too: a first number of
  // 1000 adds 999.
  uint16_t last = 0;
  uint32_t lost = 0;
  int reorders = 0;
  std::list<uint16_t> model;
  for (uint16_t seq : sent) {
    if (seq != static_cast<uint16_t>(last + 1)) {
      // The 16-bit difference takes the shorter way round the wrap, and its size is added even for
      // a step back. The order 10, 12, 11, 13 adds 1, 2 and 1 after the 10, so a plain swap counts
      // 4 though nothing is missing.
      int d = static_cast<int16_t>(static_cast<uint16_t>(seq - last - 1));
      lost += static_cast<uint32_t>(d < 0 ? -d : d);
    }
    last = seq;
    // The comparison ignores the wrap: 0 after 65535 is 65535 behind, more than 499, and is simply
    // appended.
    if (!model.empty() && model.back() > seq && model.back() - seq <= 499) {
      auto it = model.end();
      // One step, and one expected log line, for each newer packet passed: 11 arriving after 10,
      // 12 passes one.
      while (it != model.begin() && *std::prev(it) > seq) {
        --it;
        ++reorders;
      }
      model.insert(it, seq);
    } else {
      model.push_back(seq);
    }
  }
  EXPECT_EQ(taken, std::vector<uint16_t>(model.begin(), model.end()));
  EXPECT_EQ(RTPClientGetLostCount(), lost);
  int lines = 0;
  for (size_t at = log.find("Reordering :: "); at != std::string::npos; at = log.find("Reordering :: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, reorders);
  EXPECT_GE(reorders, relay.swapped);

  EXPECT_EQ(RTSPClientSendTeardownRequest(h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(RTSPClientDestroy(h), 0);
  RTSPDestroyHeaderList(l);
  unsetenv("CAMERA_ROOT");
  std::filesystem::remove_all(dir);
}

}  // namespace
