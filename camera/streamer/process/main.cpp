#include <cstdio>
#include <unistd.h>

#include "streamer.h"

// The daemon's threads are not joined: end the process without running static
// destructors under them.
int main(int argc, char** argv) {
  int rc = streamer_main(argc, argv);
  std::fflush(nullptr);
  _exit(rc);
}
