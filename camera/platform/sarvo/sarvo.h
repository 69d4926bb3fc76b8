// libsarvo stand-in: the camera's network helper library. A thin POSIX
// implementation: socket helpers with time-outs in seconds and a threaded
// local stream-socket server that the camera's HTTP front end feeds.
//
// Time-outs are real time (CLOCK_MONOTONIC), never the injectable camera clock:
// a test that moves the camera clock must not make sockets time out.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- result codes of the NU_ receive and connect helpers -----------------
constexpr int NU_OK = 0;
constexpr int NU_ERROR = -1;    // socket error (or bad arguments)
constexpr int NU_TIMEOUT = -2;  // the time-out ran out first
constexpr int NU_CLOSED = -3;   // the peer closed the connection

// Room for a peer address text ("192.168.0.20", an IPv6 address).
constexpr int NU_ADDR_SIZE = 48;

// seconds: how long to wait; 0 = do not wait, negative = no limit.

// One receive: waits until data is there, then reads at most size bytes.
// NU_OK with *received > 0, else NU_TIMEOUT, NU_CLOSED (peer closed, *received 0)
// or NU_ERROR.
int NU_Recv(int sock, void* buffer, int size, int* received, int seconds);
// Reads exactly n bytes within seconds (one deadline for the whole read).
// NU_OK when all arrived; otherwise a negative code and *received holds the
// bytes that did arrive.
int NU_RecvAll(int sock, void* buffer, int n, int* received, int seconds);
// One send without waiting: the bytes the socket took (a part is possible, 0
// when a non-blocking socket is full) or NU_ERROR. Never raises SIGPIPE.
int NU_Send(int sock, const void* data, int n);
// Sends all n bytes within seconds, waiting while the socket is full.
// Returns n, or -1 when they could not all be sent in time (error, time-out,
// closed peer); the caller compares the count with n.
int NU_SendAll(int sock, const void* data, int n, int seconds);
// One UDP datagram to host:port (numeric address or name). Bytes sent or -1.
int NU_SendTo(int sock, const void* data, int n, const char* host, int port);
// One UDP datagram in, waiting up to seconds: its length (>= 0), NU_TIMEOUT or
// NU_ERROR. host_out (NU_ADDR_SIZE bytes) and port_out may be null.
int NU_RecvFrom(int sock, void* buffer, int size, char* host_out, int* port_out, int seconds);
// TCP connection to host:port within seconds: the connected (blocking) socket,
// or -1. extra is accepted for the platform's signature and not used.
int NU_Connect(const char* host, int port, int seconds, int extra);
// Closes the socket: 0, or -1 for a bad descriptor.
int NU_Disconnect(int sock);
// Connects, sends length bytes of request, receives into reply until the
// server closes, limit bytes arrived or seconds (one deadline for all) ran out.
// Returns the bytes received (> 0); 0 when none came; -1 when the connection
// or the send failed.
int NU_SendRecv(const char* host, int port, const char* request, int length, char* reply, int limit, int seconds);
// UDP socket bound to port on every address and joined to the group (on the
// interface of ifaddr, or the kernel's choice when null): the socket or -1.
int NU_BindMulticastPort(const char* group, int port, const char* ifaddr);

// Socket options: 0 / -1.
int NU_SetNonBlock(int sock);
int NU_SetSndBufSize(int sock, int bytes);
// Marks outgoing packets with DSCP value 0-63 (IP TOS / IPv6 traffic class =
// value << 2). Returns the socket, or -1 when the value or the socket refuses.
int NU_SetDSCP(int sock, int value);

// The camera's own addresses (the host stand-in's CAMERA_IP setting).
// Four integers, one octet each: 0, or -1 when the setting is not an IPv4 address.
int NU_GetIP(int ip[4]);
// Dotted text of the same address: its length, 0 on failure. ifname is ignored.
int NU_GetIPStr(const char* ifname, char* out, int size);
// MTU of the interface: the kernel's value, 1500 when this host has no such
// interface (the camera always has "eth0"), 0 on failure.
int NU_GetMTU(const char* ifname);
// First "nameserver" of "/etc/resolv.conf" (camera path): its length, 0 on failure.
int NU_GetDNS(char* out, int size);
// First IPv6 address of the interface as text: 0, or -1 when it has none.
int NU_GetIPv6Addr(const char* ifname, char* out, int size);

// ---- debug channel -------------------------------------------------------
// The platform's debug channel. On a host there is nothing to set up: the
// daemons log to stderr and the persistent logs. Returns 0.
int DEBUG_Create(int argc, char** argv);

