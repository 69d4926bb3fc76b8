// Production waits of the camera-module lines.
#include "module_line.h"

#include "kandor_host.h"

void module_line_wait_us(int, int64_t us) { host_sleep_us(us); }
