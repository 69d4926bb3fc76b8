// wsdevd's frame and tunnel: the network notices for the discovery thread,
// a system queue that cannot be opened, and the tunnel's relays under
// concurrent, split and slow requests (these run again under ThreadSanitizer).
#include "wsdevd_harness.h"

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/msg.h>
#include <sys/un.h>
#include <thread>

namespace {

// Messages of one type waiting in a queue, taken off it.
std::vector<QueueMsgHeader> take_all(int queue, long type) {
  std::vector<QueueMsgHeader> out;
  static QueueMsgPayload payload;
  QueueMsgHeader h{};
  while (RecvQDXMessage(queue, type, &h, &payload) > 0) out.push_back(h);
  return out;
}

// One request straight on the tunnel's socket, written in the given pieces
// with a pause between them; everything the tunnel sent back until it closed.
std::string tunnel(const std::string& sock, const std::vector<std::string>& pieces, int pause_ms = 0,
                   int wait_ms = 25000) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", sock.c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return "connect failed";
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && pause_ms > 0) usleep(static_cast<useconds_t>(pause_ms) * 1000);
    if (send(s, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pieces[i].size())) break;
  }
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  char buf[8192];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(s);
  return out;
}

std::string http_post(const std::string& body) {
  return "POST /onvif/device_service HTTP/1.1\r\nHost: cam\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// 633 and 634 each give the discovery thread one 635 notice; notices left in
// the private queue from an earlier run are dropped at start.
TEST(WsdevdFrame, NetworkNoticesOnePerMessageAndStaleOnesDropped) {
  Camera cam;
  const int sys = OpenMsgQueue(SYSTEM_QUEUE_KEY), priv = OpenMsgQueue(WSDEVD_PRIVATE_QUEUE_KEY);
  ASSERT_GE(sys, 0);
  ASSERT_GE(priv, 0);
  // Without a discovery port the discovery thread has ended: notices stay in the queue.
  stop(cam.wsdevd);
  const size_t ready_before = count(slurp(cam.root + "/readyd.out"), "0x700");
  take_all(priv, MODULE_WSDEVD_DISCOVERY);
  for (int i = 0; i < 3; ++i)
    kd_send(priv, MODULE_WSDEVD_DISCOVERY, MODULE_WSDEVD, WSDEVD_NOTICE_NETWORK, nullptr, nullptr, 0);
  kd_send(priv, MODULE_WSDEVD + 1, MODULE_WSDEVD, WSDEVD_NOTICE_NETWORK, nullptr, nullptr, 0);
  cam.wsdevd =
      spawn({WSDEVD_BIN, "--soap-port", std::to_string(cam.soap_port), "--wsd-port", "0"}, cam.root + "/wsdevd.out");
  // The daemon drops them before it maps the setting (and answers the probe after).
  kd_send(sys, MODULE_WSDEVD, MODULE_SYSTEM, WSDEVD_MSG_PROBE, nullptr, nullptr, 0);
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string r = slurp(cam.root + "/readyd.out");
        return count(r, "0x700") > ready_before;
      },
      30000))
      << slurp(cam.root + "/readyd.out");
  EXPECT_TRUE(take_all(priv, MODULE_WSDEVD_DISCOVERY).empty());
  EXPECT_TRUE(take_all(priv, MODULE_WSDEVD + 1).empty());
  // One notice for each network message, nothing for others.
  for (uint32_t id : {WSDEVD_MSG_NET_APPLIED, WSDEVD_MSG_NET_CHANGED, WSDEVD_MSG_NET_APPLIED})
    kd_send(sys, MODULE_WSDEVD, MODULE_SYSTEM, id, nullptr, nullptr, 0);
  kd_send(sys, MODULE_WSDEVD, MODULE_SYSTEM, 699, nullptr, nullptr, 0);
  std::vector<QueueMsgHeader> got;
  wait_for(
      [&] {
        for (const QueueMsgHeader& h : take_all(priv, MODULE_WSDEVD_DISCOVERY)) got.push_back(h);
        return got.size() >= 3;
      },
      5000);
  usleep(300000);
  for (const QueueMsgHeader& h : take_all(priv, MODULE_WSDEVD_DISCOVERY)) got.push_back(h);
  ASSERT_EQ(got.size(), 3u);
  for (const QueueMsgHeader& h : got) {
    EXPECT_EQ(h.id, WSDEVD_NOTICE_NETWORK);
    EXPECT_EQ(h.source, static_cast<uint32_t>(MODULE_WSDEVD));
    EXPECT_EQ(h.kind, static_cast<uint32_t>(MSG_KIND_NONE));
  }
  // A refused change gives no notice and no message.
  EXPECT_EQ(cam.soap(envelope("<tds:SetHostname><tds:Name>cam9</tds:Name></tds:SetHostname>")), 400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "NotAuthorized");
  usleep(300000);
  EXPECT_TRUE(take_all(priv, MODULE_WSDEVD_DISCOVERY).empty());
  EXPECT_TRUE(cam.changes().empty());
}

