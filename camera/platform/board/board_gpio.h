// Board GPIO lines: the device files "/dev/gpio/native/gpioNNN" (three-digit
// pin number), opened through the root seam.
//
// A level is written as one byte (1 high, 0 low) to the pin's file. Every
// write is also appended to "<camera root>/var/log/gpio.log" as one line
// "SECONDS.MICROS PIN LEVEL" (time from the camera clock), so that tests and
// the demo can follow the lines.
#pragma once

// Opens the pin's device file (flags as for open(2)); descriptor or -1.
int gpio_open(int pin, int flags);
// Writes one byte of level (0 or 1) to an open pin file and logs it. 0 or -1.
int gpio_write_level(int fd, int pin, int level);
// Opens the pin read-write, writes the level and closes it again.
// 0, or -1 when the file cannot be opened or written.
int gpio_set_level(int pin, int level);
