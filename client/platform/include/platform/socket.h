// Sockets: handles to reference-counted socket objects.
//
// A SockHandle names a socket object, as a SOCKET does on the original
// platform. Handles are never reused, so a handle kept in a stale record can
// never reach a newer connection. Every call on a handle holds the object for
// its duration; SocketClose() from any thread marks the object closed, shuts
// the connection down when another call is still holding it (which wakes a
// blocked receive, send or connect), makes the completion engine fail every
// pending operation once, and the descriptor itself is closed by whichever
// holder lets go last. A descriptor number is therefore never reused under a
// call that still works on it.
//
// Results follow Winsock: 0 (or a byte count) on success, -1 (SOCKET_ERROR)
// on failure with the Winsock number in WsaGetLastError() (errors.h). Every
// send uses MSG_NOSIGNAL: a peer reset is an error (10054), never a SIGPIPE.
// Addresses are IPv4 sockaddr_in records (16 bytes, as the callers store them).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "platform/base.h"

namespace pc {

using SockHandle = std::uintptr_t;
constexpr SockHandle kInvalidSocket = ~SockHandle(0); // INVALID_SOCKET ("-1")
constexpr int kSocketError = -1;                      // SOCKET_ERROR

// The time limit of a synchronous connect when the caller names none.
constexpr std::uint32_t kDefaultConnectTimeoutMs = 30000;

// --- life time -------------------------------------------------------------

// socket(AF_INET, type, 0) / WSASocket(..., WSA_FLAG_OVERLAPPED): type is
// SOCK_STREAM or SOCK_DGRAM. Every socket of the layer can be used both with
// blocking calls and, once associated with a completion port, overlapped.
SockHandle SocketOpen(int type);

// closesocket: see the header comment. Closing an unknown or already closed
// handle gives -1 with 10038.
int SocketClose(SockHandle s);

// shutdown(SD_SEND/SD_RECEIVE/SD_BOTH): how is SHUT_WR, SHUT_RD or SHUT_RDWR.
int SocketShutdown(SockHandle s, int how);

// True while the handle names an open (not closed) socket.
bool SocketIsOpen(SockHandle s);

// --- names -----------------------------------------------------------------

// inet_addr / gethostbyname: a dotted IPv4 address, else the first IPv4
// address the resolver gives. The port is stored in network order. A name
// that does not resolve gives false with last error 10022 (WSAEINVAL), as the
// callers report it.
bool ResolveIPv4(const char* host, std::uint16_t port, sockaddr_in* out);

// A dotted-address text ("a.b.c.d") of an address (inet_ntoa), into buf.
const char* AddressText(const sockaddr_in& addr, char* buf, std::size_t size);

// --- connect, bind, listen ---------------------------------------------------

// connect with a time limit in milliseconds: a non-blocking connect, a wait
// for writability, the socket error; the socket's blocking mode is left as it
// was. A time-out gives 10060; a refusal 10061; kInfinite waits for ever.
int SocketConnect(SockHandle s, const sockaddr_in& to, std::uint32_t timeoutMs = kDefaultConnectTimeoutMs);

// ResolveIPv4 then SocketConnect: a name that does not resolve gives -1 with
// 10022, as the synchronous connects report it.
int SocketConnectByName(SockHandle s, const char* host, std::uint16_t port,
                        std::uint32_t timeoutMs = kDefaultConnectTimeoutMs);

// connect started on a socket the caller made non-blocking; returns 0 or -1
// with 10035 (WSAEWOULDBLOCK) while the connect is under way.
int SocketConnectStart(SockHandle s, const sockaddr_in& to);

int SocketBind(SockHandle s, const sockaddr_in& local);
int SocketListen(SockHandle s, int backlog);
// accept: a new handle, or kInvalidSocket with the last error.
SockHandle SocketAccept(SockHandle s, sockaddr_in* peer);

// --- blocking data calls ------------------------------------------------------

// send/recv with MSG_NOSIGNAL added to the flags. They follow the socket's
// blocking mode and its SO_RCVTIMEO/SO_SNDTIMEO (a time-out gives 10060).
int SocketSend(SockHandle s, const void* data, std::size_t len, int flags = 0);
int SocketRecv(SockHandle s, void* buf, std::size_t len, int flags = 0);
int SocketSendTo(SockHandle s, const void* data, std::size_t len, const sockaddr_in& to, int flags = 0);
int SocketRecvFrom(SockHandle s, void* buf, std::size_t len, sockaddr_in* from, int flags = 0);

// Sends every byte (looping over partial sends, waiting for writability up to
// timeoutMs per wait); returns len or -1. On a socket associated with a
// completion port the bytes are queued behind the engine's pending sends and
// the call waits for them, so blocking and overlapped sends of one socket
// never interleave their bytes.
int SocketSendAll(SockHandle s, const void* data, std::size_t len, std::uint32_t timeoutMs = kInfinite);

// Waits up to timeoutMs for readability (select with one socket): 1 readable,
// 0 time-out, -1 error.
int SocketWaitReadable(SockHandle s, std::uint32_t timeoutMs);

// --- options -------------------------------------------------------------------

int SocketSetBlocking(SockHandle s, bool blocking);                              // ioctlsocket(FIONBIO)
int SocketSetLinger(SockHandle s, bool on, int seconds);                         // SO_LINGER
int SocketSetTimeouts(SockHandle s, std::uint32_t sendMs, std::uint32_t recvMs); // SO_SNDTIMEO, SO_RCVTIMEO (0: none)
int SocketSetRecvBuffer(SockHandle s, int bytes);                                // SO_RCVBUF
int SocketSetSendBuffer(SockHandle s, int bytes);                                // SO_SNDBUF
int SocketSetReuseAddress(SockHandle s, bool on);                                // SO_REUSEADDR
int SocketSetKeepAlive(SockHandle s, bool on);                                   // SO_KEEPALIVE
int SocketSetNoDelay(SockHandle s, bool on);                                     // TCP_NODELAY
// setsockopt/getsockopt for anything else.
int SocketSetOption(SockHandle s, int level, int name, const void* value, socklen_t len);
int SocketGetOption(SockHandle s, int level, int name, void* value, socklen_t* len);

// IP_ADD_MEMBERSHIP / IP_DROP_MEMBERSHIP (ip_mreq: group, local interface,
// both in network order).
int SocketJoinGroup(SockHandle s, std::uint32_t group, std::uint32_t iface);
int SocketLeaveGroup(SockHandle s, std::uint32_t group, std::uint32_t iface);

int SocketLocalAddress(SockHandle s, sockaddr_in* out); // getsockname
int SocketPeerAddress(SockHandle s, sockaddr_in* out);  // getpeername
// The pending socket error (SO_ERROR) as a Winsock number, cleared by the read;
// -1 when the handle is not an open socket.
int SocketPendingError(SockHandle s);

} // namespace pc
