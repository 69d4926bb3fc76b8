// CGRClient: the GR command channel of one session.
#include "gr_client.h"

#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "platform/errors.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/random.h"
#include "session_slot.h"

namespace {

// Sends and receives GR messages for one session over a command socket and a stream socket, either
// plain or behind a tunnel head. Until GoOverlapped is called, sends block and ReadReplyOf reads
// the answers itself; afterwards sends become completion records tagged with slot and generation.
// SendMessage arms a single place for a reply, OnMessage fills it and WaitReply empties it, so one
// exchange must end before the next waiting one begins. sendLock_ orders the sends and replyLock_
// guards the stored reply.
constexpr std::uint32_t kConnectReadMs = 10000;
constexpr int kConnectReadMessages = 8;
constexpr std::uint32_t kStreamSendWaitMs = 5000;

// A socket may return fewer bytes than asked, so it reads on until n have arrived. On false, part
// of out may already be filled.
bool RecvExact(pc::SockHandle s, unsigned char* out, std::uint32_t n)
{
    std::uint32_t got = 0;
    while (got < n) {
        int r = pc::SocketRecv(s, out + got, n - got);
        if (r <= 0)
            return false;
        got += std::uint32_t(r);
    }
    return true;
}

std::string Base64Of(const std::string& bytes)
{
    char* b = Base64Encode(bytes.data(), int(bytes.size()));
    if (!b)
        return {};
    std::string out = b;
    std::free(b);
    return out;
}

// Types above 256 are answered by one of the next two numbers, the others by the same number: a
// wait for 300 accepts 301 or 302, a wait for 256 only 256.
bool Answers(int awaited, int type)
{
    if (awaited > 256)
        return type == awaited + 1 || type == awaited + 2;
    return type == awaited;
}

} // namespace

CGRClient::CGRClient(pc::SockHandle socket) : commandSocket(socket)
{}

void CGRClient::SetTunnelCredentials(const std::string& u, const std::string& p)
{
    user = u;
    password = p;
    tunnelAuthorization = gr::TunnelAuthorization(u, p);
}

// Made on first use and then kept, so tunnelled sends on both sockets carry the same id. The
// callers here hold sendLock_, which keeps two threads from making one each.
const std::string& CGRClient::Session()
{
    if (tunnelSession.empty())
        tunnelSession = pc::RandomAlnum(22);
    return tunnelSession;
}

// Expects sendLock_ to be held. In blocking mode a partial send counts as failure; in overlapped
// mode 0 does not mean delivered, since the outcome arrives as a completion.
int CGRClient::SendOn(pc::SockHandle socket, const std::string& bytes, std::uint32_t waitMs)
{
    if (closed_ || socket == pc::kInvalidSocket)
        return -1;
    if (!overlapped_)
        return pc::SocketSendAll(socket, bytes.data(), bytes.size(), kConnectReadMs) == int(bytes.size()) ? 0 : -1;
    MTAPNS::_PER_IO_DATA* io = MTAPNS::NewSendRecord(bytes.data(), std::uint32_t(bytes.size()), slot_, generation_);
    if (!io)
        return -1;
    if (waitMs == 0)
        return MTAPNS::PostSendRecord(socket, io) ? 0 : -1;
    pc::WsaBuf b{io->bufferLength, reinterpret_cast<char*>(io->buffer)};
    if (pc::PostSend(socket, &b, 1, &io->overlapped, waitMs) == 0)
        return 0;
    const int error = pc::WsaGetLastError();
    if (error == pc::kWsaIoPending)
        return 0; // still queued: its completion frees the record
    // A send that failed after starting has its completion (which frees the
    // record); one that never started has none.
    return -1;
}

