// Host seams of the camera platform stand-in. On the camera these are the
// identity (root "", key base 0, commands run, the real clock); on a host they
// let several simulated cameras and test suites run side by side without
// touching the machine:
//   CAMERA_ROOT        directory prefixed to every fixed path ("/var/run/..." ...)
//   CAMERA_IPC_BASE    number added to every System V key (queues, segments, boxes)
//   CAMERA_FAKE_CLOCK  path of a clock file that the test drives (see below)
//   CAMERA_IP, CAMERA_MAC  the camera's own address (default 127.0.0.1, 00:11:22:33:44:55)
//
// Outside commands go through host_system() and the camera's own address
// through host_my_ip(); the build setting CAMERA_BOARD_BUILD chooses how
// (host_runner.cpp). The host build (the default) appends the command line to
// "<root>/var/log/commands.log" and runs it only when its program is an
// executable found under a non-empty CAMERA_ROOT, so it never reboots, kills,
// re-addresses or re-clocks the machine; its own address is CAMERA_IP. The
// camera build runs every command and reads the address of "eth0".
//
// Fake clock file: 16 bytes, two little-endian u64: [0] the current time in
// microseconds since the epoch, written by the test; [1] the last time value for
// which the daemon's event loop has run its due timers, written by the daemon.
// A test writes a time, then waits until word 1 equals it. While the fake clock
// is on, host_sleep_us() sleeps at most 20 ms of real time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/time.h>

// "<CAMERA_ROOT><fixed>". fixed is an absolute camera path.
std::string host_path(const char* fixed);
// Writes host_path(fixed) into out (always terminated); returns out.
char* host_path_buf(const char* fixed, char* out, size_t size);
// Creates the parent directories of a host path (mode 0755).
void host_make_parent_dirs(const std::string& path);

int host_ipc_key(int key);

// Wait status of the command as system() gives it; 0 for a command the host
// build only records.
int host_system(const char* command);
// Path of the command log.
std::string host_command_log();

// Clock. host_now_us() and host_gettimeofday() read the fake clock when it is on.
int64_t host_now_us();
// For measuring intervals: CLOCK_MONOTONIC, or the fake clock when it is on.
int64_t host_mono_us();
void host_gettimeofday(struct timeval* tv);
bool host_fake_clock_on();
// Tells the test that timers for the current fake time have run.
void host_fake_clock_ack(int64_t now_us);
// In-process tests may set the clock directly (0 turns the override off).
void host_clock_override(int64_t now_us);
void host_sleep_us(int64_t us);

std::string host_my_ip();
std::string host_my_mac();
