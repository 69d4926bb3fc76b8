// Test support of the PTZ group suites: the model, box 237 as the requester
// sees it, the report queue, the camera-module lock as the PTZ thread holds it.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_ops.h"
#include "extapi.h"
#include "streamer.h"
#include "fake_log.h"
#include "ptz_services.h"
#include "ptz_thread.h"
#include "kandor_host.h"
#include "pelmet.h"

// Defined by the module fakes.
void fake_modules_SetLockProbe(int (*probe)());

namespace ptzt {

int cam_lock_held();
// The model as the PTZ thread reads it at start-up (g_ptz and g_streamer).
void set_model(int type, int model_number = 0, bool dome = false, const char* form_factor = "BOX");
// A separate IPC key base for this process (boxes, queues).
void private_ipc();

// Box 237 opened by the thread (g_ptz.box) and by a requester.
struct Box {
  MsgBox reader{};
  bool open();
  // One answer: header words and data; false when none waits.
  bool take(uint32_t* words, std::vector<uint8_t>* data);
  int count();
  // Removes the box's segment and semaphore set (the test's own keys).
  void remove();
};

// The report queue the supervision sends to (the thread's queue).
struct Reports {
  int queue = -1;
  bool open();
  std::vector<uint32_t> take();
  void close();
};

// Holds the camera-module lock as the thread does around a group or a lens call.
struct CamLock {
  CamLock() { commLib_MutexLock(&camModuleLock); }
  ~CamLock() { commLib_MutexUnlock(&camModuleLock); }
};

// The codec commands and OSD blocks the code sends, kept from the codec.
struct CodecTap {
  struct Command {
    int cls, sub, name;
    uint16_t p[4];
  };
  std::vector<Command> commands;
  std::vector<BurnInBlock> blocks;
  void install();
  void remove();
  // The zoom labels (video name 18) sent so far: their factor words.
  std::vector<int> zoom_labels() const;
};

std::string hex(const uint8_t* p, size_t n);
std::string hex(const std::vector<uint8_t>& v, size_t from, size_t n);
// Lines of calls whose names start with prefix (default every driver call).
std::vector<std::string> calls(const std::string& prefix = "isp");

}  // namespace ptzt
