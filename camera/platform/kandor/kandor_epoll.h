// Poll sets: a small set of sockets, each kept with a role and a channel that
// the caller chooses, waited on for readability. Not locked: one thread uses a
// set. A socket must leave the set before it is closed.
#pragma once

struct EPL_Handle;

struct EPL_Event {
  int sock;
  int role;
  int channel;
  int hangup;  // 1 when the peer hung up or the socket has an error
};

// A set of at most size sockets (size > 0). Null on bad arguments or out of memory.
EPL_Handle* EPL_Create(int size);
// 1, or 0 when the set is full, the socket is already in it or bad.
int EPL_Add(EPL_Handle* set, int sock, int role, int channel);
// 1, or 0 when the socket is not in the set.
int EPL_Remove(EPL_Handle* set, int sock);
// Role and channel of a member (either pointer may be null): 1, or 0.
int EPL_Find(EPL_Handle* set, int sock, int* role, int* channel);
int EPL_Count(EPL_Handle* set);  // -1 for null
// Waits up to timeout_ms (negative: no limit) for readable members and fills at
// most max events: their number, 0 on time-out or an empty set (after the
// wait), -1 on error.
int EPL_Wait(EPL_Handle* set, EPL_Event* events, int max, int timeout_ms);
// Frees the set; the sockets stay open.
int EPL_Delete(EPL_Handle* set);
