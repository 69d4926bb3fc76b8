// The threads of a CMediaTap (internal).
#pragma once

#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

struct MediaTapThreads {
  std::vector<pc::Thread> workers;
  pc::Thread pump;
  pc::Thread timer;
  pc::Event pumpReady{true, false};
  // A thread did not end within its bound at Destroy: the object's parts it
  // may still touch are never freed.
  bool leaked = false;
};
