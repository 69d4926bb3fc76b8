// EPL_ poll sets over poll(2): the set is tiny, and poll keeps no kernel
// state that could outlive a closed or handed-over descriptor.
#include "kandor_epoll.h"

#include <cerrno>
#include <cstddef>
#include <new>
#include <poll.h>
#include <vector>

struct EPL_Handle {
  // Fixed limit on members, set at creation; EPL_Add refuses sockets beyond it.
  size_t size = 0;
  std::vector<EPL_Event> members;
  std::vector<struct pollfd> pfd;
};

EPL_Handle* EPL_Create(int size) {
  if (size <= 0) return nullptr;
  auto* e = new (std::nothrow) EPL_Handle;
  if (!e) return nullptr;
  e->size = static_cast<size_t>(size);
  e->members.reserve(e->size);
  e->pfd.reserve(e->size);
  return e;
}

int EPL_Add(EPL_Handle* e, int sock, int role, int channel) {
  // Returns 0 for a null set, a negative socket or a full set, and below for a socket already
  // present, so a socket appears at most once.
  if (!e || sock < 0 || e->members.size() >= e->size) return 0;
  for (auto& m : e->members)
    if (m.sock == sock) return 0;
  e->members.push_back({sock, role, channel, 0});
  return 1;
}

int EPL_Remove(EPL_Handle* e, int sock) {
  if (!e) return 0;
  for (auto it = e->members.begin(); it != e->members.end(); ++it) {
    if (it->sock == sock) {
      e->members.erase(it);
      return 1;
    }
  }
  return 0;
}

int EPL_Find(EPL_Handle* e, int sock, int* role, int* channel) {
  if (!e) return 0;
  for (auto& m : e->members) {
    if (m.sock != sock) continue;
    if (role) *role = m.role;
    if (channel) *channel = m.channel;
    return 1;
  }
  return 0;
}

// A null set gives -1, which keeps it apart from an empty one.
int EPL_Count(EPL_Handle* e) { return e ? static_cast<int>(e->members.size()) : -1; }

int EPL_Wait(EPL_Handle* e, EPL_Event* events, int max, int timeout_ms) {
  if (!e || !events || max <= 0) return -1;
  // Rebuilt from members in the same order on each wait, so index i means the same socket in both
  // vectors when results are copied below.
  e->pfd.clear();
  for (auto& m : e->members) e->pfd.push_back({m.sock, POLLIN, 0});
  int r;
  do {
    r = poll(e->pfd.data(), e->pfd.size(), timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return r;
  int n = 0;
  // Stops once max events are filled. poll reports state rather than changes, so sockets left out
  // show up again next time if still ready.
  for (size_t i = 0; i < e->pfd.size() && n < max; ++i) {
    short ev = e->pfd[i].revents;
    if (!ev) continue;
    events[n] = e->members[i];
    // Errors and invalid descriptors count as hangup too. The flag can accompany unread data,
    // since POLLIN and POLLHUP may arrive together.
    events[n].hangup = (ev & (POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
    ++n;
  }
  return n;
}

int EPL_Delete(EPL_Handle* e) {
  if (!e) return 0;
  // Frees the set alone; the member sockets stay open and remain the caller's to close.
  delete e;
  return 1;
}
