// The serial tunnel: frames to the camera's tunnel service and the process's
// keep-alive thread.
//
// The keep-alive thread walks the set of open sockets under the set's lock
// and writes each frame 132 under that socket's send lock, so a keep-alive
// never lands inside a data frame; a socket leaves the set (under the set's
// lock) before it is closed, so the thread never sends on a closed socket.
#include "serial_tunnel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

struct TunnelShared {
    std::mutex lock;                          // guards sockets
    std::map<uintptr_t, std::mutex*> sockets; // open tunnel sockets and their send locks
    pc::Event stop{true, false};
    pc::Thread thread;
};

std::mutex g_countLock; // guards g_count and g_shared
int g_count = 0;
TunnelShared* g_shared = nullptr;

constexpr uint32_t kSliceMs = 50; // how soon a stop is seen

void WriteHeader(unsigned char* h, uint32_t command, uint32_t length)
{
    h[0] = 0x2A;
    h[1] = 0xD5;
    h[2] = h[3] = 0;
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<unsigned char>(command >> (8 * i));
        h[8 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
}

void KeepAliveThread(TunnelShared* shared)
{
    for (;;) {
        uint32_t start = pc::GetTickCount();
        while (!shared->stop.IsSet()) {
            uint32_t elapsed = pc::GetTickCount() - start;
            if (elapsed >= SerialTunnel::kKeepAlivePeriodMs)
                break;
            pc::ClockSleep(std::min(kSliceMs, SerialTunnel::kKeepAlivePeriodMs - elapsed));
        }
        if (shared->stop.IsSet())
            return;
        SerialTunnel::KeepAlivePass();
    }
}

} // namespace

void SerialTunnel::KeepAlivePass()
{
    std::lock_guard<std::mutex> g(g_countLock);
    if (!g_shared)
        return;
    unsigned char frame[kHeaderSize];
    WriteHeader(frame, kFrameKeepAlive, 0);
    std::lock_guard<std::mutex> l(g_shared->lock);
    for (auto& [socket, sendLock] : g_shared->sockets) {
        std::lock_guard<std::mutex> s(*sendLock);
        pc::SocketSendAll(socket, frame, sizeof frame, kTimeoutMs); // errors are not examined
    }
}

SerialTunnel::SerialTunnel() : m_socket(pc::kInvalidSocket)
{
    std::lock_guard<std::mutex> g(g_countLock);
    if (g_count++ == 0) {
        g_shared = new TunnelShared;
        TunnelShared* shared = g_shared;
        shared->thread.Start([shared] { KeepAliveThread(shared); });
    }
}

SerialTunnel::~SerialTunnel()
{
    if (IsOpen()) {
        SendCloseFrames();
        CloseSocket();
    }
    TunnelShared* last = nullptr;
    {
        std::lock_guard<std::mutex> g(g_countLock);
        if (--g_count == 0) {
            last = g_shared;
            g_shared = nullptr;
        }
    }
    if (last) {
        last->stop.Set();
        last->thread.Join();
        delete last;
    }
}

bool SerialTunnel::IsOpen() const
{
    return m_socket != pc::kInvalidSocket;
}

int SerialTunnel::Connect(const char* host, uint16_t port)
{
    if (!host)
        return -1;
    if (IsOpen())
        CloseSocket();
    pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
    if (s == pc::kInvalidSocket)
        return -1;
    sockaddr_in addr;
    if (!pc::ResolveIPv4(host, port, &addr)) {
        pc::SocketClose(s);
        pc::WsaSetLastError(pc::kWsaEinval);
        return -1;
    }
    pc::SocketSetLinger(s, true, 0);
    // A connect that does not succeed fails: a half-open tunnel is never
    // reported as open.
    if (pc::SocketConnect(s, addr, kTimeoutMs) != 0) {
        pc::SocketClose(s);
        return -1;
    }
    pc::SocketSetTimeouts(s, kTimeoutMs, kTimeoutMs);
    m_socket = s;
    if (SendFrame(kFrameOpen, nullptr, 0) != 0)
        return -1; // Send closed it
    std::lock_guard<std::mutex> g(g_countLock);
    if (g_shared) {
        std::lock_guard<std::mutex> l(g_shared->lock);
        g_shared->sockets[m_socket] = &m_sendLock;
    }
    return 0;
}

void SerialTunnel::CloseSocket()
{
    if (!IsOpen())
        return;
    {
        std::lock_guard<std::mutex> g(g_countLock);
        if (g_shared) {
            std::lock_guard<std::mutex> l(g_shared->lock);
            g_shared->sockets.erase(m_socket);
        }
    }
    pc::SocketClose(m_socket);
    m_socket = pc::kInvalidSocket;
}

int SerialTunnel::Send(const unsigned char* bytes, uint32_t length)
{
    if (!IsOpen())
        return -1;
    int r;
    {
        std::lock_guard<std::mutex> l(m_sendLock);
        r = pc::SocketSendAll(m_socket, bytes, length, kTimeoutMs);
    }
    if (r != static_cast<int>(length)) {
        CloseSocket();
        return -1;
    }
    return 0;
}

int SerialTunnel::SendFrame(uint32_t command, const void* data, uint32_t length)
{
    unsigned char frame[kHeaderSize + 64];
    if (length > sizeof frame - kHeaderSize)
        return -1;
    WriteHeader(frame, command, length);
    if (length)
        std::memcpy(frame + kHeaderSize, data, length);
    return Send(frame, kHeaderSize + length);
}

int SerialTunnel::SendSettings(int first, int baud, int dataBits, int parity, int stopBits)
{
    char text[64];
    int n = std::snprintf(text, sizeof text, " %d %d %d %d %d", first, baud, dataBits, parity, stopBits);
    if (n <= 0 || n >= static_cast<int>(sizeof text))
        return -1;
    return SendFrame(kFrameSettings, text, static_cast<uint32_t>(n));
}

int SerialTunnel::SendData(const unsigned char* packet)
{
    if (!packet || packet[0] == 0 || packet[0] > kPacketMax)
        return -1;
    return SendFrame(kFrameData, packet + 1, packet[0]);
}

int SerialTunnel::SendFrame104()
{
    return SendFrame(kFrameRelease, nullptr, 0);
}

int SerialTunnel::SendCloseFrames()
{
    int a = SendFrame(kFrameClose1, nullptr, 0);
    int b = SendFrame(kFrameClose2, nullptr, 0);
    return (a == 0 && b == 0) ? 0 : -1;
}

int SerialTunnel::Receive(unsigned char* buffer, int size, uint32_t timeoutMs)
{
    if (!IsOpen() || !buffer || size <= 0)
        return -1;
    int total = 0;
    for (;;) {
        if (total >= size)
            return -1; // the frame does not fit the buffer
        int w = pc::SocketWaitReadable(m_socket, timeoutMs);
        if (w <= 0)
            return -1; // time-out (the connection stays) or a wait error
        int n = pc::SocketRecv(m_socket, buffer + total, static_cast<size_t>(size - total));
        if (n <= 0) {
            CloseSocket();
            return -1;
        }
        total += n;
        if (total >= kHeaderSize) {
            uint32_t length = buffer[8] | buffer[9] << 8 | buffer[10] << 16 | static_cast<uint32_t>(buffer[11]) << 24;
            if (length > static_cast<uint32_t>(size - kHeaderSize))
                return -1; // longer than the buffer
            if (static_cast<uint32_t>(total) >= length + kHeaderSize)
                return total;
        }
    }
}
