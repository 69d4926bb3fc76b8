// Sockets: handles, holds and closes, connects with time limits, errors.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "net_util.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "socket_internal.h"

namespace {

using pctest::Loopback;

// Asks about the number alone: F_GETFD fails when the descriptor is closed, but a new descriptor
// that reuses the number would look open. The checks hold as long as nothing else opens one in
// between.
bool FdOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST(Socket, CloseUnderAHeldCallShutsDownAndTheLastHolderClosesTheDescriptor)
{
    pctest::Pair p;
    // The descriptor number is fetched before the close, because the handle can no longer be
    // looked up afterwards. obj lives to the end of the test and yet the descriptor closes, so it
    // is the hold that keeps it open, not this reference.
    auto obj = pc::detail::LookupSocket(p.client);
    ASSERT_TRUE(obj);
    const int fd = obj->fd();
    {
        pc::detail::SocketHold hold(p.client); // an operation still working on the socket
        ASSERT_TRUE(hold.ok());
        ASSERT_EQ(pc::SocketClose(p.client), 0);
        EXPECT_TRUE(FdOpen(fd)); // still ours: the number cannot be reused under the call
        // The close shut the connection down: the peer sees the end at once.
        char c;
        EXPECT_EQ(pc::SocketRecv(p.server, &c, 1), 0);
        // The handle is dead at once, even though its descriptor stays open until the hold ends.
        EXPECT_FALSE(pc::SocketIsOpen(p.client));
    }
    EXPECT_FALSE(FdOpen(fd));
    p.client = pc::kInvalidSocket;
}

TEST(Socket, CloseFromAnotherThreadWakesABlockedReceive)
{
    pctest::Pair p;
    // 99 cannot come from a receive into 16 bytes, so it marks a call that has not returned.
    std::atomic<int> result{99};
    std::thread t([&] {
        char buf[16];
        result = pc::SocketRecv(p.client, buf, sizeof buf);
    });
    // Let the receive block (bounded wait; the receive cannot return earlier).
    for (int i = 0; i < 50 && result == 99; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pc::SocketClose(p.client);
    t.join();
    // Either an end of stream or an error will do; what matters is that the receive returned
    // without data and the join did not hang.
    EXPECT_LE(result.load(), 0);
    p.client = pc::kInvalidSocket;
}

TEST(Socket, HandlesAreNeverReused)
{
    pc::SockHandle a = pc::SocketOpen(SOCK_STREAM);
    ASSERT_NE(a, pc::kInvalidSocket);
    ASSERT_EQ(pc::SocketClose(a), 0);
    pc::SockHandle b = pc::SocketOpen(SOCK_STREAM); // very likely the same descriptor number
    EXPECT_NE(a, b);
    EXPECT_EQ(pc::SocketSend(a, "x", 1), -1);
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEnotsock);
    // A second close fails instead of hitting b, which may well own the same descriptor number by
    // now.
    EXPECT_EQ(pc::SocketClose(a), -1);
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEnotsock);
    EXPECT_TRUE(pc::SocketIsOpen(b));
    pc::SocketClose(b);
}

TEST(Socket, ConnectErrorsAreWinsockNumbers)
{
    {
        pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
        EXPECT_EQ(pc::SocketConnect(s, Loopback(pctest::ClosedPort()), 2000), -1);
        EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEconnrefused);
        pc::SocketClose(s);
    }
    {
        pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
        // The name fails to resolve before any connection is made, so the same socket can still
        // connect to the listener below.
        EXPECT_EQ(pc::SocketConnectByName(s, "camera.invalid", 80, 2000), -1);
        EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEinval);
        pctest::Listener l;
        EXPECT_EQ(pc::SocketConnectByName(s, "127.0.0.1", l.port, 2000), 0);
        pc::SocketClose(s);
    }
    {
        sockaddr_in a{};
        EXPECT_FALSE(pc::ResolveIPv4("camera.invalid", 80, &a));
        EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEinval);
        EXPECT_FALSE(pc::ResolveIPv4("", 80, &a));
        EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEinval);
        ASSERT_TRUE(pc::ResolveIPv4("127.0.0.1", 554, &a));
        EXPECT_EQ(ntohs(a.sin_port), 554);
        char text[32];
        EXPECT_STREQ(pc::AddressText(a, text, sizeof text), "127.0.0.1");
        ASSERT_TRUE(pc::ResolveIPv4("localhost", 80, &a));
        // The address is stored in network byte order and has to be converted before it is
        // compared, as with the port above.
        EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    }
}

