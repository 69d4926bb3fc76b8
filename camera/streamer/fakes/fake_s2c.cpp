// Recording fakes of the S2C operations the codec thread calls (see
// fakes/fake_log.h), for tests that check those calls. Test-only: the
// streamer links the real dome line.
//
// Defaults: ptzS2C_CameraGet fills 8 zero bytes (fake_set_out_bytes to change).
#include "ptz_services.h"

#include "fake_log.h"

// Lock marking of the module fakes (modules/fake_modules.cpp).
bool fake_modules_LockMarked();

namespace {
template <class... Args>
int fake_s2c_marked(const char* name, const Args&... args) {
  std::string line = fake_line(name, args...);
  if (fake_modules_LockMarked()) line += " [lock]";
  fake_append(std::move(line));
  return fake_result(name);
}
}  // namespace

int ptzS2C_CameraGet(int line, uint8_t* out) {
  int rc = fake_s2c_marked("ptzS2C_CameraGet", line);
  if (!out) return -1;
  fake_out_bytes("ptzS2C_CameraGet", out, 8);
  return rc;
}

int ptzS2C_CameraSet(int line, uint32_t word0, uint32_t word1) {
  return fake_s2c_marked("ptzS2C_CameraSet", line, word0, word1);
}

int ptzS2C_CamResolutionSet(int line, uint32_t word) { return fake_s2c_marked("ptzS2C_CamResolutionSet", line, word); }
