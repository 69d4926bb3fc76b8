// Winsock numbers for errno values, and the thread's last socket error.
#include "platform/errors.h"

#include <cerrno>

namespace pc {

namespace {
// Keeps one last-error number per thread and translates errno values into Winsock numbering. A
// failing call goes through SetLastErrorFromErrno, which stores the translation and returns -1 for
// the caller to pass on. A success does not reset the number, so it is meaningful only straight
// after a failure.
thread_local int g_lastError = 0;
}

int WsaGetLastError()
{
    return g_lastError;
}
void WsaSetLastError(int error)
{
    g_lastError = error;
}

// Several errno values can share one result, so the mapping cannot be reversed: EACCES and EPERM
// both give kWsaEacces.
int WsaFromErrno(int err)
{
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return kWsaEintr;
        case EBADF:
            return kWsaEnotsock;
        case EACCES:
        case EPERM:
            return kWsaEacces;
        case EFAULT:
            return kWsaEfault;
        case EINVAL:
            return kWsaEinval;
        case EMFILE:
        case ENFILE:
            return kWsaEmfile;
        // EWOULDBLOCK has the same value on Linux, so a label of its own would be a duplicate
        // case.
        case EAGAIN:
            return kWsaEwouldblock;
        case EINPROGRESS:
            return kWsaEwouldblock; // a non-blocking connect under way
        case EALREADY:
            return kWsaEalready;
        case ENOTSOCK:
            return kWsaEnotsock;
        case EMSGSIZE:
            return kWsaEmsgsize;
        case EAFNOSUPPORT:
            return kWsaEafnosupport;
        case EADDRINUSE:
            return kWsaEaddrinuse;
        case EADDRNOTAVAIL:
            return kWsaEaddrnotavail;
        case ENETDOWN:
            return kWsaEnetdown;
        case ENETUNREACH:
            return kWsaEnetunreach;
        case ECONNABORTED:
            return kWsaEconnaborted;
        case ECONNRESET:
        case EPIPE:
            return kWsaEconnreset;
        case ENOBUFS:
        case ENOMEM:
            return kWsaEnobufs;
        case EISCONN:
            return kWsaEisconn;
        case ENOTCONN:
            return kWsaEnotconn;
        case ESHUTDOWN:
            return kWsaEshutdown;
        case ETIMEDOUT:
            return kWsaEtimedout;
        case ECONNREFUSED:
            return kWsaEconnrefused;
        case EHOSTDOWN:
            return kWsaEhostdown;
        case EHOSTUNREACH:
            return kWsaEhostunreach;
        default:
            // Unlisted values stay distinct and non-zero: ENOENT, 2 on Linux, gives 10002.
            return 10000 + err;
    }
}

int SetLastErrorFromErrno()
{
    // Call this right after the failing call, before another one can overwrite errno.
    g_lastError = WsaFromErrno(errno);
    return -1;
}

} // namespace pc
