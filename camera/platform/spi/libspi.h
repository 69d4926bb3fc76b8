// libspi stand-in: SPI device files ("/dev/spidevX.Y") of the camera board,
// backed by simulated devices so that the SPI tools run on a host.
//
// Calls
//   Results are 0 or more on success (transfers return the number of bytes
//   moved) and negative on failure (a negative errno value, or -3 when the
//   device does not exist). A transfer of `bits` bits moves (bits + 7) / 8
//   bytes: callers must provide buffers of that many bytes.
//
// Device paths
//   NULL means "/dev/spidev0.0"; an absolute path goes through host_path()
//   (the CAMERA_ROOT prefix); any other path is used as it is.
//
// Simulated devices (all files are siblings of the device node P, the host path):
//   P          the device node; spi_open returns -3 when it does not exist. Its
//              text chooses the device and its faults, one item per line, '#'
//              starting a comment:
//                loopback                       (the default, also for an empty file)
//                eeprom [size [page [abytes]]]  an AT25-style EEPROM; defaults
//                                               32768 bytes, 64-byte pages,
//                                               2 address bytes (1 to 3)
//                fail <n> [error]   the n-th transfer on this device made by
//                                   this process (counted from 1) fails with
//                                   error (default -5, EIO); may repeat
//                open <error>       spi_open fails with error
//                speed <error>      spi_set_speed fails with error
//   P.log      call log, one line per call, appended (bytes in hex):
//                open
//                speed 1000000
//                write 16: 06 00
//                read 16: 01 02
//                access 24: 05 00 00 / ff 02 02     (sent / received)
//                close
//              A failed call ends its line with " -> <error>" and shows no
//              received bytes ("access 24: 05 00 00 / -> -5").
//   Loopback: a full-duplex transfer receives what it sends; a read receives
//              the first bytes of P.rx (zeros past its end or without it).
//   EEPROM:   P.mem holds the memory (bytes past its end read as 0xff; a write
//              first fills a short image up to the size with 0xff), P.status
//              the status register (one byte, 0 when absent). MISO reads 0xff
//              where the chip does not drive it; a plain read (nothing clocked
//              in) leaves the chip idle.
//              Commands (first byte of a transfer; the address follows high
//              byte first and wraps at the memory size):
//                0x06 WREN   sets the write enable latch (status bit 0x02)
//                0x04 WRDI   clears it
//                0x05 RDSR   the status register is read in every following byte
//                0x01 WRSR   with the latch set: the next byte sets the block
//                            protect bits (0x0c) and WPEN (0x80); clears the latch
//                0x03 READ   address, then data from there on, wrapping
//                0x02 WRITE  with the latch set: address, then data written
//                            within the address's page (the in-page offset
//                            wraps); bytes in a protected area are not written
//                            (BP 1: upper quarter, 2: upper half, 3: all);
//                            clears the latch. Without the latch: no effect.
//              Writes complete at once: the busy bit (0x01) always reads 0.
//   Every call holds an exclusive flock on P, so processes can share a device.
#pragma once
#include <cstdint>

// Longest single transfer (bytes).
constexpr int SPI_MAX_TRANSFER = 65536;
// Open handles per process.
constexpr int SPI_MAX_HANDLES = 16;
// spi_open's result for a device that does not exist.
constexpr int SPI_E_NODEV = -3;

int spi_open(const char* device);
int spi_close(int handle);
int spi_set_speed(int handle, int hz);
int spi_write(int handle, const uint8_t* buffer, int bits);
int spi_read(int handle, uint8_t* buffer, int bits);
// One full-duplex transfer.
int spi_access(int handle, const uint8_t* tx, uint8_t* rx, int bits);
