// zkrsim: the ZKR zoom-camera module on a pty, for tests and the demo. See
// ../fcbsim/visca_sim.cpp for the command line, the state model and the
// control channel.
#include "visca_sim.h"

int main(int argc, char** argv) {
  const ViscaProfile profile{"zkrsim", true, 0x51, 0x0701, 0x0123, 1295, 908};
  return visca_sim_main(profile, argc, argv);
}
