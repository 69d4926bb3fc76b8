// Board GPIO lines: the device files "/dev/gpio/native/gpioNNN" (three-digit
// pin number), opened through the root seam.
//
// On the camera a line is driven and read with the ioctl requests below. On a
// host the pin's file holds the level as one byte at offset 0 (1 high, 0 low;
// tests write input levels there), so gpio_request() stores or reads that
// byte. Every level change is appended to "<camera root>/var/log/gpio.log" as
// one line "SECONDS.MICROS PIN LEVEL" (time from the camera clock) and handed
// to the in-process listeners, so that tests, the demo and virtual board
// devices can follow the lines.
#pragma once

constexpr unsigned GPIO_REQ_READ = 0x6700;  // result: the line's level
constexpr unsigned GPIO_REQ_HIGH = 0x6701;
constexpr unsigned GPIO_REQ_LOW = 0x6702;

// Opens the pin's device file (flags as for open(2)); descriptor or -1.
int gpio_open(int pin, int flags);
// Writes one byte of level (0 or 1) to an open pin file and logs it. 0 or -1.
int gpio_write_level(int fd, int pin, int level);
// Opens the pin read-write, writes the level and closes it again.
// 0, or -1 when the file cannot be opened or written.
int gpio_set_level(int pin, int level);
// One line request on an open pin file: READ gives the level (0 or 1), HIGH
// and LOW give 0; -1 for a bad descriptor, a failed transfer or another
// request.
int gpio_request(int fd, int pin, unsigned request);
// Gives the pin to the GPIO function: the outside command
// "echo 'function NN 1' > /sys/bus/platform/drivers/m_ioctrl/gpio" (the pin
// in at least two digits). Returns the command's status.
int gpio_pin_function(int pin);

// Listeners of level changes, called on the thread that drove the line after
// the change is logged. At most 8; add returns 0 or -1 when full.
using GpioListener = void (*)(int pin, int level, void* context);
int gpio_add_listener(GpioListener listener, void* context);
void gpio_remove_listener(GpioListener listener, void* context);
