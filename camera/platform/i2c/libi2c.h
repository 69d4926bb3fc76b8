// libi2c stand-in: I2C bus access for the camera board, backed by simulated
// devices so that the bus tools and the sensor/module drivers run on a host.
//
// Calls
//   A handle stands for one open bus with one selected slave. Results are 0 or
//   more on success (transfers return the number of data bytes moved) and a
//   negative errno value on failure. Addresses are the 8-bit values the
//   callers use; the library does not shift them.
//
//   Device type (the `type` of i2c_open / i2c_set_slave) is a bit set:
//     I2C_TYPE_SUB16  sub-addresses (register numbers) are 16 bits, sent high
//                     byte first; otherwise they are 8 bits.
//     I2C_TYPE_REG16  registers are 16 bits wide (two bytes, high first);
//                     otherwise 8 bits.
//   Other bits are kept (and logged) but have no effect.
//
// Bus names
//   NULL means "/dev/i2c-0"; a name made only of digits N means "/dev/i2c-N";
//   an absolute path goes through host_path() (the CAMERA_ROOT prefix); any
//   other name is used as it is.
//
// Simulated devices (all files are siblings of the bus node P, the host path):
//   P          the bus node. It must exist for i2c_open to succeed (-ENOENT
//              otherwise). Its text holds fault rules, one per line, '#'
//              starting a comment:
//                nak <n> [error]   the n-th transfer on this bus made by this
//                                  process (counted from 1) fails with error
//                                  (default -121, EREMOTEIO); may repeat
//                open <error> [address]
//                                  i2c_open and i2c_set_slave fail with error
//                                  (for that address only when one is given)
//                device <address> <model>
//                                  the slave at that address is the named
//                                  device model of this library, not a
//                                  register file: "mt9d131" (mt9d131_sim.h)
//   P.0xAA     register file of the device at address 0xAA (two lower-case hex
//              digits). A slave whose file does not exist does not answer:
//              its transfers fail with -ENXIO. The file is the register space
//              as bytes: register r starts at byte r (8-bit registers) or 2*r
//              (16-bit registers); bytes beyond the end of the file read as
//              0x00 and writes extend it. Reads and writes go on through the
//              following bytes and wrap at the end of the register space.
//   P.log      call log, one line per call, appended:
//                open 0x50 type 0
//                slave 0x51 type 1
//                write 0x50: 10 01 02
//                read 0x50: 01 02 03
//                writeread 0x50: 10 / 01 02 03 04
//                close 0x50
//              A failed call ends its line with " -> <error>" and, for reads,
//              shows no bytes read ("writeread 0x50: 10 / -> -6").
//   The register pointer of a device (where a plain read starts) is kept in the
//   handle, so it lives as long as the process has the handle open. Every
//   transfer holds an exclusive flock on P, so processes can share a bus.
#pragma once
#include <cstdint>

constexpr int I2C_TYPE_SUB16 = 0x01;
constexpr int I2C_TYPE_REG16 = 0x02;
// Longest single transfer (bytes), as the kernel's i2c-dev allows.
constexpr int I2C_MAX_TRANSFER = 8192;
// Open handles per process.
constexpr int I2C_MAX_HANDLES = 32;

// Opens the bus and selects the slave. Returns a handle (0 or more).
int i2c_open(const char* bus, uint8_t address, uint8_t type);
// Selects another slave on the same bus.
int i2c_set_slave(int handle, uint8_t address, uint8_t type);
int i2c_close(int handle);

// Register block access: the sub-address, then count bytes from there. The
// sub-address I2C_NO_SUBADDR (-1) sends no register byte: a plain read or
// write of count bytes (devices such as ADCs that take a command byte).
constexpr int I2C_NO_SUBADDR = -1;
int i2c_read_block(int handle, int subaddr, uint8_t* buffer, int count);
int i2c_write_block(int handle, int subaddr, const uint8_t* buffer, int count);

// Raw transfers with the selected slave.
int i2c_write(int handle, const uint8_t* buffer, int count);
int i2c_read(int handle, uint8_t* buffer, int count);
// Write then read with a repeated start (one bus transaction).
int i2c_write_read(int handle, const uint8_t* wbuf, int wcount, uint8_t* rbuf, int rcount);
