// SAA7121 TV encoder: its set-up program does the bus work.
#include "board_services.h"
#include "kandor_host.h"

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