// ---- local stream-socket server ------------------------------------------
// The server listens on a local stream socket at a camera path (resolved with
// host_path()). Two threads of its own:
//   - the listener accepts, reads each connection's first text and queues it;
//   - the dispatcher runs EVERY callback, one at a time (callers share their
//     buffers between callbacks), watches the connections it holds and calls
//     on_recv when one is readable.
//
// A connection reaches the server in one of two ways:
//   - hand-over (the HTTP front end): the front end connects to the path and
//     sends, in one sendmsg, the bytes it read from the viewer's connection with
//     that connection's descriptor attached (SCM_RIGHTS, exactly one). It then
//     closes its own copy of the descriptor and the local connection. The
//     server reads the local connection to its end (at most TS_TEXT_MAX bytes,
//     first_wait seconds); those bytes are the first text, the handed
//     descriptor is the connection, and the peer is the viewer's address. The
//     local connection itself is closed. A hand-over longer than TS_TEXT_MAX is
//     refused (both closed) since its tail would be lost.
//   - direct: a local client connects and writes. The first read (within
//     first_wait seconds) is the first text, the local socket is the
//     connection, and the peer is "127.0.0.1" with port 0.
//
// Callbacks (texts are NUL-terminated and valid only during the call):
//   on_accept(sock, peer, port, text, length): the first text of a new connection.
//   on_recv(sock, peer): the connection is readable (data or its end); the
//     callback reads it itself.
//   on_close(sock): the server is about to close the connection (after a 0
//     from on_accept/on_recv, TS_CloseSock, the idle limit, or TS_Stop). The
//     descriptor is closed right after the call returns.
// on_accept and on_recv return 1 to keep the connection, 0 to have the server
// close it. peer is the address text (at most TS_PEER_SIZE - 1 characters,
// without the port, so the two halves of one viewer's tunnel compare equal).
constexpr int TS_PEER_SIZE = 48;
constexpr int TS_TEXT_MAX = 32767;
constexpr int TS_MAX_CONNECTIONS = 64;  // further connections are closed at once

using TsAcceptFn = int (*)(int sock, const char* peer, int port, const char* text, int length);
using TsRecvFn = int (*)(int sock, const char* peer);
using TsCloseFn = int (*)(int sock);

// Configuration (in-process only; pointers, not a binding record).
// The four words in order: first_wait, idle_limit, handover, replace.
struct TsConfig {
  int32_t kind;          // 1: local stream socket; nothing else is served
  char path[108];        // camera path of the socket
  int32_t first_wait;    // seconds to wait for a connection's first text (<= 0: 5)
  int32_t idle_limit;    // seconds without data before a held connection is closed (<= 0: never)
  int32_t handover;      // non-zero: accept descriptors handed over with SCM_RIGHTS
  int32_t replace;       // non-zero: remove a stale socket file left at the path
  TsAcceptFn on_accept;  // required
  TsRecvFn on_recv;      // null: a readable connection is closed
  TsCloseFn on_close;    // may be null
  void* reserved_ptr;
  uint8_t reserved[168 - 128 - 4 * sizeof(void*)];
};
static_assert(sizeof(TsConfig) == 168);

struct TsServer;

// Creates the socket and starts both threads: the server, or null on failure
// (bad configuration, path too long, another live server on the path, ...).
TsServer* TS_Create(const TsConfig* config);
// The server forgets the connection: it no longer watches, reads or closes it;
// the caller owns it. From a callback it takes effect at once; from another
// thread it waits up to seconds until the dispatcher has let go of it.
// 0, or -1 when the server does not hold the connection.
int TS_DetachSock(TsServer* server, int sock, int seconds);
// Has the server close a connection it holds (on_close is called first). From a
// callback the close happens when the callback returns. 0, or -1 when unknown.
// The caller must not use the descriptor afterwards.
int TS_CloseSock(TsServer* server, int sock);
// Stops both threads (waiting for them), closes every held connection (with
// on_close) and removes the socket file. No callback runs after it returns.
// 0; -1 when called from one of the server's own callbacks.
int TS_Stop(TsServer* server);
// TS_Stop, then frees the server. seconds is accepted for the platform's
// signature: the threads are always waited for (callbacks bound their own
// waits). 0; -1 when called from a callback.
int TS_Delete(TsServer* server, int seconds);
// Connections the server holds now (for checks).
int TS_GetCount(TsServer* server);
