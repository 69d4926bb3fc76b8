// Stand-ins of the board devices for the daemon on a host: the sensor bus,
// TV encoder, audio codec, DC-iris DACs and IR-cut coils are not there, so
// writes go nowhere, reads give 0 (zero bytes) and every service returns 0,
// as the services do once they have printed a bus failure. No log, no state.
// The TV encoder's set-up program is still asked for through host_system(),
// as on the camera. Tests link the recording fakes and the virtual MT9D131
// (streamer/fakes/).
#include "board_services.h"

#include <cstring>

#include "kandor_host.h"

int i2cSocWrite(uint8_t, uint8_t, uint16_t) { return 0; }

int i2cSocRead(uint8_t, uint8_t, uint16_t* value) {
  if (!value) return -1;
  *value = 0;
  return 0;
}

int i2cCpuWrite(uint8_t, uint8_t, uint16_t, int) { return 0; }

int i2cCpuRead(uint8_t, uint8_t, uint16_t* value, int) {
  if (!value) return -1;
  *value = 0;
  return 0;
}

int i2cCpuSeqRefresh() { return 0; }

int i2cWrite(uint8_t, const uint8_t* bytes, int length) { return (!bytes || length < 0) ? -1 : 0; }

int i2cRead(uint8_t, uint8_t* buffer, int length) {
  if (!buffer || length < 0) return -1;
  std::memset(buffer, 0, static_cast<size_t>(length));
  return 0;
}

int initMT9D131(int) { return 0; }

int setSAA7121Standard(int standard) {
  if (standard == 5) {
    host_system("/usr/bin/setSAA7121 --ntsc --bus /dev/i2c-2");
  } else if (standard == 6) {
    host_system("/usr/bin/setSAA7121 --pal --bus /dev/i2c-2");
  } else {
    return -1;
  }
  return 0;
}

int setAK4633() { return 0; }
int wrAK4633(int, int) { return 0; }
int dcIrisInit() { return 0; }
int dcIrisWriteDacA(uint8_t) { return 0; }
int dcIrisWriteDacB(uint8_t) { return 0; }
int irCutInit() { return 0; }
int irCutSet(int, int) { return 0; }
