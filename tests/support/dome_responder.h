// A scripted stand-in for the streamer's PTZ thread on the dome exchange:
// it takes the dome setting groups that reach the streamer's place, records
// each (group, the id the system manager forwards, kind, parameter, data)
// and answers in message box 237 what the test's script says for that group
// (a PtzBoxReply: up to three parts, each a code and bytes, the codes and
// lengths in the box's six header words), or nothing.
//
// Where the groups come from is the test's choice (a Source polled by the
// responder's thread):
//   - DomeResponder::StreamerSide(q): the system queue's messages to the
//     streamer (0x200), as the system manager forwards them (end to end);
//     only the dome groups' ids (and the live control's 221) are taken as
//     groups, other messages are dropped;
//   - a unit test's own source that plays web main (notice -> group).
//
//   DomeResponder dome(DomeResponder::StreamerSide(q));
//   dome.script(55, [](const DomeGroup&) { return DomeReply{{{31, bytes}}}; });
//   ... requests ...
//   auto seen = dome.seen();
//
// A script runs on the responder's thread before the answer is sent, so it
// may also write or remove files the way the PTZ thread would.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kandor.h"
#include "pelmet.h"
#include "queue_msg.h"

struct DomeGroup {
  uint32_t group = 0;      // the setting group web sent
  uint32_t forwarded = 0;  // the id the system manager forwards it under
  uint32_t kind = 0;       // 1 parameter only, 2 with data
  uint32_t param = 0;
  std::string data;
};

struct DomePart {
  uint32_t code = 0;
  std::string bytes;
  int64_t length_word = -1;  // the header's length word; -1: the bytes' length
};
struct DomeReply {
  std::vector<DomePart> parts;  // 1-3 parts
};
using DomeScript = std::function<std::optional<DomeReply>(const DomeGroup&)>;

// The system manager's forwarding of the dome groups (and of the live
// control's group 28), turned around: forwarded id -> group; 0 for others.
inline uint32_t dome_group_of_forwarded(uint32_t id) {
  if (id >= 244 && id <= 247) return id - 199;
  if (id == 248 || id == 249) return id - 189;
  if (id == 49) return 50;
  if (id >= 250 && id <= 257) return id - 199;
  if (id >= 258 && id <= 288) return id - 197;
  if (id == 221) return 28;
  return 0;
}
inline uint32_t dome_forwarded_of_group(uint32_t g) {
  for (uint32_t id = 1; id < 400; ++id)
    if (dome_group_of_forwarded(id) == g) return id;
  return 0;
}

class DomeResponder {
 public:
  using Source = std::function<bool(DomeGroup*)>;  // one poll; true when a group came

  explicit DomeResponder(Source source, int max_seconds = 120) : source_(std::move(source)) {
    ok_ = msgOpen(&box_, 237, 1024) == 0;
    thread_ = std::thread([this, max_seconds] { loop(max_seconds); });
  }
  ~DomeResponder() {
    stop_ = true;
    thread_.join();
    if (ok_) msgClose(&box_);
  }
  DomeResponder(const DomeResponder&) = delete;
  DomeResponder& operator=(const DomeResponder&) = delete;

  bool box_open() const { return ok_; }

  // The script of a group (replaces an earlier one); without a script a
  // group gets no answer.
  void script(uint32_t group, DomeScript s) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[group] = std::move(s);
  }
  // One fixed answer for a group: one part of these bytes with this code.
  void answer(uint32_t group, uint32_t code, const std::string& bytes) {
    script(group, [code, bytes](const DomeGroup&) { return DomeReply{{DomePart{code, bytes}}}; });
  }
  void silence(uint32_t group) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.erase(group);
  }
  std::vector<DomeGroup> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }
  // Waits (bounded) until at least n groups were seen.
  bool wait_seen(size_t n, int ms = 5000) {
    for (int i = 0; i < ms / 5; ++i) {
      if (seen().size() >= n) return true;
      usleep(5000);
    }
    return seen().size() >= n;
  }

  // The streamer's place on the system queue.
  static Source StreamerSide(int sys_queue) {
    return [sys_queue](DomeGroup* g) {
      static thread_local QueueMsgPayload p;
      QueueMsgHeader h{};
      if (RecvQDXMessage(sys_queue, MODULE_STREAMER, &h, &p) <= 0) return false;
      g->forwarded = h.id;
      g->group = dome_group_of_forwarded(h.id);
      if (g->group == 0) return false;  // the system manager's other messages to the streamer
      g->kind = h.kind;
      g->param = h.kind == 0 ? 0 : p.param;
      g->data.assign(reinterpret_cast<const char*>(p.data), h.kind == 2 ? h.length : 0);
      return true;
    };
  }

 private:
  void loop(int max_seconds) {
    for (long i = 0; !stop_ && i < long{max_seconds} * 500; ++i) {
      DomeGroup g;
      if (!source_(&g)) {
        usleep(2000);
        continue;
      }
      DomeScript s;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(g);
        if (auto it = scripts_.find(g.group); it != scripts_.end()) s = it->second;
      }
      if (!s || !ok_) continue;
      const std::optional<DomeReply> reply = s(g);
      if (reply) send(*reply);
    }
  }
  void send(const DomeReply& r) {
    std::string all;
    for (int k = 0; k < 6; ++k) box_.header[k] = 0;
    for (size_t k = 0; k < r.parts.size() && k < 3; ++k) {
      const DomePart& part = r.parts[k];
      box_.header[2 * k] = part.code;
      box_.header[2 * k + 1] =
          static_cast<uint32_t>(part.length_word >= 0 ? part.length_word : static_cast<int64_t>(part.bytes.size()));
      all += part.bytes;
    }
    if (all.empty()) all.assign(1, '\0');  // a box message holds one byte at least
    msgSend(&box_, all.data(), static_cast<int>(all.size()));
  }

  Source source_;
  MsgBox box_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<uint32_t, DomeScript> scripts_;
  std::vector<DomeGroup> seen_;
  std::thread thread_;
};
