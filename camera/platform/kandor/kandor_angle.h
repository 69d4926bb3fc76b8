// Dome angle texts of the Orvel dome protocol, as the web pages show a
// position: pan and tilt are 24-bit values in hundredths of a degree (tilt
// as a 24-bit two's complement number), zoom a 16-bit value in hundredths of
// the zoom ratio.
#pragma once
#include <cstdint>

// Writes the pan text (at most 6 characters, "0.00" .. "359.99", the pan
// taken modulo 360 degrees) into x of 7 bytes, the tilt text ("-99.99" ..
// "99.99", held to that range) into y of 7 bytes and the zoom ratio text
// (at most 4 characters, "1x" .. "655x") into z of 5 bytes. Each is
// terminated. Null buffers are skipped.
void getAngleString_Orvel(char* x, char* y, char* z, uint32_t pan, uint32_t tilt, uint32_t zoom);
