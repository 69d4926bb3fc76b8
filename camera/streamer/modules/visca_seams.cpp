// Production waits of the FCB and ZKR lines.
#include "visca_line.h"

#include "kandor_host.h"

void visca_line_sleep_us(int64_t us) { host_sleep_us(us); }
