// Socket error numbers as hosts see them.
//
// Every socket call of the layer leaves a Winsock-compatible number in a
// thread-local "last error" (the WSAGetLastError of the original platform),
// so a host that prints "error=%d" shows the numbers its users know. The
// errno values of Linux are mapped once, in WsaFromErrno().
#pragma once

#include <cstdint>

namespace pc {

enum : int {
    kWsaOk = 0,
    kErrorOperationAborted = 995, // ERROR_OPERATION_ABORTED: the socket was closed under a pending operation
    kWsaIoPending = 997,          // WSA_IO_PENDING
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022, // also: a host name that does not resolve
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038, // the handle is not (or no longer) an open socket
    kWsaEmsgsize = 10040,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEhostdown = 10064,
    kWsaEhostunreach = 10065,
};

// The calling thread's last socket error (WSAGetLastError / WSASetLastError).
int WsaGetLastError();
void WsaSetLastError(int error);

// The Winsock number for a Linux errno value; a value without a Winsock
// counterpart is returned as 10000 + errno, so nothing is lost.
int WsaFromErrno(int err);

// Sets the last error from errno and returns -1 (SOCKET_ERROR), for
// "return SetLastErrorFromErrno();" in failing calls.
int SetLastErrorFromErrno();

} // namespace pc
