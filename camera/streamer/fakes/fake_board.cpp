// Recording fakes of the board devices (see fake_log.h), for the tests of the
// hardware layer and the command layer that look at the calls themselves.
// The image loops' tests link the real drivers (modules/) with the I2C
// stand-in's virtual MT9D131 instead.
//
// Defaults: i2cSocRead and i2cCpuRead write 0 (fake_set_out to change; the
// 8-bit form keeps only the low byte), i2cRead fills zero bytes
// (fake_set_out_bytes). The TV encoder's set-up program goes through
// host_system(), so the command log shows it.
#include "board_services.h"

#include "fake_log.h"
#include "kandor_host.h"

int i2cSocWrite(uint8_t page, uint8_t reg, uint16_t value) { return fake_call("i2cSocWrite", page, reg, value); }

int i2cSocRead(uint8_t page, uint8_t reg, uint16_t* value) {
  int rc = fake_call("i2cSocRead", page, reg);
  if (!value) return -1;
  *value = static_cast<uint16_t>(fake_out("i2cSocRead", 0));
  return rc;
}

int i2cCpuWrite(uint8_t driver, uint8_t variable, uint16_t value, int width8) {
  return fake_call("i2cCpuWrite", driver, variable, value, width8);
}

int i2cCpuRead(uint8_t driver, uint8_t variable, uint16_t* value, int width8) {
  int rc = fake_call("i2cCpuRead", driver, variable, width8);
  if (!value) return -1;
  uint16_t v = static_cast<uint16_t>(fake_out("i2cCpuRead", 0));
  *value = width8 == 1 ? static_cast<uint16_t>(v & 0x00ff) : v;
  return rc;
}

int i2cCpuSeqRefresh() { return fake_call("i2cCpuSeqRefresh"); }

int i2cWrite(uint8_t reg, const uint8_t* bytes, int length) {
  if (!bytes || length < 0) {
    fake_call("i2cWrite", reg, FakeBytes{nullptr, 0}, length);
    return -1;
  }
  return fake_call("i2cWrite", reg, FakeBytes{bytes, static_cast<size_t>(length)}, length);
}

int i2cRead(uint8_t reg, uint8_t* buffer, int length) {
  int rc = fake_call("i2cRead", reg, length);
  if (!buffer || length < 0) return -1;
  fake_out_bytes("i2cRead", buffer, static_cast<size_t>(length));
  return rc;
}

int initMT9D131(int mode) { return fake_call("initMT9D131", mode); }

int setSAA7121Standard(int standard) {
  int rc = fake_call("setSAA7121Standard", standard);
  if (standard == 5) {
    host_system("/usr/bin/setSAA7121 --ntsc --bus /dev/i2c-2");
  } else if (standard == 6) {
    host_system("/usr/bin/setSAA7121 --pal --bus /dev/i2c-2");
  } else {
    return -1;
  }
  return rc;
}

int setAK4633(int rate) { return fake_call("setAK4633", rate); }
int wrAK4633(int input_gain, int output_level) { return fake_call("wrAK4633", input_gain, output_level); }
int dcIrisInit() { return fake_call("dcIrisInit"); }
int dcIrisWriteDacA(uint8_t value) { return fake_call("dcIrisWriteDacA", value); }
int dcIrisWriteDacB(uint8_t value) { return fake_call("dcIrisWriteDacB", value); }
int irCutInit() { return fake_call("irCutInit"); }
int irCutSet(int night_level, int day_level) { return fake_call("irCutSet", night_level, day_level); }
