// Random mutations of what the network gives the library: HTTP responses to
// the PTZ client and position replies through the tunnel. Every answer is 0
// or -1 (or a whole reply), never a read or write out of bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <random>

#include "DomeCtl.h"
#include "serial_tunnel.h"
#include "test_support.h"

namespace {

// A loopback server on its own thread: for every accepted connection it
// calls the handler with the socket, then closes it.
class LocalServer {
public:
    // Binds to port 0, so the system picks a free port, which getsockname then reads back.
    // Listening starts before the constructor returns, so a client may connect at once, even
    // before the thread reaches accept. Connections are served one after another on the single
    // thread.
    explicit LocalServer(std::function<void(int)> handler) : m_handler(std::move(handler))
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 8);
        socklen_t n = sizeof a;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                int c = accept(m_listener, nullptr, nullptr);
                // The flag is read after accept returns, so a connection that arrives during
                // shutdown is closed without reaching the handler.
                if (c < 0 || m_stop) {
                    if (c >= 0)
                        close(c);
                    return;
                }
                m_handler(c);
                close(c);
            }
        });
    }
    // The flag is set before the listener is shut down, so the thread woken from accept sees it
    // and leaves. The join also waits for a running handler, so whatever the handler captures has
    // to be declared before the server.
    ~LocalServer()
    {
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
    }
    uint16_t Port() const { return m_port; }

private:
    std::function<void(int)> m_handler;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Applies 1 to 12 edits to its own copy. Positions are drawn from the current length, and the loop
// ends early once the text is empty, since rng() % 0 is undefined.
std::string Mutate(std::string s, std::mt19937& rng)
{
    const char alphabet[] = "0123456789 :\r\nHTTPContent-Length200x\xff";
    int edits = 1 + static_cast<int>(rng() % 12);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = rng() % s.size();
        switch (rng() % 4) {
            case 0:
                s[at] = alphabet[rng() % (sizeof alphabet - 1)];
                break;
            case 1:
                s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            case 2:
                s.erase(at, 1 + rng() % 6);
                break;
            default:
                // Inserts a run of 0 to 8 equal digits, which can turn a length such as 6 into a
                // very large number.
                s.insert(at, std::string(rng() % 9, static_cast<char>('0' + rng() % 10)));
                break;
        }
    }
    return s;
}

TEST(Mutation, HttpResponses)
{
    CDomeCtl2 keep; // keeps the keep-alive registry's thread across the clients
    std::mt19937 rng(998);
    std::mutex lock;
    std::string next;
    LocalServer server([&](int c) {
        char buf[8192];
        std::string request;
        // The request can arrive in pieces, so the bytes are collected until the blank line that
        // ends its header.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, static_cast<size_t>(n));
        }
        std::string answer;
        {
            // next is written by the test thread and read on the server's thread, so both sides
            // take the lock and the answer is sent from a copy.
            std::lock_guard<std::mutex> l(lock);
            answer = next;
        }
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        shutdown(c, SHUT_WR); // then the client sees the end, whatever the text announced
        // Reads until the client closes. Closing a socket with unread input can reset the
        // connection and lose the answer on its way.
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
    });
    const std::string base = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nres=ok";
    int complete = 0;
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> l(lock);
            // Round 0 sends the response unchanged, which proves that the exchange works before
            // the mutations start. The answer is set before the client connects, so the handler
            // finds the right one.
            next = i == 0 ? base : Mutate(base, rng);
        }
        CDomeCtl2 client;
        ASSERT_EQ(client.Connect("127.0.0.1", server.Port(), 0), 1);
        ASSERT_EQ(client.SetBaseUrl("/ptz/control.php", "u", "p"), 1);
        int r = client.DoPtzControl("ch=1&move=home", CDomeCtl2::HTTP_GET);
        ASSERT_TRUE(r == 0 || r == -1) << r;
        if (i == 0) {
            EXPECT_EQ(r, 0);
        }
        complete += r == 0;
    }
    EXPECT_GT(complete, 0);
}

TEST(Mutation, TunnelReplies)
{
    SerialTunnel keep; // keeps the tunnel thread across the devices
    std::mt19937 rng(105);
    std::mutex lock;
    std::string next;
    LocalServer server([&](int c) {
        // Wait for the position request (a data frame ending the opening
        // frames), answer, then close.
        unsigned char buf[4096];
        std::string seen;
        // The pattern contains NUL bytes, so its length is given explicitly. Its 69 is 105, the
        // command of a data frame, stored low byte first. Searching all bytes so far also finds it
        // when it is split between two reads.
        while (seen.find(std::string("\x2a\xd5\x00\x00\x69\x00\x00\x00", 8)) == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            seen.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        }
        std::string answer;
        {
            std::lock_guard<std::mutex> l(lock);
            answer = next;
        }
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        shutdown(c, SHUT_WR);
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
    });
    // 18 bytes: a 12-byte header whose last four bytes give the length 6, low byte first, then
    // pan, tilt and zoom with the high byte first.
    const std::string base("\x2a\xd5\x00\x00\x69\x00\x00\x00\x06\x00\x00\x00\x12\x34\x05\x06\x00\x40", 18);
    // Keeps the first 8 header bytes and announces 00 04 00 00, which is 1024. With the header
    // that makes 1036 bytes, above the 1024 accepted below.
    std::string big = base.substr(0, 8) + std::string("\x00\x04\x00\x00", 4) + std::string(2000, 'x');
    int whole = 0;
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> l(lock);
            next = i == 0 ? base : i == 1 ? big : Mutate(base, rng);
        }
        CDomeCtl dome;
        ASSERT_EQ(dome.InitializePtz("127.0.0.1", server.Port(), PTZ_PROTO_OWN2, 1, 9600, 8, 0, 1), 1);
        uint16_t pan = 0, tilt = 0, zoom = 0;
        int r = dome.GetDomePosition(pan, tilt, zoom, 2000);
        // A positive answer is the size of the whole frame, so it cannot be less than 12 + 6 = 18.
        ASSERT_TRUE(r == -1 || (r >= 18 && r <= 1024)) << r;
        if (i == 0) {
            EXPECT_EQ(r, 18);
            EXPECT_EQ(pan, 0x1234);
        }
        if (i == 1) {
            EXPECT_EQ(r, -1); // a reply longer than the buffer
        }
        whole += r > 0;
    }
    EXPECT_GT(whole, 0);
}

} // namespace
