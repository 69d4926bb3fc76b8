// Production waits of the dome line.
#include "dome_seams.h"

#include <unistd.h>

#include "kandor_host.h"

void dome_line_sleep_us(int64_t us) { host_sleep_us(us); }
void dome_line_sync() { sync(); }
