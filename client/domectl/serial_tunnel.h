// SerialTunnel: one TCP connection to a camera's serial-tunnel service for
// one open serial dome. Every frame is a 12-byte header (2A D5 00 00, the
// command and the data length, both 32-bit little-endian) and its data.
// One keep-alive thread per process sends frame 132 every 30 s on every open
// tunnel socket.
#pragma once

#include <cstdint>
#include <mutex>

class SerialTunnel {
public:
    static constexpr uint32_t kFrameOpen = 130;
    static constexpr uint32_t kFrameSettings = 103;
    static constexpr uint32_t kFrameData = 105;
    static constexpr uint32_t kFrameRelease = 104;
    static constexpr uint32_t kFrameClose1 = 131;
    static constexpr uint32_t kFrameClose2 = 102;
    static constexpr uint32_t kFrameKeepAlive = 132;
    static constexpr int kHeaderSize = 12;
    static constexpr int kPacketMax = 48;
    static constexpr uint32_t kTimeoutMs = 10000;
    static constexpr uint32_t kKeepAlivePeriodMs = 30000;

    SerialTunnel();
    ~SerialTunnel();
    SerialTunnel(const SerialTunnel&) = delete;
    SerialTunnel& operator=(const SerialTunnel&) = delete;

    int Connect(const char* host, uint16_t port); // 0 or -1
    int SendSettings(int first, int baud, int dataBits, int parity, int stopBits);
    int SendData(const unsigned char* packet); // count byte + bytes
    int SendFrame104();
    int SendCloseFrames();
    void CloseSocket();
    // One reply frame within timeoutMs: the bytes received, or -1.
    int Receive(unsigned char* buffer, int size, uint32_t timeoutMs);
    bool IsOpen() const;

    // Writes a frame whole under the socket's send lock.
    int SendFrame(uint32_t command, const void* data, uint32_t length);

    // Sends frame 132 on every registered socket (the keep-alive thread's pass).
    static void KeepAlivePass();

private:
    int Send(const unsigned char* bytes, uint32_t length);

    uintptr_t m_socket;
    std::mutex m_sendLock;
};