// A system queue the daemon may not open: "cannot open message queue", exit
// -6, the pid file removed. (A queue of mode 0 at the key, and the daemon in a
// user namespace of its own, where being root outside gives no right to it.)
TEST(WsdevdFrame, SystemQueueThatCannotBeOpenedExitsMinusSix) {
  if (!have_peer("unshare")) PEER_MISSING("unshare is needed");
  if (run("unshare -r true 2>&1 && echo ok").find("ok") == std::string::npos) PEER_MISSING("no user namespaces here");
  char dir[] = "/tmp/wsdevd_e2e.XXXXXX";
  const std::string root = mkdtemp(dir);
  const long base = 0x3a000000L + (getpid() % 4096) * 0x1000;
  const int q = msgget(static_cast<key_t>(base + SYSTEM_QUEUE_KEY), IPC_CREAT | IPC_EXCL | 0);
  ASSERT_GE(q, 0);
  const std::string out =
      run("mkdir -p '" + root + "/var/run' && CAMERA_ROOT='" + root + "' CAMERA_IPC_BASE=" + std::to_string(base) +
          " unshare -r '" + WSDEVD_BIN + "' --wsd-port 0 --soap-port 1 >'" + root + "/out' 2>&1; echo status $?");
  msgctl(q, IPC_RMID, nullptr);
  EXPECT_NE(out.find("status 250"), std::string::npos) << out << slurp(root + "/out");
  EXPECT_NE(slurp(root + "/out").find("cannot open message queue"), std::string::npos) << slurp(root + "/out");
  EXPECT_NE(access((root + "/var/run/onvif.pid").c_str(), F_OK), 0);
  run("rm -rf '" + root + "'");
}

// An envelope written in two parts is relayed once, as one request: one
// answer, one reboot in the command log.
TEST(WsdevdFrame, SplitEnvelopeRelayedOnce) {
  Camera cam;
  const std::string sock = cam.root + "/tmp/sckonvif.0";
  const std::string req = http_post(envelope("<tds:SystemReboot/>", security({"admin", "adminpw"})));
  const size_t cut = req.find("<s:Body>");
  ASSERT_NE(cut, std::string::npos);
  const std::string out = tunnel(sock, {req.substr(0, cut), req.substr(cut)}, 400);
  EXPECT_EQ(count(out, "HTTP/1.1 "), 1u) << out;
  EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos) << out;
  EXPECT_EQ(count(out, "<tds:SystemRebootResponse"), 1u) << out;
  usleep(300000);
  EXPECT_EQ(count(slurp(cam.root + "/var/log/commands.log"), "reboot"), 1u)
      << slurp(cam.root + "/var/log/commands.log");
}

