// Virtual MT9D131 sensor behind the board services: a paged register file
// (page selected by writing register 0xF0), the MCU variable interface
// (address to page-1 register 0xC6, data through 0xC8), a luma model driven
// by the DC-iris drive (DAC A) and a scene-brightness schedule on the host
// clock, and recorders of the DAC and IR-cut lines.
//
// The board services route to the model only while it is attached, so the
// plain recording fakes keep their scripted values otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Routes the sensor, DC-iris and IR-cut services to the model (still logged).
void mt9d131sim_Attach(int on);
int mt9d131sim_Attached();
// Power-on state: page 0, every register and variable 0, aperture 1.0,
// scene 100, DAC A 0, DAC B 128, coils released, logs empty.
void mt9d131sim_Reset();

// ---- bus level (what the sensor's I2C handle sees) ------------------------
// A two-byte write to reg stores (bytes[0] << 8 | bytes[1]) on the current
// page; reg 0xF0 selects the page. Other lengths fail with -1.
int mt9d131sim_BusWrite(uint8_t reg, const uint8_t* bytes, int length);
int mt9d131sim_BusRead(uint8_t reg, uint8_t* buffer, int length);

// ---- inspection for tests -------------------------------------------------
uint16_t mt9d131sim_Reg(uint8_t page, uint8_t reg);
void mt9d131sim_SetReg(uint8_t page, uint8_t reg, uint16_t value);
uint16_t mt9d131sim_Var(uint8_t driver, uint8_t offset);
void mt9d131sim_SetVar(uint8_t driver, uint8_t offset, uint16_t value);
uint8_t mt9d131sim_Page();
// Register writes "p.0xRR=V" and variable writes "v d.0xOO=V" in order;
// taking empties the log.
std::vector<std::string> mt9d131sim_WritesTake();

// ---- luma model -------------------------------------------------------------
// luma = scene x aperture, clamped to 0-255, read from variable 2.0x1B.
// Every luma read first moves the aperture by the drive then on DAC A: a
// drive above 179 closes it by 2 % per step of drive, below opens it; a
// drive of 0 (DAC undriven) holds it.
struct Mt9d131Scene {
  int64_t from_us;   // host clock from which this brightness holds
  double brightness;
};
void mt9d131sim_SetSchedule(std::vector<Mt9d131Scene> schedule);
double mt9d131sim_Aperture();
void mt9d131sim_SetAperture(double aperture);
uint8_t mt9d131sim_Luma();  // current luma without moving the aperture

// ---- DAC and IR-cut recorders ------------------------------------------------
void mt9d131sim_DacWrite(int dac, uint8_t value);  // 0 = A, 1 = B
uint8_t mt9d131sim_DacA();
uint8_t mt9d131sim_DacB();
int mt9d131sim_DacAWrites();
// GPIO 58 (night coil) and 57 (day coil) levels, and "n,d" per drive.
void mt9d131sim_IrCut(int night_level, int day_level);
int mt9d131sim_NightCoil();
int mt9d131sim_DayCoil();
std::vector<std::string> mt9d131sim_IrTake();

// Follows the board's GPIO lines (board_gpio.h listeners) as the chips would:
// DC-iris DAC frames on 4/56/60 reach mt9d131sim_DacWrite, the IR-cut coils
// 58/57 reach mt9d131sim_IrCut once the day line (driven second) is set.
void mt9d131sim_FollowGpio(int on);
