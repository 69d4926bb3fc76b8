// The playback tap (playback_tap.h): the executable's definitions of the
// library's sleep and reader. libmediavault is a shared library, so the
// linker's --wrap cannot reach its calls (they are resolved when the library
// is linked); they go through its PLT instead, where the dynamic linker finds
// the executable's exported definition first. The library's own function is
// the next definition of the same name after the executable (RTLD_NEXT).
#include "playback_tap.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "playback.h"

namespace {

std::atomic<PlaybackTapSleepFn> g_sleep{nullptr};
std::atomic<PlaybackTapReaderFn> g_reader{nullptr};

// The library's definition of the symbol; the tap cannot run without it.
void* library_function(const char* symbol) {
  void* f = dlsym(RTLD_NEXT, symbol);
  if (!f) {
    std::fprintf(stderr, "playback tap: no %s after the executable (libmediavault not linked?)\n", symbol);
    std::abort();
  }
  return f;
}

void library_sleep(int64_t us) {
  static const auto real = reinterpret_cast<void (*)(int64_t)>(library_function("_Z11pb_sleep_usl"));
  real(us);
}

int library_read(RecordReaderState* reader, int seek) {
  static const auto real =
      reinterpret_cast<int (*)(RecordReaderState*, int)>(library_function("_Z13pb_read_blockP17RecordReaderStatei"));
  return real(reader, seek);
}

}  // namespace

void playbackTap_SetSleep(PlaybackTapSleepFn fn) { g_sleep.store(fn); }

void playbackTap_SetReader(PlaybackTapReaderFn fn) { g_reader.store(fn); }

void pb_sleep_us(int64_t us) {
  if (PlaybackTapSleepFn fn = g_sleep.load()) return fn(us);
  library_sleep(us);
}

int pb_read_block(RecordReaderState* reader, int seek) {
  if (PlaybackTapReaderFn fn = g_reader.load()) return fn(reader, seek);
  return library_read(reader, seek);
}