// Relays run beside the socket server's dispatcher: while one client holds a
// half-written request open (whitespace between its elements every 200 ms),
// many short requests from several threads at once are all answered; the
// held one is finished only after them and answered too.
TEST(WsdevdFrame, ConcurrentRelaysStallNoOther) {
  if (!have_peer("curl")) PEER_MISSING("curl is needed");
  Camera cam;
  const std::string sock = cam.root + "/tmp/sckonvif.0";
  const std::string date = http_post(envelope("<tds:GetSystemDateAndTime/>"));
  constexpr size_t kTrickle = 100;
  std::string slow = envelope("<tds:GetSystemDateAndTime/>");
  const size_t cut = slow.find("<s:Body>") + 8;
  slow.insert(cut, std::string(kTrickle, ' '));
  const std::string slow_req = http_post(slow);
  const size_t head_cut = slow_req.size() - (slow.size() - cut);
  std::atomic<bool> release{false}, released_early{false};
  std::string held_reply;
  std::thread held([&] {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", sock.c_str());
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    send(s, slow_req.data(), head_cut, MSG_NOSIGNAL);
    size_t sent = 0;
    while (sent < kTrickle - 1 && !release.load()) {
      usleep(200000);
      send(s, " ", 1, MSG_NOSIGNAL);
      ++sent;
    }
    released_early = release.load();
    const size_t rest = head_cut + kTrickle;
    send(s, slow_req.data() + head_cut + sent, rest - head_cut - sent, MSG_NOSIGNAL);
    send(s, slow_req.data() + rest, slow_req.size() - rest, MSG_NOSIGNAL);
    char buf[8192];
    for (int i = 0; i < 250; ++i) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      held_reply.append(buf, static_cast<size_t>(n));
    }
    close(s);
  });
  usleep(200000);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const std::string out =
            t % 2 ? tunnel(sock, {date})
                  : tunnel(sock, {http_post(envelope("<tds:GetDeviceInformation/>", security({"guest", "guestpw"})))});
        if (out.find("HTTP/1.1 200") != std::string::npos) answered.fetch_add(1);
      }
    });
  for (auto& c : clients) c.join();
  release = true;
  held.join();
  EXPECT_EQ(answered.load(), 32);
  EXPECT_TRUE(released_early.load()) << "the short requests outlasted the held one's 20 s of whitespace";
  EXPECT_EQ(count(held_reply, "HTTP/1.1 200"), 1u) << held_reply << slurp(cam.root + "/wsdevd.out").substr(0, 3000);
  EXPECT_NE(held_reply.find("GetSystemDateAndTimeResponse"), std::string::npos) << held_reply;
  // More connections at once than relays may run: each gets an answer (200 or 503), none hangs.
  std::atomic<int> ends{0};
  std::vector<std::thread> burst;
  for (int t = 0; t < 40; ++t)
    burst.emplace_back([&] {
      const std::string out = tunnel(sock, {date});
      if (out.find("HTTP/1.1 200") != std::string::npos || out.find("HTTP/1.1 503") != std::string::npos)
        ends.fetch_add(1);
    });
  for (auto& b : burst) b.join();
  EXPECT_EQ(ends.load(), 40);
  EXPECT_EQ(cam.soap(envelope("<tds:GetSystemDateAndTime/>")), 200);
}

// 20 and 40 KiB requests written in 4 KiB pieces: the first is answered, the
// second gets 413 (beyond the 32767 bytes collected) and the connection ends.
TEST(WsdevdFrame, LargeSplitRequestsAnsweredOr413) {
  Camera cam;
  const std::string sock = cam.root + "/tmp/sckonvif.0";
  for (const auto& [kib, want] : {std::pair{20, "HTTP/1.1 200"}, std::pair{40, "HTTP/1.1 413"}}) {
    const std::string req =
        http_post(envelope("<tds:GetSystemDateAndTime/>" + std::string(static_cast<size_t>(kib) * 1024, ' ')));
    std::vector<std::string> pieces;
    for (size_t at = 0; at < req.size(); at += 4096) pieces.push_back(req.substr(at, 4096));
    const std::string out = tunnel(sock, pieces, 50);
    EXPECT_EQ(out.rfind(want, 0), 0u) << kib << " KiB: " << out.substr(0, 200);
    EXPECT_EQ(count(out, "HTTP/1.1 "), 1u) << kib << " KiB: " << out.substr(0, 400);
  }
  EXPECT_EQ(cam.soap(envelope("<tds:GetSystemDateAndTime/>")), 200);
}
