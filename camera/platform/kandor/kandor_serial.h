// Serial ports of the libkandor stand-in.
//
// Port N is the camera device "/dev/ttySN", opened through the root seam
// (host_path), so a simulator links its pty there. Framing codes, as the
// RS-485 settings store them:
//   parity 0 none, 1 odd, 2 even; stop bits 1 or 2; data bits 5-8.
// Speeds: 1200 2400 4800 9600 19200 38400 57600 115200.
#pragma once
#include <cstdint>

// Opens and configures port (raw, no flow control, non-blocking). Returns the
// descriptor (> 0) or -1 for a bad code or a device that cannot be opened.
int serial_init(int port, int baud, int data_bits, int parity, int stop_bits);
// Writes all length bytes (waiting for room at most about 2 s). flag is the
// platform's argument and is passed through unused. length or -1.
int serial_send(int fd, const void* bytes, int length, int flag = 0);
// Never blocks: the bytes waiting (at most wanted), 0 when none wait, -1 for a
// bad descriptor or buffer or a line error.
int serial_read(int fd, void* buffer, int wanted);