int CGRClient::SendMessage(int type, const void* payload, std::uint32_t length, int noWait)
{
    if (type < 0 || type > 0xFFFF || length > 0xFFFF || (length && !payload))
        return -1;
    std::string msg(gr::kHeaderSize + length, '\0');
    auto* p = reinterpret_cast<unsigned char*>(msg.data());
    gr::EncodeHeader(gr::ClientHeader(std::uint16_t(type), std::uint16_t(channel), sessionId, std::uint16_t(length)),
                     p);
    if (length)
        std::memcpy(p + gr::kHeaderSize, payload, length);
    // The reply state is armed before the bytes go out, so a fast answer cannot slip past. Another
    // waiting send before WaitReply replaces the awaited type and drops a stored reply.
    if (!noWait) {
        std::lock_guard<std::mutex> l(replyLock_);
        waiting_ = true;
        awaitedType_ = type;
        replyStored_ = false;
        replyEvent_.Reset();
    }
    std::lock_guard<std::mutex> l(sendLock_);
    if (!tunnelOn)
        return SendOn(commandSocket, msg, 0);
    const std::string body = Base64Of(msg);
    if (body.empty())
        return -1;
    const std::string out =
        gr::TunnelHead(tunnelAuthorization, Session(), "corvanta/base64", std::uint32_t(body.size())) + body;
    return SendOn(commandSocket, out, 0);
}

int CGRClient::ReadReplyOf(std::uint16_t expected)
{
    const std::uint32_t start = pc::GetTickCount();
    for (int i = 0; i < kConnectReadMessages; ++i) {
        // Unsigned subtraction survives a wrap of the tick counter: start 0xFFFFFFF0 and now 0x10
        // give 32. The limit is checked between messages, not during a read.
        if (pc::GetTickCount() - start > kConnectReadMs)
            return -1;
        unsigned char head[gr::kHeaderSize];
        if (!RecvExact(commandSocket, head, sizeof head))
            return -1;
        const _GR_HEADER_T h = gr::DecodeHeader(head);
        std::string payload(h.payloadLength, '\0');
        if (h.payloadLength &&
            !RecvExact(commandSocket, reinterpret_cast<unsigned char*>(payload.data()), h.payloadLength))
            return -1;
        if (h.type == expected && expected == gr::kLogin && h.payloadLength < 4)
            return -1; // a login reply without its result word
        // Messages that come before the expected one are handled too, and count towards
        // kConnectReadMessages.
        const int r = OnMessage(h, reinterpret_cast<const unsigned char*>(payload.data()), h.payloadLength);
        if (h.type == expected)
            return r;
    }
    return -1;
}

int CGRClient::OnMessage(const _GR_HEADER_T& header, const unsigned char* payload, std::uint32_t length)
{
    _GR_HEADER_T h = header;
    switch (h.type) {
        case gr::kHello:
            sessionId = h.sessionId;
            return h.status;
        case gr::kLogin: {
            if (length < 4)
                return 10;
            // The result is the big-endian word in bytes 2 and 3: 00 01 gives 1 and success, 01 00
            // gives 256 and returns 10.
            const unsigned result = unsigned(payload[2]) << 8 | payload[3];
            return result == 1 ? 0 : 10;
        }
        case gr::kStart:
            // The information is kept from the connect sequence: the host may be
            // reading the text it was given.
            if (!overlapped_)
                cameraInfo.assign(reinterpret_cast<const char*>(payload), length);
            if (_IStreamReceiver2* r = receiver.load())
                r->OnGRMessage(std::uint32_t(channel), &h, const_cast<unsigned char*>(payload), length);
            return 0;
        case gr::kControl:
        case gr::kType5:
        case gr::kKeepAlive:
            return 0;
        default:
            break;
    }
    bool deliver = true;
    {
        std::lock_guard<std::mutex> l(replyLock_);
        if (waiting_ && !replyStored_ && Answers(awaitedType_, h.type)) {
            lastHeader_ = h;
            lastPayload_.assign(reinterpret_cast<const char*>(payload), length);
            replyStored_ = true;
            replyEvent_.Set();
            deliver = false;
        }
    }
    // Runs after replyLock_ is released, so a receiver that sends or waits does not deadlock on
    // it. The waiter takes one reply: with 301 stored for a wait on 300, a following 302 goes to
    // the receiver.
    if (deliver)
        if (_IStreamReceiver2* r = receiver.load())
            r->OnGRMessage(std::uint32_t(channel), &h, const_cast<unsigned char*>(payload), length);
    return 0;
}

