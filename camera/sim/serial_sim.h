// Frame of the camera-module simulators on a pty (orvelsim, lg1905sim): the
// command line, the log file under the camera root, the line, and a control
// socket that takes one command per line and answers one line.
//
//   NAME --pty PATH --root DIR --control SOCKET
//
// PATH is this end of a pty pair (the camera's end is "<root>/dev/ttyS3").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SerialSim {
  const char* name;  // also the log's name: "<root>/var/log/NAME.log"
  // Bytes that came in on the line (the simulator keeps its own buffer).
  void (*on_bytes)(const uint8_t* bytes, size_t n);
  // Called about every 50 ms while bytes wait in the simulator's buffer, with
  // the milliseconds since the last byte came.
  void (*on_quiet)(int64_t quiet_ms);
  // One control line; the answer ("ok", "err ...", or a value).
  std::string (*on_control)(const std::string& line);
};

// Runs the simulator until SIGTERM or SIGINT; the process's exit status.
int serial_sim_run(const SerialSim& sim, int argc, char** argv);
// One log line (a line end is added).
void serial_sim_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes all bytes on the line.
void serial_sim_send(const uint8_t* bytes, size_t n);
// Upper-case hex, space-separated.
std::string serial_sim_hex(const uint8_t* bytes, size_t n);
