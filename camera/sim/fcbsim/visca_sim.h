// The VISCA-style camera block simulator behind fcbsim and zkrsim.
#pragma once
#include <cstdint>

struct ViscaProfile {
  const char* name;     // "fcbsim" or "zkrsim": the log "<root>/var/log/NAME.log"
  bool zkr;             // the ZKR module's codes, answer lengths and ASCII titles
  uint8_t answer_byte;  // second byte of inquiry answers (0x50 FCB, 0x51 ZKR)
  uint16_t model;       // model code of the version answer
  uint16_t rom;         // ROM version of the version answer
  int zoom_max;         // zoom position at the tele end
  int focus_max;
};

// Runs the simulator with the command line of fcbsim/zkrsim; the exit status.
int visca_sim_main(const ViscaProfile& profile, int argc, char** argv);
