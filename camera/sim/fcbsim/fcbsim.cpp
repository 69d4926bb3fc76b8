// fcbsim: the FCB camera block (FCB-SE600 or FCB-EH6300) on a pty, for tests
// and the demo. See visca_sim.cpp for the command line, the state model and
// the control channel.
#include "visca_sim.h"

int main(int argc, char** argv) {
  const ViscaProfile profile{"fcbsim", false, 0x50, 0x0462, 0x0100, 0x4000, 0xF000};
  return visca_sim_main(profile, argc, argv);
}