TEST(Socket, ConnectToAFullBacklogTimesOutWithinItsLimit)
{
    pctest::Listener l(0);
    // Fill the accept queue; further SYNs are dropped.
    std::vector<pc::SockHandle> filled;
    int timedOut = 0;
    for (int i = 0; i < 16 && timedOut == 0; ++i) {
        pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
        filled.push_back(s);
        if (pc::SocketConnect(s, Loopback(l.port), 200) < 0) {
            EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEtimedout);
            ++timedOut;
        }
    }
    EXPECT_EQ(timedOut, 1);
    for (auto s : filled)
        pc::SocketClose(s);
}

TEST(Socket, SendToAResetPeerIsAnErrorNotASignal)
{
    pctest::Pair p;
    // Linger with a zero time makes the close send a reset instead of an orderly end.
    pc::SocketSetLinger(p.server, true, 0);
    pc::SocketClose(p.server); // reset
    p.server = pc::kInvalidSocket;
    char buf[4096] = {};
    int last = 0;
    // The first sends may still succeed before the reset is noticed, so it tries until one fails,
    // 50 times at most.
    for (int i = 0; i < 50 && last >= 0; ++i)
        last = pc::SocketSend(p.client, buf, sizeof buf);
    EXPECT_EQ(last, -1);
    // The system may report the reset as ECONNRESET or EPIPE; both map to this number, as the
    // table in the last test shows.
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEconnreset);
    EXPECT_EQ(pc::SocketSendAll(p.client, buf, sizeof buf, 1000), -1);
}

TEST(Socket, ReceiveTimeOutIs10060AndNonBlockingIs10035)
{
    pctest::Pair p;
    char c;
    // The zero leaves sends without a limit, and the 30 ms apply to receives.
    ASSERT_EQ(pc::SocketSetTimeouts(p.client, 0, 30), 0);
    EXPECT_EQ(pc::SocketRecv(p.client, &c, 1), -1);
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEtimedout);
    // Once the socket is non-blocking, the receive no longer waits for the 30 ms and reports a
    // different error.
    ASSERT_EQ(pc::SocketSetBlocking(p.client, false), 0);
    EXPECT_EQ(pc::SocketRecv(p.client, &c, 1), -1);
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEwouldblock);
    // A zero wait only looks: 0 means nothing to read, 1 means data is there.
    EXPECT_EQ(pc::SocketWaitReadable(p.client, 0), 0);
    ASSERT_EQ(pc::SocketSend(p.server, "z", 1), 1);
    EXPECT_EQ(pc::SocketWaitReadable(p.client, 5000), 1);
    EXPECT_EQ(pc::SocketRecv(p.client, &c, 1), 1);
    EXPECT_EQ(c, 'z');
}

TEST(Socket, SendAllMovesEveryByteThroughASmallBuffer)
{
    pctest::Pair p;
    pc::SocketSetSendBuffer(p.client, 4096);
    std::string data(300000, '\0');
    // The i / 251 part shifts the pattern along, so it does not simply repeat every 256 bytes:
    // byte 0 is 0, while byte 256 is 1792 + 1 = 1793, which is 1 modulo 256. A lost or doubled
    // block therefore shows.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        for (;;) {
            int n = pc::SocketRecv(p.server, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(pc::SocketSendAll(p.client, data.data(), data.size(), 10000), static_cast<int>(data.size()));
    // Ends the reader's loop; got is compared only after the join, when no other thread writes to
    // it.
    pc::SocketShutdown(p.client, SHUT_WR);
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(Socket, ErrnoMapping)
{
    // Several errno values may share one result, zero stays zero, and a value without an entry of
    // its own, here ENOENT, becomes 10000 plus the errno.
    struct Case {
        int err;
        int wsa;
    } cases[] = {
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {EAGAIN, 10035},
        {EINPROGRESS, 10035},
        {EHOSTUNREACH, 10065},
        {EINVAL, 10022},
        {ENOTSOCK, 10038},
        {EADDRINUSE, 10048},
        {0, 0},
        {ENOENT, 10000 + ENOENT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::WsaFromErrno(c.err), c.wsa) << c.err;
}

} // namespace
