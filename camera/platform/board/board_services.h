// Board devices of the bare MT9D131 module and of the codec board: the
// sensor's I2C registers and MCU variables, the TV encoder, the audio codec,
// the DC-iris DACs and the IR-cut coils. Called by the codec hardware layer,
// the image-processing loops and the ISP class of the codec command layer;
// the services print their own bus failures.
#pragma once
#include <cstdint>

// Sensor registers: select the page (0x00, page to register 0xF0), then write
// or read the register (high byte first). Three tries per step; return 0.
int i2cSocWrite(uint8_t page, uint8_t reg, uint16_t value);
int i2cSocRead(uint8_t page, uint8_t reg, uint16_t* value);
// Sensor MCU variables: page 1, address (driver | 0xA0 for width8 1, else
// driver | 0x20; variable) to 0xC6, value through 0xC8. With width8 the read
// value's high byte is 0. Return 0.
int i2cCpuWrite(uint8_t driver, uint8_t variable, uint16_t value, int width8);
int i2cCpuRead(uint8_t driver, uint8_t variable, uint16_t* value, int width8);
// Sequencer refresh: i2cCpuWrite (1, 3, 5, 8-bit), then 500 ms.
int i2cCpuSeqRefresh();
// One plain block transfer on the sensor's I2C handle; a negative result is
// printed and returned.
int i2cWrite(uint8_t reg, const uint8_t* bytes, int length);
int i2cRead(uint8_t reg, uint8_t* buffer, int length);
// Powers and clocks the sensor, opens "/dev/i2c-0" and writes its initial
// tables for the given argument. 0, or -1 on failure.
int initMT9D131(int mode);
// TV encoder standard: 5 NTSC, 6 PAL (runs the encoder's set-up program),
// 0; another value -1.
int setSAA7121Standard(int standard);
// Audio codec start-up over its three GPIO lines for a sample rate in Hz (0:
// none); the last register write's result, -1 when a GPIO line cannot be
// opened.
int setAK4633(int rate);
// Audio codec volume (0-9) and input mode (0-7, the core's output level); a
// value outside its range (the audio path passes 255) leaves that part. 0
// (nothing written before setAK4633), -1 when a GPIO line cannot be opened.
int wrAK4633(int volume, int mode);
// DC-iris DACs: the first call opens the three serial GPIO lines (a missing
// one is logged and leaves the iris undriven); every call drives them low,
// DAC A = 0, DAC B = 128. Return 0.
int dcIrisInit();
int dcIrisWriteDacA(uint8_t value);  // command bits 0 0 0 1
int dcIrisWriteDacB(uint8_t value);  // command bits 0 0 1 0
// IR-cut coils: first call opens GPIO 57 and 58 (-1 when one cannot be
// opened), then irCutSet (0, 1). Return 0.
int irCutInit();
// Drives GPIO 58 to night_level and GPIO 57 to day_level, then 50 ms;
// (0, 0) releases both coils.
int irCutSet(int night_level, int day_level);
