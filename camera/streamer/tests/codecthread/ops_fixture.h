// The codec thread's operations with a tap that keeps every command from the
// codec and records it: what a section turns into, byte for byte.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "codec_ops.h"
#include "command_tap.h"
#include "extapi.h"
#include "fake_log.h"
#include "streamer.h"

namespace ops_test {

// libmediavault binds to the process's g_currset: keep its definition linked.
[[gnu::used]] static GlobalSetting* const currset_anchor = &g_currset;

// A command as the tests write it: channel, class, sub, vpp, width, height,
// name, value size, p0, p1, ...
struct Cmd {
  int ch, cls, sub, vpp, w, h, name, vs;
  std::vector<int> p;
  bool operator==(const Cmd& o) const {
    return ch == o.ch && cls == o.cls && sub == o.sub && vpp == o.vpp && w == o.w && h == o.h && name == o.name &&
           vs == o.vs && p == o.p;
  }
};

inline std::string show(const Cmd& c) {
  std::string s = "{" + std::to_string(c.ch) + "," + std::to_string(c.cls) + "," + std::to_string(c.sub) + "," +
                  std::to_string(c.vpp) + "," + std::to_string(c.w) + "," + std::to_string(c.h) + "," +
                  std::to_string(c.name) + "," + std::to_string(c.vs) + ",{";
  for (size_t i = 0; i < c.p.size(); ++i) s += (i ? "," : "") + std::to_string(c.p[i]);
  return s + "}}";
}
inline std::string show(const std::vector<Cmd>& v) {
  std::string s;
  for (const Cmd& c : v) s += show(c) + "\n";
  return s;
}

// Parameter words up to the last non-zero one.
inline Cmd to_cmd(const ExtApiCommand& r) {
  Cmd c{r.channel, r.cmdClass, r.subCommand, r.vppMode, r.width, r.height, r.paramName, r.valueSize, {}};
  int last = -1;
  for (int i = 0; i < 12; ++i)
    if (ExtApi_GetParam16(&r, i)) last = i;
  for (int i = 0; i <= last; ++i) c.p.push_back(ExtApi_GetParam16(&r, i));
  return c;
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_currset, 0, sizeof(g_currset));
    for (uint32_t i = 0; i < 4; ++i) g_currset.stream[i].stream_index = i;
    g_streamer.model = ModelParam{};
    g_streamer.model.sensor_type = 1;
    g_streamer.option = ModelOption{};
    g_streamer.efocus_count = 0;
    fake_reset();
    streamerCodec_SetAlert(0, 0);
    CodecCommandTap tap{&OpsTest::on_command, &OpsTest::on_text, &OpsTest::on_block, this};
    streamerCodec_SetOpsCommandTap(&tap);
  }
  void TearDown() override { streamerCodec_SetOpsCommandTap(nullptr); }

  static int on_command(ExtApiCommand* cmd, void* self) {
    auto* t = static_cast<OpsTest*>(self);
    t->sent.push_back(to_cmd(*cmd));
    // The codec's window read-back.
    if (cmd->cmdClass == EXTAPI_CLASS_ZOOM && cmd->subCommand == EXTAPI_SUB_GET)
      for (int i = 0; i < 5; ++i) ExtApi_SetParam16(cmd, i, t->window_reply[i]);
    return 0;
  }
  static void on_text(const char* text, int length, void* self) {
    static_cast<OpsTest*>(self)->texts.emplace_back(text, static_cast<size_t>(length));
  }
  static void on_block(const BurnInBlock* block, void* self) { static_cast<OpsTest*>(self)->blocks.push_back(*block); }

  std::vector<Cmd> take() {
    std::vector<Cmd> out;
    out.swap(sent);
    return out;
  }
  StreamRecord& stream(int i) { return g_currset.stream[i]; }

  std::vector<Cmd> sent;
  std::vector<std::string> texts;
  std::vector<BurnInBlock> blocks;
  uint16_t window_reply[5] = {};
};

}  // namespace ops_test
