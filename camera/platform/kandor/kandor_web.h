// Platform calls of the web daemon: its local server socket, the value checks
// its page setters share, the camera's own address and the model's page
// configuration for the HTTP front end.
#pragma once
#include <cstdint>

// Listening local stream socket at a camera path (resolved under CAMERA_ROOT).
// A stale socket file at the path is removed first; the socket file gets mode
// 0660 (owner and group: the front end runs in the camera's group). Returns
// the descriptor (> 0), or 0 or less on failure.
int cmLib_MakeUDS(const char* path);

// 0 when min <= value <= max, else 1. The fourth argument is 0 on every call.
int ChkNumRange(int value, int min, int max, int flags = 0);

// Nonzero when a value text holds no decimal number (after optional white
// space and an optional sign, no digit): such a text would read as 0. name is
// the caller's name for the log line.
int ChkUndefined(const char* text, const char* name);

// On-screen text rule: every character is printable ASCII (0x20 ' ' .. 0x7e
// '~') other than '&', which would split the page replies that print the
// text back. Returns the text length (> 0) when the text is acceptable, 0 for
// an empty text, -1 for a refused character or a null text.
int ChkOSDString(const char* text);

// Dotted IPv4 address of the interface. On a host every interface has the
// stand-in's CAMERA_IP address. The text stays valid until the calling
// thread's next call; "" when there is none.
const char* get_my_ip(const char* ifname);

// The camera's MAC address as text: each of its six bytes printed with
// byte_format, which must be "%02X" or "%02x" (no other format is taken),
// without separators ("001122AABBCC"). The address is the stand-in's MAC
// setting (every interface has it). out holds at least 13 bytes. 0 on
// success; -1 for a null argument, another format or a setting that is not
// six hexadecimal bytes ("00:11:22:33:44:55").
int get_my_mac(const char* ifname, char* out, const char* byte_format);

// Angle texts of an Orvel dome position, each at most 6 characters and
// zero-terminated (the out buffers hold at least 7 bytes; a null buffer is
// skipped):
//   pan   24-bit count of 1/100 degree, taken modulo 360 degrees: "0.00".."359.99"
//   tilt  24-bit two's-complement count of 1/100 degree, held to -90..90: "-90.00".."90.00"
//   zoom  tenths of magnification, held to 0..999.9: "x0.0".."x999.9"
// Returns 0.
int getAngleString_Orvel(char* pan_text, char* tilt_text, char* zoom_text, uint32_t pan, uint32_t tilt, uint32_t zoom);

// Writes the model's page configuration that the HTTP front end's pages read:
// "/usr/www/include/model_config.php" with the four model words. 0, or -1
// when the file cannot be written.
int SetModelConfigPHP(uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3);
