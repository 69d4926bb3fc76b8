// The fail-stop park of the command layer (extapi_internal.h). The thread
// keeps whatever it holds; recovery is the watchdog's reboot.
#include "extapi_internal.h"
#include "kandor.h"

void ea_park_wait() {
  for (;;) host_sleep_us(10000000);
}
