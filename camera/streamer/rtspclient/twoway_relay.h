// Two-way audio relay: talk-back audio of live viewers goes into the local
// connection that the camera's own RTP reader holds to the live server
// (session "stream999"), framed as interleaved data on channel 0.
//
// How the live server uses it:
//   - accept (or the connection's thread), for a connection whose peer is the
//     camera's own address: TwoWay_SetLocalConnection(conn, fd, &write_lock);
//   - a "$" message read on an interleaved connection that is not a request:
//     TwoWay_RelayInterleaved(message, length) with the whole message;
//   - PLAY: TwoWay_StartReader(conn, two-way socket of the connection's second
//     destination (<= 0 for none), &conn->state, closing state value);
//   - the connection's thread at its end, before it closes any descriptor and
//     without holding the connection's write lock: TwoWay_ConnectionEnded(conn).
// The relay target is guarded: once a connection has ended, no relay can write
// to its (possibly reused) descriptor.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int TWOWAY_FRAME = 272;      // "$", channel, length, 12-byte RTP header, 256 bytes of G.711
constexpr int TWOWAY_DATAGRAM = 4096;  // largest talk-back datagram relayed
constexpr const char* TWOWAY_PIDFILE = "/var/run/streamer_rtpreader.pid";

// The latest local connection becomes the relay target. write_lock (may be
// null) is the lock that keeps the connection's own writes whole.
void TwoWay_SetLocalConnection(const void* conn, int fd, std::mutex* write_lock);
// Forgets the connection: it stops being the relay target, and a reader
// thread it started is stopped and joined.
void TwoWay_ConnectionEnded(const void* conn);
// Interleaved talk-back: relayed whole when it holds "$", the RTP reader is
// connected and the length is a positive multiple of 272. 1 relayed, 0 not.
int TwoWay_RelayInterleaved(const uint8_t* message, int length);
// Starts the UDP talk-back reader of a connection (one in the process at a
// time). 1 started, 0 not (none wanted, or one runs already).
int TwoWay_StartReader(const void* conn, int twoway_sock, const std::atomic<int>* conn_state, int closing_state);
// Whether a reader thread runs (the reader started flag).
int TwoWay_ReaderStarted();
// Whether a relay target is set.
int TwoWay_HasTarget();
// Waits of the reader thread: no target 1 s, failed send 2 s (tests shorten them).
void TwoWay_SetWaitsMs(int no_target_ms, int failure_ms);
