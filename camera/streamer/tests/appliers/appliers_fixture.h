// Camera-module appliers against the recording fakes: every driver and
// dome-line call is one log line "name(args)", followed by " [lock]" when the
// camera-module lock was held at that moment. The bare sensor's codec commands
// run through the real command layer into a recording image-operations table
// (lines "op(args)"), and each command record is also seen whole through the
// appliers' command tap (lines "cmd class/sub/name p0,p1,...").
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec_module.h"
#include "extapi.h"
#include "streamer.h"
#include "command_tap.h"
#include "fake_log.h"
#include "ptz_services.h"
#include "kandor.h"

// Defined by the module fakes (modules/fake_modules.cpp).
void fake_modules_SetLockProbe(int (*probe)());

using Lines = std::vector<std::string>;

inline int camModuleLockHeld() {
  if (pthread_mutex_trylock(&camModuleLock) != 0) return 1;
  pthread_mutex_unlock(&camModuleLock);
  return 0;
}

// Every parameter word of the record, so a stray word shows.
inline void tap_command(const ExtApiCommand* c) {
  std::string line = "cmd " + std::to_string(c->cmdClass) + "/" + std::to_string(c->subCommand) + "/" +
                     std::to_string(c->paramName) + " ch" + std::to_string(c->channel) + " vpp" +
                     std::to_string(c->vppMode) + " " + std::to_string(c->width) + "x" + std::to_string(c->height) +
                     " vs" + std::to_string(c->valueSize) + " ";
  for (int i = 0; i < 12; ++i) {
    if (i) line += ',';
    line += std::to_string(ExtApi_GetParam16(c, i));
  }
  if (camModuleLockHeld()) line += " [lock]";
  fake_append(line);
}

inline const ExtApiImageOps& recording_image_ops() {
  static const ExtApiImageOps ops = [] {
    ExtApiImageOps o{};
    o.isp_SetBrightness = [](int v) { return fake_call("isp_SetBrightness", v); };
    o.isp_SetGamma = [](int v) { return fake_call("isp_SetGamma", v); };
    o.isp_SetContrast = [](int v) { return fake_call("isp_SetContrast", v); };
    o.isp_SetGammaContrast = [](int g, int c) { return fake_call("isp_SetGammaContrast", g, c); };
    o.isp_SetSaturation = [](int l, int a) { return fake_call("isp_SetSaturation", l, a); };
    o.isp_SetEdge = [](int v) { return fake_call("isp_SetEdge", v); };
    o.isp_SetFlip = [](int v) { return fake_call("isp_SetFlip", v); };
    o.isp_SetMirror = [](int v) { return fake_call("isp_SetMirror", v); };
    o.aeawb_SetAeMode = [](int v) { return fake_call("aeawb_SetAeMode", v); };
    o.aeawb_SetSensitivity = [](int v) { return fake_call("aeawb_SetSensitivity", v); };
    o.aeawb_SetLowLight = [](int v) { return fake_call("aeawb_SetLowLight", v); };
    o.aeawb_SetFlicker = [](int v) { return fake_call("aeawb_SetFlicker", v); };
    o.aeawb_SetShutter = [](int v) { return fake_call("aeawb_SetShutter", v); };
    o.aeawb_SetGain = [](int v) { return fake_call("aeawb_SetGain", v); };
    o.aeawb_SetAwbAuto = [](int v) { return fake_call("aeawb_SetAwbAuto", v); };
    o.aeawb_SetColourTemp = [](int m, int p) { return fake_call("aeawb_SetColourTemp", m, p); };
    o.aeawb_SetManualRgb = [](uint8_t r, uint8_t b, uint8_t g) { return fake_call("aeawb_SetManualRgb", r, b, g); };
    o.irisProc_Enable = [](int v) { return fake_call("irisProc_Enable", v); };
    o.dayNight_Apply = [](const ExtApiDayNightParams* p) {
      return fake_call("dayNight_Apply", p->mode, p->level[0], p->level[1], p->level[2], p->forced, p->forced_state,
                       p->force_night, p->delay);
    };
    return o;
  }();
  return ops;
}

class Appliers : public ::testing::Test {
 protected:
  std::string root_;

  void SetUp() override {
    host_clock_override(1'700'000'000'000'000);
    init_event_loop();
    root_ = ::testing::TempDir() + "appliers_root_" + std::to_string(getpid());
    std::filesystem::create_directories(root_ + "/mnt/user/conf.d");
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    std::memset(&g_currset, 0, sizeof g_currset);
    std::memset(&g_streamer.model, 0, sizeof g_streamer.model);
    g_streamer.option.ptz_present = 0;
    g_currset.stream[0].width = 1920;
    g_currset.stream[0].height = 1080;
    g_ptzDomeLine.store(7);
    fake_reset();
    fake_modules_SetLockProbe(camModuleLockHeld);
    ExtApi_SetImageOps(&recording_image_ops());
    streamerCodec_SetCommandTap(tap_command);
  }
  void TearDown() override {
    // Every applier must have let the lock go.
    EXPECT_EQ(camModuleLockHeld(), 0);
    streamerCodec_SetCommandTap(nullptr);
    ExtApi_SetImageOps(nullptr);
    fake_modules_SetLockProbe(nullptr);
    g_ptzDomeLine.store(-1);
    init_event_loop();
    unsetenv("CAMERA_ROOT");
    std::filesystem::remove_all(root_);
    host_clock_override(0);
  }

  static void module(int type, int model_number = 0, const char* form_factor = "BOX") {
    g_streamer.model.sensor_type = static_cast<uint32_t>(type);
    g_streamer.model.sensor_model_number = static_cast<uint32_t>(model_number);
    std::memset(g_streamer.model.form_factor, 0, sizeof g_streamer.model.form_factor);
    std::strncpy(g_streamer.model.form_factor, form_factor, sizeof g_streamer.model.form_factor - 1);
  }
  static Lines calls() { return fake_calls_take(); }
};

// Adds " [lock]" to every line: the expectation of a sequence run under the
// camera-module lock.
inline Lines locked(Lines lines) {
  for (std::string& l : lines) l += " [lock]";
  return lines;
}

inline Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
