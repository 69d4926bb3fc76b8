// Recording fakes of the board devices (see fake_log.h).
// Replaced by the real board drivers; keep this file apart so it can go.
//
// Defaults: i2cSocRead and i2cCpuRead write 0 (fake_set_out to change; the
// 8-bit form keeps only the low byte), i2cRead fills zero bytes
// (fake_set_out_bytes). The TV encoder's set-up program goes through
// host_system(), so the command log shows it.
//
// With the virtual MT9D131 attached (mt9d131_sim.h) the sensor, DC-iris and
// IR-cut services still log every call, then act on the model as the real
// services act on the bus: page select (0x00, page) to register 0xF0, then
// the register, three tries per step.
#include "board_services.h"

#include "fake_log.h"
#include <cstdio>

#include "kandor_host.h"
#include "mt9d131_sim.h"
namespace {

int sim_try_write(uint8_t reg, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  for (int attempt = 0; attempt < 3; ++attempt)
    if (mt9d131sim_BusWrite(reg, bytes, 2) == 0) return 0;
  return -1;
}

int sim_try_read(uint8_t reg, uint16_t* value) {
  uint8_t bytes[2];
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (mt9d131sim_BusRead(reg, bytes, 2) == 0) {
      *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
      return 0;
    }
  }
  return -1;
}

// Failures are printed here and not returned, as the services do.
void sim_soc_write(uint8_t page, uint8_t reg, uint16_t value) {
  if (sim_try_write(0xF0, page) != 0) {
    std::fprintf(stderr, "[MT9D131] page select failed, page:%d\n", page);
    return;
  }
  if (sim_try_write(reg, value) != 0) std::fprintf(stderr, "[MT9D131] write failed, reg:0x%02x\n", reg);
}

uint16_t sim_soc_read(uint8_t page, uint8_t reg) {
  uint16_t v = 0;
  if (sim_try_write(0xF0, page) != 0 || sim_try_read(reg, &v) != 0)
    std::fprintf(stderr, "[MT9D131] read failed, page:%d reg:0x%02x\n", page, reg);
  return v;
}

uint16_t sim_var_address(uint8_t driver, uint8_t variable, int width8) {
  uint8_t hi = static_cast<uint8_t>(driver | (width8 == 1 ? 0xA0 : 0x20));
  return static_cast<uint16_t>(hi << 8 | variable);
}

}  // namespace

int i2cSocWrite(uint8_t page, uint8_t reg, uint16_t value) {
  int rc = fake_call("i2cSocWrite", page, reg, value);
  if (mt9d131sim_Attached()) sim_soc_write(page, reg, value);
  return rc;
}

int i2cSocRead(uint8_t page, uint8_t reg, uint16_t* value) {
  int rc = fake_call("i2cSocRead", page, reg);
  if (!value) return -1;
  if (mt9d131sim_Attached())
    *value = sim_soc_read(page, reg);
  else
    *value = static_cast<uint16_t>(fake_out("i2cSocRead", 0));
  return rc;
}

int i2cCpuWrite(uint8_t driver, uint8_t variable, uint16_t value, int width8) {
  int rc = fake_call("i2cCpuWrite", driver, variable, value, width8);
  if (mt9d131sim_Attached()) {
    sim_soc_write(1, 0xC6, sim_var_address(driver, variable, width8));
    sim_soc_write(1, 0xC8, value);
  }
  return rc;
}

int i2cCpuRead(uint8_t driver, uint8_t variable, uint16_t* value, int width8) {
  int rc = fake_call("i2cCpuRead", driver, variable, width8);
  if (!value) return -1;
  uint16_t v;
  if (mt9d131sim_Attached()) {
    sim_soc_write(1, 0xC6, sim_var_address(driver, variable, width8));
    v = sim_soc_read(1, 0xC8);
  } else {
    v = static_cast<uint16_t>(fake_out("i2cCpuRead", 0));
  }
  *value = width8 == 1 ? static_cast<uint16_t>(v & 0x00ff) : v;
  return rc;
}

int i2cCpuSeqRefresh() {
  int rc = fake_call("i2cCpuSeqRefresh");
  if (mt9d131sim_Attached()) {
    sim_soc_write(1, 0xC6, sim_var_address(1, 3, 1));
    sim_soc_write(1, 0xC8, 5);
    host_sleep_us(500000);
  }
  return rc;
}

int i2cWrite(uint8_t reg, const uint8_t* bytes, int length) {
  if (!bytes || length < 0) {
    fake_call("i2cWrite", reg, FakeBytes{nullptr, 0}, length);
    return -1;
  }
  int rc = fake_call("i2cWrite", reg, FakeBytes{bytes, static_cast<size_t>(length)}, length);
  if (mt9d131sim_Attached() && rc >= 0) {
    int sim = mt9d131sim_BusWrite(reg, bytes, length);
    if (sim < 0) {
      std::fprintf(stderr, "[MT9D131] block write failed, reg:0x%02x\n", reg);
      return sim;
    }
  }
  return rc;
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
int dcIrisInit() {
  int rc = fake_call("dcIrisInit");
  if (mt9d131sim_Attached()) {
    mt9d131sim_DacWrite(0, 0);
    mt9d131sim_DacWrite(1, 128);
  }
  return rc;
}
int dcIrisWriteDacA(uint8_t value) {
  int rc = fake_call("dcIrisWriteDacA", value);
  if (mt9d131sim_Attached()) mt9d131sim_DacWrite(0, value);
  return rc;
}
int dcIrisWriteDacB(uint8_t value) {
  int rc = fake_call("dcIrisWriteDacB", value);
  if (mt9d131sim_Attached()) mt9d131sim_DacWrite(1, value);
  return rc;
}
int irCutInit() {
  int rc = fake_call("irCutInit");
  if (mt9d131sim_Attached() && rc == 0) irCutSet(0, 1);
  return rc;
}
int irCutSet(int night_level, int day_level) {
  int rc = fake_call("irCutSet", night_level, day_level);
  if (mt9d131sim_Attached()) {
    mt9d131sim_IrCut(night_level, day_level);
    host_sleep_us(50000);
  }
  return rc;
}
