// AD799X ADC reading the key ladder of the camera setup menu.
#include <cstdio>

#include "board_devices.h"
#include "camlog.h"
#include "libi2c.h"

namespace {

// Reads which menu key is pressed as a voltage level from the converter and turns it into a key
// code. ad799xInit must come first, as it opens one handle for reading and one for writing, which
// the other two functions use. ad799xConfigure selects the channels, and ad799xGetKeyValue reads
// and decodes, trying again when a reading fails or fits no key.
constexpr const char* kTag = "AD799X";
constexpr const char* kSrc = "haldevad799x";
constexpr uint8_t kReadAddress = 0x53, kWriteAddress = 0x52;
constexpr int kTries = 5;

int g_read = -1, g_write = -1;

// The bands leave gaps between them, so a level caught between two keys, such as 97, gives -1 and
// is read again. A level of 200 gives 64.
int key_of(int level) {
  if (level >= 240) return 2;
  if (level <= 16) return 4;
  if (level >= 63 && level <= 95) return 8;
  if (level >= 101 && level <= 133) return 16;
  if (level >= 138 && level <= 170) return 32;
  if (level >= 176 && level <= 208) return 64;
  return -1;
}

}  // namespace

// May be called again: a handle that is already open is kept. If the write side fails the read
// side is closed too, so a failure leaves neither open.
int ad799xInit() {
  if (g_read < 0) {
    int h = i2c_open("/dev/i2c-0", kReadAddress, 0);
    if (h < 0) {
      std::printf(CAM_LOG_PREFIX "Failed to Open READ-AD799X I2C[ID:0x%X]\n", kTag, kSrc, __LINE__, kReadAddress);
      return -1;
    }
    g_read = h;
  }
  if (g_write < 0) {
    int h = i2c_open("/dev/i2c-0", kWriteAddress, 0);
    if (h < 0) {
      std::printf(CAM_LOG_PREFIX "Failed to Open WRITE-AD799X I2C[ID:0x%X]\n", kTag, kSrc, __LINE__, kWriteAddress);
      i2c_close(g_read);
      g_read = g_write = -1;
      return -1;
    }
    g_write = h;
  }
  return 0;
}

int ad799xConfigure(int ch1, int ch2, int ch3, int ch4) {
  if (g_write < 0) {
    std::printf(CAM_LOG_PREFIX "Not initialize AD799X[WRITE]. Try to initialize AD799X\n", kTag, kSrc, __LINE__);
    return -1;
  }
  // Any nonzero argument selects its channel: ch1 and ch3 together give 0x10 | 0x40 = 0x50.
  uint8_t byte = static_cast<uint8_t>((ch1 ? 0x10 : 0) | (ch2 ? 0x20 : 0) | (ch3 ? 0x40 : 0) | (ch4 ? 0x80 : 0));
  int rc = i2c_write_block(g_write, I2C_NO_SUBADDR, &byte, 1);
  if (rc < 0) {
    std::printf(CAM_LOG_PREFIX "Failed to write AD799X[ret:%d(0x%X)]\n", kTag, kSrc, __LINE__, rc,
                static_cast<unsigned>(rc));
    std::printf(CAM_LOG_PREFIX CAM_ERR_ON
                "Failed to configure of AD799X[ch1:%d, ch2:%d, ch:%d, ch4:%d]\n" CAM_COLOR_OFF,
                kTag, kSrc, __LINE__, ch1, ch2, ch3, ch4);
    return -1;
  }
  return 0;
}

int ad799xGetKeyValue() {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (g_read < 0) {
      std::printf(CAM_LOG_PREFIX "Not initialize AD799X[READ]. Try to initialize AD799X\n", kTag, kSrc, __LINE__);
      continue;
    }
    uint8_t bytes[2] = {};
    int rc = i2c_read_block(g_read, I2C_NO_SUBADDR, bytes, 2);
    if (rc < 0) {
      std::printf(CAM_LOG_PREFIX "Failed to read AD799X[ret:%d(0x%X)]\n", kTag, kSrc, __LINE__, rc,
                  static_cast<unsigned>(rc));
      continue;
    }
    // The level is the middle eight bits of the two bytes: 0x1C and 0x80 give 0x1C80, shifted
    // 0x1C8, masked 0xC8 = 200.
    int level = ((bytes[0] << 8 | bytes[1]) >> 4) & 0xFF;
    int key = key_of(level);
    if (key >= 0) return key;
  }
  std::printf(CAM_LOG_PREFIX "Failed to get ADKey Value\n", kTag, kSrc, __LINE__);
  return -1;
}
