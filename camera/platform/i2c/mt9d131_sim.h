// Virtual MT9D131 sensor of the I2C stand-in. A bus node whose rules hold
// "device 0x90 mt9d131" (libi2c.h) serves that slave from this model in place
// of a register file, so the sensor driver, the image loops and the daemon run
// against it through the ordinary i2c_* calls.
//
// On the bus (type 0 handles: one register byte, 16-bit values high byte
// first): a write is the register byte, then words for that register and the
// ones after it; a read returns words from the register last addressed on.
// Register 0xF0 selects the page (0-2; another page is not acknowledged:
// -EREMOTEIO). On page 1, 0xC6 takes a variable address (driver in bits 8-12,
// bit 15 for an 8-bit variable, the variable in bits 0-7) and 0xC8 carries its
// value. A trailing half word of a write is not latched.
//
// Luma: variable 2.0x1B reads scene x aperture, clamped to 0-255. Every such
// read first moves the aperture by the DC-iris drive then on DAC A: a drive
// above 179 closes it by 2 % per step of drive (at most 10 steps), below opens
// it; a drive of 0 (DAC undriven) holds it. The scene brightness follows a
// schedule on the camera clock (host_now_us).
//
// The model follows the board's GPIO lines through the GPIO layer's listeners
// (board_gpio.h) from its first use in the process: DC-iris DAC frames on 4
// (frame, low while one runs), 56 (clock, a bit at each rising edge) and 60
// (data), twelve bits each: command 0001 (A) or 0010 (B), then the value from
// bit 7; the IR-cut coils on 58 (night) and 57 (day), taken when the day line,
// which the driver sets second, changes. The coil levels start from the line
// files.
//
// One sensor per process; every entry takes the model's own lock, so the
// AE/AWB thread and a test can share it. The functions below are for tests
// and the demo: they look at or set the model without going over the bus.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Power-on state: page 0, every register and variable 0, aperture 1.0, scene
// 100, DAC A 0, DAC B 128, coils as the lines hold them, logs empty.
void mt9d131sim_Reset();

uint16_t mt9d131sim_Reg(uint8_t page, uint8_t reg);
void mt9d131sim_SetReg(uint8_t page, uint8_t reg, uint16_t value);
uint16_t mt9d131sim_Var(uint8_t driver, uint8_t offset);
void mt9d131sim_SetVar(uint8_t driver, uint8_t offset, uint16_t value);
uint8_t mt9d131sim_Page();
// Register writes "p.0xRR=V" and variable writes "v d.0xOO=V" (decimal
// values) in bus order; writes of 0xF0 and of the variable address are not
// listed. Taking empties the log.
std::vector<std::string> mt9d131sim_WritesTake();

struct Mt9d131Scene {
  int64_t from_us;  // camera clock from which this brightness holds
  double brightness;
};
void mt9d131sim_SetSchedule(std::vector<Mt9d131Scene> schedule);
double mt9d131sim_Aperture();
void mt9d131sim_SetAperture(double aperture);
uint8_t mt9d131sim_Luma();  // current luma without moving the aperture

// What the GPIO lines delivered: the DAC values, the number of DAC A frames,
// the coil levels and one "night,day" entry per IR-cut drive.
uint8_t mt9d131sim_DacA();
uint8_t mt9d131sim_DacB();
int mt9d131sim_DacAWrites();
int mt9d131sim_NightCoil();
int mt9d131sim_DayCoil();
std::vector<std::string> mt9d131sim_IrTake();
