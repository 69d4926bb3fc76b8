// The playback's two calls below it: the sleeps of the senders and the pump,
// and the pump's record reader. They sit in a file of their own and are
// reached from the other files of the library through its PLT, so a program
// that defines the same functions takes their place (the playback tap of the
// tests, camera/mediavault/fakes/playback_tap.h); the library is therefore
// linked without -Bsymbolic and these keep default visibility.
#include "kandor_host.h"
#include "playback.h"
#include "record_read.h"

void pb_sleep_us(int64_t us) {
  // In slices, so that a stop does not wait for a long pause.
  while (us > 0 && !pb_stopping()) {
    int64_t step = us < 100000 ? us : 100000;
    host_sleep_us(step);
    us -= step;
  }
}

int pb_read_block(RecordReaderState* reader, int seek) { return SAPI_GetPBStream(reader, seek); }
