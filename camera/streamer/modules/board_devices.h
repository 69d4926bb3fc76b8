// Module modules/ (streamer_appliers, streamer_board, streamer_visca): the
// camera-module side of the streamer. Owns the camera-module appliers and the
// module start (codec_module_*.cpp, behind codec/codec_module.h), the drivers
// of the camera blocks behind codec/module_services.h (the dome block,
// orvel.h; the LG1905 module, lg1905.h; the FCB and ZKR VISCA drivers,
// visca_line.h) and the board devices below (AK4633, MT9D131 tables, DC iris,
// IR cut, SAA7121, AD799X). It may call the codec's command layer and hardware
// layer, the codec's interface to the PTZ thread (codec/ptz_services.h), the
// process frame and the platform (board services, GPIO, I2C, serial lines);
// it never names the codec thread or the PTZ thread. The codec thread, the
// settings loop and the PTZ thread reach the appliers and block drivers only
// through the two interfaces the codec owns, bound when the daemon links
// (tests link the recording fakes of fakes/ instead); the PTZ thread calls
// the board devices through this header.
//
// Board devices beyond the core's services (board_services.h): the AK4633
// control port, the MT9D131 tables, the DC-iris line functions and the AD799X
// key ladder. None of them locks: one chip is driven by one thread at a time.
#pragma once
#include <cstdint>

// ---- AK4633 audio codec (CSN, CCLK, CDTI on GPIO 71, 70, 69) ------------
// One register write: CSN low, 1 0 1, the register's 5 bits, the value's 8
// bits (each bit: CCLK low, CDTI, CCLK high), CSN high. The OR of the line
// results (negative when one failed).
int ak4633WriteReg(int csn, int cclk, int cdti, int reg, uint8_t value);
// Masked write through the shadow; -1 while the shadow is not valid.
int ak4633UpdateReg(int csn, int cclk, int cdti, int reg, uint8_t mask, uint8_t value);

// ---- MT9D131 ----------------------------------------------------------------
// Table entry {register, value high, value low}; 0xFF, 0xFF, n is a pause of
// 4 x 10^n microseconds.
struct Mt9d131Entry {
  uint8_t reg, high, low;
};
// The start-up table of a video mode (7, 9, 10, 11) and its entry count;
// null for another mode.
const Mt9d131Entry* mt9d131Table(int mode, int* count);
// Sets the board record's sensor size and rate for the mode, its status
// words to 0 and its I2C handle to -1; -1 for a mode without a table.
int mt9d131SetModeParams(int mode);

// ---- DC iris lines (GPIO 4 frame, 56 clock, 60 data) --------------------------
int dcIrisSetCs(int level);
int dcIrisSetLines(int data, int clock);

// ---- AD799X key ladder ("/dev/i2c-0", 0x53 read, 0x52 write) ----------------
int ad799xInit();
int ad799xConfigure(int ch1, int ch2, int ch3, int ch4);
// 2 no key, 4 enter, 8 up, 16 down, 32 left, 64 right; -1 after five failed
// tries.
int ad799xGetKeyValue();
