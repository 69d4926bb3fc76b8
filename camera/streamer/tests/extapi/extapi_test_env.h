// Helpers of the command-layer tests: a clean layer per test, commands built
// the way the codec thread builds them, and captured log lines.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "codec_test_env.h"
#include "extapi.h"
#include "extapi_internal.h"
#include "global_setting.h"
#include "kandor.h"

namespace extapi_test {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The 24 parameter bytes from 16-bit words p0, p1, ...
struct Params {
  uint8_t bytes[24] = {};
  Params() = default;
  Params(std::initializer_list<int> words) {
    int i = 0;
    for (int w : words) {
      if (i >= 12) break;
      bytes[2 * i] = static_cast<uint8_t>(w);
      bytes[2 * i + 1] = static_cast<uint8_t>(w >> 8);
      ++i;
    }
  }
  Params& u32(int record_offset, uint32_t v) {
    int off = record_offset - 12;
    for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  Params& byte(int record_offset, uint8_t v) {
    bytes[record_offset - 12] = v;
    return *this;
  }
};

struct Cmd {
  uint16_t channel;
  uint8_t cls, sub, vpp;
  uint16_t width, height, name;
  uint8_t value_size;
  Params params;
  Cmd(int ch = 0, int c = 0, int s = 0, int v = 0, int w = 0, int h = 0, int n = 0, int vs = 0, Params p = Params())
      : channel(static_cast<uint16_t>(ch)),
        cls(static_cast<uint8_t>(c)),
        sub(static_cast<uint8_t>(s)),
        vpp(static_cast<uint8_t>(v)),
        width(static_cast<uint16_t>(w)),
        height(static_cast<uint16_t>(h)),
        name(static_cast<uint16_t>(n)),
        value_size(static_cast<uint8_t>(vs)),
        params(p) {}
};

inline ExtApiCommand send(const Cmd& c) {
  ExtApiCommand rec{};
  ExtApi_SendCommand(&rec, c.channel, c.cls, c.sub, c.vpp, c.width, c.height, c.name, c.value_size, c.params.bytes);
  return rec;
}

// Sends and returns what the layer logged.
inline std::string send_logged(const Cmd& c, ExtApiCommand* out = nullptr) {
  CaptureStderr();
  ExtApiCommand r = send(c);
  if (out) *out = r;
  return GetCapturedStderr();
}

// The layer's records as bytes (what a rejected command must leave alone).
inline std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> b;
  auto add = [&](const void* p, size_t n) {
    auto* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
  };
  add(&g_extapi.state, sizeof(g_extapi.state));
  add(&g_extapi.video, sizeof(g_extapi.video));
  add(&g_extapi.audio, sizeof(g_extapi.audio));
  add(&g_extapi.net, sizeof(g_extapi.net));
  add(&g_extapi.obj, sizeof(g_extapi.obj));
  return b;
}

// Forgets every record (no codec objects may exist).
inline void reset_layer() {
  ExtApi_StageBurnInText(nullptr, 0);
  ExtApi_StageBurnInBlock(nullptr);
  GlobalSetting* keep = g_extapi.setting;
  std::memset(&g_extapi.state, 0, sizeof(g_extapi.state));
  std::memset(&g_extapi.video, 0, sizeof(g_extapi.video));
  std::memset(&g_extapi.audio, 0, sizeof(g_extapi.audio));
  std::memset(&g_extapi.net, 0, sizeof(g_extapi.net));
  std::memset(&g_extapi.obj, 0, sizeof(g_extapi.obj));
  g_extapi.imgbuf_open_text[0] = 0;
  g_extapi.setting = keep;
}

// A test-name form of a row's description.
inline std::string row_name(const char* what) {
  std::string n;
  for (const char* p = what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}
template <class Row>
std::string name_of(const ::testing::TestParamInfo<Row>& info) {
  return row_name(info.param.what) + "_" + std::to_string(info.index);
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// Park hook of the tests: counts parks and returns at once (the command
// then ends with its failure).
struct ParkCounter {
  int parks = 0;
  static void hook(void* self) { ++static_cast<ParkCounter*>(self)->parks; }
};

}  // namespace extapi_test
