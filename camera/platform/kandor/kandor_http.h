// HTTP reply calls of libkandor: a daemon that was handed a browser connection
// answers it with a status line and headers of its own (no body).
//
//   HttpResMessage* r = new HttpResMessage{};   // zero-filled
//   GenerateHttpResponse(r, 200);
//   AddHttpResHeader(r, "Content-Type", "text/plan");
//   AddHttpResHeader(r, "Content-Length", "0");
//   SendHttpResponse(fd, r, 1, 0);
//   FreeHttpResMessage(r);   // then delete r
//
// Output: "HTTP/1.1 <code> <reason>\r\n", each header as "Name: value\r\n" in
// the order added, then "\r\n".
#pragma once
#include <cstdint>

constexpr int HTTP_RES_TEXT = 276;

// The reply record (284 bytes, in-process only).
struct HttpResMessage {
  int32_t code;              // 0 until GenerateHttpResponse
  int32_t length;            // bytes used of text
  char text[HTTP_RES_TEXT];  // the header lines added so far
};
static_assert(sizeof(HttpResMessage) == 284);

// Sets the status code (100..599). 0, or -1 for a bad code or record.
int GenerateHttpResponse(HttpResMessage* reply, int code);
// Appends one header line. 0, or -1 when it holds CR, LF or NUL, when the
// record is full or was not generated.
int AddHttpResHeader(HttpResMessage* reply, const char* name, const char* value);
// Writes the reply on fd (never raises SIGPIPE; a non-blocking socket is
// waited for up to about 1 s). keep and flags are the platform's arguments
// and are not used here. The bytes written, or -1.
int SendHttpResponse(int fd, const HttpResMessage* reply, int keep, int flags);
// Clears the record.
void FreeHttpResMessage(HttpResMessage* reply);
// Reason text of a status code ("OK" for 200).
const char* HttpReasonPhrase(int code);