int CGRClient::WaitReply(_GR_HEADER_T* header, void* buffer, std::uint32_t size, std::uint32_t timeoutMs)
{
    // The result of the wait is ignored and replyStored_ decides under the lock. A reply that
    // arrives just after the timeout still counts, and a wake from Shutdown without a reply
    // returns -1.
    replyEvent_.Wait(timeoutMs);
    std::lock_guard<std::mutex> l(replyLock_);
    const bool got = replyStored_;
    waiting_ = false;
    awaitedType_ = 0;
    replyStored_ = false;
    replyEvent_.Reset();
    if (!got)
        return -1;
    if (header)
        *header = lastHeader_;
    // A payload that does not fit is not copied in part: 40 bytes for a buffer of 32 return 0, the
    // same as an empty payload.
    if (!lastPayload_.empty() && buffer && lastPayload_.size() <= size) {
        std::memcpy(buffer, lastPayload_.data(), lastPayload_.size());
        return int(lastPayload_.size());
    }
    return 0;
}

int CGRClient::AttachStream()
{
    std::string msg(gr::kHeaderSize, '\0');
    gr::EncodeHeader(gr::ClientHeader(gr::kAttachStream, std::uint16_t(channel), sessionId, 0),
                     reinterpret_cast<unsigned char*>(msg.data()));
    std::lock_guard<std::mutex> l(sendLock_);
    if (!tunnelOn)
        return SendOn(streamSocket, msg, 0);
    const std::string body = Base64Of(msg);
    return SendOn(streamSocket,
                  gr::TunnelHead(tunnelAuthorization, Session(), nullptr, std::uint32_t(body.size())) + body, 0);
}

int CGRClient::SendStream(const _GR_SENDSTREAM_INFO_T& info, const void* data, std::uint32_t length)
{
    // The 16-bit length field covers the info block as well as the data, hence the lower limit.
    if (commandOnly || length > 0xFFFFu - gr::kInfoSize || (length && !data))
        return -1;
    std::string block(gr::kHeaderSize + gr::kInfoSize + length, '\0');
    auto* p = reinterpret_cast<unsigned char*>(block.data());
    gr::EncodeHeader(
        gr::ClientHeader(gr::kStreamData, std::uint16_t(channel), sessionId, std::uint16_t(length + gr::kInfoSize)), p);
    _GR_SENDSTREAM_INFO_T wire = info; // the caller's record stays as it is
    gr::SwapWords(&wire, sizeof wire);
    std::memcpy(p + gr::kHeaderSize, &wire, sizeof wire);
    if (length)
        std::memcpy(p + gr::kHeaderSize + gr::kInfoSize, data, length);
    std::lock_guard<std::mutex> l(sendLock_);
    // When the count reaches a multiple of 15 the send carries a wait, otherwise none. sendLock_
    // stays held meanwhile, so command sends queue behind it.
    const std::uint32_t wait = (++pendingStreamSends % 15 == 0) ? kStreamSendWaitMs : 0;
    if (!tunnelOn)
        return SendOn(streamSocket, block, wait);
    return SendOn(
        streamSocket,
        gr::TunnelHead(tunnelAuthorization, Session(), "corvanta/octet-stream", std::uint32_t(block.size())) + block,
        wait);
}

// The changes are made under sendLock_, so a send sees either the blocking mode or the complete
// overlapped state.
void CGRClient::GoOverlapped(std::uint32_t slot, std::uint32_t generation, _IStreamReceiver2* r)
{
    std::lock_guard<std::mutex> l(sendLock_);
    overlapped_ = true;
    slot_ = slot;
    generation_ = generation;
    receiver = r;
}

// Taking sendLock_ first lets a send in progress finish; later ones return -1. The event then
// releases a thread in WaitReply. The two locks are taken one after the other, not together.
void CGRClient::Shutdown()
{
    {
        std::lock_guard<std::mutex> l(sendLock_);
        closed_ = true;
        receiver = nullptr;
    }
    std::lock_guard<std::mutex> l(replyLock_);
    replyEvent_.Set();
}
