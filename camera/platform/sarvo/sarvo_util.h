// Helpers shared by the sources of libsarvo (not exported to callers).
#pragma once
#include <cstdint>
#include <sys/socket.h>

namespace sarvo {

int64_t mono_ms();

// One deadline for a whole operation, in real (monotonic) time.
class Deadline {
 public:
  explicit Deadline(int seconds);  // negative: no limit
  int left_ms() const;             // -1 without limit
  bool expired() const;

 private:
  bool forever_;
  int64_t end_ms_;
};

// poll() one descriptor until the deadline: 1 ready, 0 time-out, -1 error.
int wait_fd(int fd, short events, const Deadline& dl);

// Address text (IPv4-mapped IPv6 shown as IPv4) and port of a socket address.
void peer_text(const struct sockaddr* sa, char* out, int size, int* port);

}  // namespace sarvo
