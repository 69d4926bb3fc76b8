// Asynchronous connects: the 1025 message with (16 | error << 16).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "net_util.h"
#include "platform/async_connect.h"
#include "platform/errors.h"
#include "platform/message.h"
#include "platform/thread.h"

namespace {

using pctest::Loopback;

// The next message of this thread's queue within the bound, or kWmNull.
pc::Msg NextMessage(std::uint32_t timeoutMs)
{
    pc::Msg m{};
    // A timeout and a wake that leaves nothing to fetch both end in the empty Msg, so a test can
    // check for silence by comparing message with kWmNull.
    if (pc::MsgWaitForMessage(timeoutMs) && pc::PeekMessage(&m))
        return m;
    return pc::Msg{};
}

TEST(AsyncConnect, ReplyParts)
{
    EXPECT_EQ(pc::kAsyncSocketMessage, 1025u);
    pc::LParam l = pc::MakeSelectReply(pc::kFdConnect, pc::kWsaEconnrefused);
    // The event sits in the low 16 bits and the error above them: 10061 is 0x274D, so the whole
    // value is 0x274D0010.
    EXPECT_EQ(l, 16 | (10061 << 16));
    EXPECT_EQ(pc::SelectEvent(l), 16u);
    EXPECT_EQ(pc::SelectError(l), 10061);
}

TEST(AsyncConnect, ClosedLoopbackPortReports10061ToTheThread)
{
    // The reply is addressed by thread id, so this thread's queue is set up before Connect is
    // given that id.
    pc::EnsureMessageQueue();
    pc::AsyncConnector c;
    ASSERT_TRUE(c.Create());
    // With a null window the reply goes to the thread; 7 is the caller's own value and comes back
    // as wParam.
    ASSERT_TRUE(c.Connect("127.0.0.1", pctest::ClosedPort(), nullptr, pc::CurrentThreadId(), 7));
    pc::Msg m = NextMessage(5000);
    EXPECT_EQ(m.message, pc::kAsyncSocketMessage);
    EXPECT_EQ(m.window, nullptr);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(pc::SelectEvent(m.lParam), pc::kFdConnect);
    EXPECT_EQ(pc::SelectError(m.lParam), pc::kWsaEconnrefused);
    EXPECT_EQ(m.lParam, pc::MakeSelectReply(16, 10061));
}

TEST(AsyncConnect, FullBacklogTimesOutWith10060WithinTheLimit)
{
    pc::EnsureMessageQueue();
    pctest::Listener l(0);
    std::vector<pc::SockHandle> filled;
    bool full = false;
    // Nothing accepts on this listener, so connections pile up until an attempt fails within its
    // 200 ms. That failure marks the backlog as full; 16 attempts are the upper bound.
    for (int i = 0; i < 16 && !full; ++i) {
        pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
        filled.push_back(s);
        full = pc::SocketConnect(s, Loopback(l.port), 200) < 0;
    }
    ASSERT_TRUE(full);
    pc::AsyncConnector c;
    ASSERT_TRUE(c.Create());
    // The last argument limits the connect to 300 ms. The 10 seconds below are only how long the
    // test is prepared to wait for the reply.
    ASSERT_TRUE(c.Connect("127.0.0.1", l.port, nullptr, pc::CurrentThreadId(), 3, 300));
    pc::Msg m = NextMessage(10000);
    EXPECT_EQ(m.message, pc::kAsyncSocketMessage);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(m.lParam, pc::MakeSelectReply(pc::kFdConnect, pc::kWsaEtimedout));
    for (auto s : filled)
        pc::SocketClose(s);
}

TEST(AsyncConnect, UnresolvableNameFailsAtOnceWith10022AndPostsNothing)
{
    pc::EnsureMessageQueue();
    pc::AsyncConnector c;
    ASSERT_TRUE(c.Create());
    // The .invalid top-level domain is reserved and never resolves, so the failure does not depend
    // on the network. It comes back from Connect itself, not as a message.
    EXPECT_FALSE(c.Connect("no-such-camera.invalid", 80, nullptr, pc::CurrentThreadId(), 1));
    EXPECT_EQ(pc::WsaGetLastError(), pc::kWsaEinval);
    EXPECT_EQ(c.slot(), -1);
    EXPECT_EQ(NextMessage(50).message, pc::kWmNull);
}

// CreateMessageWindow takes a procedure; the test fetches the reply from the queue itself and
// needs no result from this one.
pc::LResult Proc(pc::WindowHandle, std::uint32_t, pc::WParam, pc::LParam)
{
    return 0;
}

TEST(AsyncConnect, SuccessReachesTheWindowAndDetachHandsOverAWorkingSocket)
{
    pctest::Listener l;
    pc::WindowHandle w = pc::CreateMessageWindow(Proc);
    pc::AsyncConnector c;
    ASSERT_TRUE(c.Create());
    // Here the window is given and the thread id is 0, the reverse of the tests above.
    ASSERT_TRUE(c.Connect("localhost", l.port, w, 0, 12));
    pc::Msg m = NextMessage(5000);
    EXPECT_EQ(m.window, w);
    EXPECT_EQ(m.message, pc::kAsyncSocketMessage);
    EXPECT_EQ(m.wParam, 12u);
    EXPECT_EQ(m.lParam, pc::MakeSelectReply(pc::kFdConnect, 0));
    sockaddr_in peer = c.GetPeerAddress();
    EXPECT_EQ(ntohs(peer.sin_port), l.port);
    // The socket now belongs to the test, which closes it below; the connector keeps no peer
    // address.
    pc::SockHandle s = c.Detach();
    ASSERT_NE(s, pc::kInvalidSocket);
    EXPECT_EQ(c.GetPeerAddress().sin_port, 0);
    // Accepting this late works because the kernel completes the handshake while the connection
    // waits in the backlog.
    pc::SockHandle server = l.Accept();
    EXPECT_EQ(pc::SocketSend(s, "hi", 2), 2); // blocking again
    char buf[2];
    EXPECT_EQ(pc::SocketRecv(server, buf, 2), 2);
    pc::SocketClose(server);
    pc::SocketClose(s);
    pc::DestroyMessageWindow(w);
}

TEST(AsyncConnect, CloseBeforeTheResultPostsNothing)
{
    pc::EnsureMessageQueue();
    pctest::Listener l(0);
    std::vector<pc::SockHandle> filled;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
        filled.push_back(s);
        full = pc::SocketConnect(s, Loopback(l.port), 200) < 0;
    }
    ASSERT_TRUE(full);
    {
        // The block also destroys the connector before the queue is checked, so neither Close nor
        // the destructor may leave a reply behind.
        pc::AsyncConnector c;
        ASSERT_TRUE(c.Create());
        // A limit that a busy machine cannot pass between these two calls;
        // the wait below outlasts it.
        ASSERT_TRUE(c.Connect("127.0.0.1", l.port, nullptr, pc::CurrentThreadId(), 4, 1000));
        c.Close();
    }
    EXPECT_EQ(NextMessage(1400).message, pc::kWmNull);
    for (auto s : filled)
        pc::SocketClose(s);
}

} // namespace
