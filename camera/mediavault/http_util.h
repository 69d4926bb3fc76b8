// Small HTTP services of the library: a minimal client (the device-service
// daemon posts its event notifications with it), Basic-authorization helpers
// of the search and playback servers, the RTSP/HTTP status texts, MD5 and
// Base64. Results 1 success, 0 failure unless told otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- client ---------------------------------------------------------------
// TCP connection to host:port (5-second time-out): the socket, or -1.
int HTTP_Connect(const char* host, int port, int unused, int extra);
// Sends the whole NUL-terminated text (5-second time-out): 1 when every byte went out.
int HTTP_Send(int sock, const char* text);
// Disconnects: 0, or -1 for a bad descriptor.
int HTTP_Close(int sock);
// Zeroes the buffer and receives (5 seconds per receive) until a receive fails,
// the peer closes or size - 1 bytes arrived (the text stays terminated).
// 0 when nothing arrived; else *length and, when status is given, 1 for a 200
// status line, and the result 1.
int HTTP_Recv(int sock, char* buffer, int size, int* length, int* status);
// Connect, send the buffer's text, receive the answer into the same buffer,
// disconnect: 1 when all three succeeded.
int HTTP_Request(const char* host, int port, int unused, char* buffer, int size, int* length, int* status);

// ---- authorization and bodies ---------------------------------------------
constexpr int HTTP_ID_MAX = 32;        // characters of a user name or password
constexpr int HTTP_CRED_DECODED = 64;  // decoded credentials buffer
constexpr int HTTP_AUTH_MAX = 128;     // room for the Base64 credentials text

// Splits Basic credentials (Base64 "user:password"): the user is the text
// before the first ":", the password everything after it (a password may hold
// ":"), each cut to 32 characters. Without a ":" the whole text is the user and
// the password is left as it was. user and password need 33 bytes. 1.
int HTTP_GetIdPw(const char* base64, char* user, char* password);
// Scans the header lines of a request for "Authorization: Basic <credentials>"
// and copies the credentials of the last such line (at most size - 1
// characters): the scan count of that line, 0 when there is none.
int HTTP_GetAuthorization(const char* request, char* out, int size);
// Points *out behind the first "\r\n\r\n": 1, or 0 when there is none.
int HTTP_GetContent(const char* text, const char** out);
// Formatted scan of one line (the text up to its CR or LF); the number of
// fields read. Every %s and %[ conversion must carry a width.
int http_vscan(const char* line, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// ---- status texts -----------------------------------------------------------
constexpr int HTTP_REASON_MAX = 48;
// Writes the reason text of code (buffer of at least 48 bytes): 1; an unlisted
// code writes "Unknown error (code : %d)" and returns 0.
int http_err_code(char* buffer, int code);
// The reason text of code, or null for an unlisted code (the RTSP server
// shares the table).
const char* http_reason_text(int code);
// 1 when the status line's code is 200, else 0.
int http_ok_code(const char* text);

// ---- MD5 (RFC 1321) -----------------------------------------------------------
struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];  // bits, low word first
  uint8_t buffer[64];
};
void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const void* data, size_t length);
void MD5Final(uint8_t digest[16], MD5Context* ctx);
// Finishes and writes the digest as 32 lowercase hexadecimal characters and a NUL (33 bytes).
char* MD5End(MD5Context* ctx, char* out);
char* MD5Data(const void* data, size_t length, char* out);
// n (at most 32) lowercase hexadecimal characters that differ on every call:
// the digest of the time of day and a process-wide counter. buffer holds n + 1.
// 1, or 0 when n is above 32.
int MD5_GetString(char* buffer, int n);

// ---- Base64 (RFC 4648 alphabet, "=" padding) --------------------------------------
// encode non-zero: 4 characters per 3 input bytes, padded; the output (not
// terminated) needs Base64_EncodedSize(length) bytes. Returns its length.
// encode 0: characters outside the alphabet (line breaks, spaces, "=") are
// skipped; four characters give 3 bytes, a last group of k characters k - 1.
// The output (not terminated) needs length * 3 / 4 + 2 bytes. Returns its length.
int Base64(const uint8_t* input, uint8_t* output, int length, int encode);
constexpr int Base64_EncodedSize(int length) { return (length + 2) / 3 * 4; }
