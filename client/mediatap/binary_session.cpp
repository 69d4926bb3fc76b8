// KX7000 and DOME binary stream sessions: login, connectors and the record
// receivers.
#include "binary_session.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "byte_buffer.h"
#include "media_tap.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/debug.h"
#include "platform/socket.h"
#include "session_slot.h"
#include "udp_push.h"
#include "video_depack.h"

using namespace MTAPNS;

namespace {

// Bounds each blocking send and receive of the login on its own, so the three steps together may
// take longer. ConnectVendor sets both timeouts back to 0 once the login is through.
constexpr std::uint32_t kLoginTimeoutMs = 10000;
// Starting size of the record buffer and the size it is reset to after an error, not a limit: a
// record may be as long as kVendorRecordLimit plus 8 bytes.
constexpr std::uint32_t kRecordBuffer = 16000;

// Shifts instead of copying memory, so the result does not depend on the host's byte order: 16
// becomes 10 00 00 00.
void PutLe32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

void PutLe16(std::string& out, std::uint16_t v)
{
    out += char(v & 0xFF);
    out += char(v >> 8);
}

// Reads byte by byte because the field may be unaligned (DOME keeps its payload length at offset
// 27). The caller must have checked that four bytes are there.
std::uint32_t GetLe32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    std::size_t a = s.find_first_not_of(blanks);
    // Text of blanks only has no first character to keep. The carriage return counts as a blank,
    // so files with CR LF line ends parse the same.
    if (a == std::string::npos)
        return "";
    std::size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// A whole number in C notation that fits in max.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* out)
{
    // strtoull would accept a minus sign and wrap the value to a huge unsigned number, so signs
    // are turned away first. Callers pass trimmed text, which puts a sign at index 0.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoull reports overflow only through errno and does not clear it on success; a stale error
    // would reject a good number. Base 0 reads 0x10 as 16 and 010 as 8.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The number must reach the end of the text, so "12x" fails instead of being read as 12.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

// Collects into a local copy and writes *out only when both keys were found and valid, so a failed
// call leaves the caller's constants alone. Keys of the other device are skipped. If a key is
// repeated, its last value counts, but a malformed value anywhere fails the whole parse.
bool ParseVendorConstants(const std::string& text, const char* device, VendorConstants* out)
{
    const std::string idKey = std::string(device) + ".ProtocolId";
    const std::string tableKey = std::string(device) + ".LoginTable";
    bool haveId = false, haveTable = false;
    VendorConstants c;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t hash = line.find('#');
        // The comment is cut before the "=" is looked for, so a setting that is commented out is
        // not read.
        if (hash != std::string::npos)
            line.erase(hash);
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (key == idKey) {
            std::uint64_t v = 0;
            if (!ParseNumber(value, 0xFFFFFFFFu, &v))
                return false;
            c.protocolId = std::uint32_t(v);
            haveId = true;
        } else if (key == tableKey) {
            // With commas turned into blanks, one stream extraction loop splits both notations:
            // "1,2, 3" gives three items.
            for (char& ch : value)
                if (ch == ',')
                    ch = ' ';
            std::istringstream items(value);
            std::string item;
            int n = 0;
            while (items >> item) {
                std::uint64_t v = 0;
                // The count is tested before the write below, so an eleventh value fails the parse
                // and cannot land behind the table.
                if (n >= 10 || !ParseNumber(item, 0xFF, &v))
                    return false;
                c.table[n++] = std::uint8_t(v);
            }
            if (n != 10)
                return false;
            haveTable = true;
        }
    }
    if (!haveId || !haveTable)
        return false;
    *out = c;
    return true;
}

// Starts from the names passed in, so a key that is absent keeps its present name. The result is
// stored only at the end: one bad name also discards a good one read before it.
bool ParsePortCounterNames(const std::string& text, pc::PortCounterNames* names)
{
    auto valid = [](const std::string& n) {
        if (n.empty() || n.size() > 64)
            return false;
        for (char ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.' && ch != '-')
                return false;
        // These two consist of allowed characters but mean directories when used as a path
        // component.
        return n != "." && n != "..";
    };
    pc::PortCounterNames n = *names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        // Other keys are skipped before the name rules apply; a login table with its commas would
        // otherwise fail them.
        if (key != "PortCounter.Lock" && key != "PortCounter.Mapping")
            continue;
        if (!valid(value))
            return false;
        (key == "PortCounter.Lock" ? n.lockName : n.mappingName) = value;
    }
    *names = n;
    return true;
}

pc::PortCounterNames LoadPortCounterNames()
{
    pc::PortCounterNames names;
    const char* path = std::getenv(kMediaTapConfigVariable);
    if (!path || !*path)
        return names;
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    // A file that cannot be opened leaves f in a failed state and the defaults stand without a log
    // line. The message is for a file that was read but holds an invalid name.
    if (f && !ParsePortCounterNames(text.str(), &names))
        pc::DebugPrintf("MediaTap: %s names the port counter badly; the default names stay", path);
    return names;
}

// Opens the file anew on each call, and ConnectVendor calls it for each connect, so an edited
// configuration counts from the next connect on.
bool LoadVendorConstants(const char* device, VendorConstants* out)
{
    const char* path = std::getenv(kMediaTapConfigVariable);
    if (!path || !*path) {
        pc::DebugPrintf("MediaTap: %s needs its device constants; %s names no configuration file", device,
                        kMediaTapConfigVariable);
        return false;
    }
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    if (!f || !ParseVendorConstants(text.str(), device, out)) {
        pc::DebugPrintf("MediaTap: %s has no valid %s.ProtocolId and %s.LoginTable", path, device, device);
        return false;
    }
    return true;
}

// One byte, four 32-bit fields and four characters make 1 + 16 + 4 = 21 bytes, which must stay
// equal to kVendorHelloLength because Login copies that many. The "0100" goes out as text, not as
// a number.
std::string VendorHello(std::uint32_t protocolId)
{
    std::string m(1, '\x0A');
    PutLe32(m, 16);
    PutLe32(m, protocolId);
    PutLe32(m, 6);
    PutLe32(m, 1);
    m += "0100";
    return m;
}

// The parts add up to 2 + 2 + 4 + 16 + 10 = 34 bytes, the kVendorLoginLength that Login copies.
std::string VendorLogin(const char* user, const char* password, const std::uint8_t table[10])
{
    std::string m;
    PutLe16(m, 0x3628);
    PutLe16(m, 0);
    PutLe32(m, 26);
    std::string name(16, '\0');
    // A name of 16 or more characters fills the field without a terminating zero; a shorter one is
    // followed by zeros.
    if (user)
        for (std::size_t i = 0; i < 16 && user[i]; ++i)
            name[i] = user[i];
    m += name;
    const std::size_t pw = password ? std::strlen(password) : 0;
    for (std::size_t i = 0; i < 10; ++i) {
        std::uint8_t v = table[i];
        // Past the password's end the plain table byte is sent, and a null password leaves the
        // whole table as it is. The sum wraps: table byte 0xF0 plus "A" (0x41) is 0x131 and goes
        // out as 0x31.
        if (i < pw)
            v = std::uint8_t(v + std::uint8_t(password[i]));
        m += char(v);
    }
    return m;
}

// Adds up to 2 + 2 + 4 + 1 = 9 bytes, matching kVendorStreamRequestLength.
std::string VendorStreamRequest()
{
    std::string m;
    PutLe16(m, 0x3628);
    PutLe16(m, 7);
    PutLe32(m, 1);
    m += '\x01';
    return m;
}

// Does one send and one receive, then copies at most keep bytes of the answer into reply.
// replyRoom limits how much is read from the socket and keep how much is stored; keep must not
// exceed the size of reply.
int CVendorMng::Step(const unsigned char* message, std::size_t length, unsigned char* reply, std::size_t replyRoom,
                     std::size_t keep, std::uint32_t* kept)
{
    // A partial send counts as a failure; the rest of the message is not sent later.
    if (pc::SocketSend(socket_, message, length) != int(length))
        return -1;
    unsigned char room[128];
    const int n = pc::SocketRecv(socket_, room, replyRoom < sizeof room ? replyRoom : sizeof room);
    if (n <= 0)
        return -1;
    // The stream request reads up to 128 bytes but keeps 80: of a 100-byte answer the last 20 are
    // dropped and *kept becomes 80.
    const std::size_t k = std::size_t(n) < keep ? std::size_t(n) : keep;
    std::memcpy(reply, room, k);
    if (kept)
        *kept = std::uint32_t(k);
    return 0;
}

int CVendorMng::Login(const char* user, const char* password, const VendorConstants& constants)
{
    // The user name is required, the password is not: VendorLogin accepts a null one.
    if (!user || !*user || socket_ == pc::kInvalidSocket)
        return -1;
    const std::string h = VendorHello(constants.protocolId);
    const std::string l = VendorLogin(user, password, constants.table);
    const std::string r = VendorStreamRequest();
    // The sizes come from the member arrays, so each builder has to return at least that many
    // bytes.
    std::memcpy(hello, h.data(), sizeof hello);
    std::memcpy(login, l.data(), sizeof login);
    std::memcpy(streamRequest, r.data(), sizeof streamRequest);
    // The order is fixed: each request goes out only after the previous one got an answer of at
    // least one byte. The answers are stored in the manager and not interpreted here.
    if (Step(hello, sizeof hello, helloReply, 24, sizeof helloReply, nullptr) != 0)
        return -1;
    if (Step(login, sizeof login, loginReply, 12, sizeof loginReply, nullptr) != 0)
        return -1;
    return Step(streamRequest, sizeof streamRequest, streamReply, 128, sizeof streamReply, &streamReplyLength);
}

// Works on a stream cut at arbitrary points: new bytes go to the end of buffer, complete records
// leave from its front, and an incomplete one waits for the next call.
int TakeVendorRecords(CByteBuffer& buffer, const unsigned char* data, std::uint32_t length,
                      const VendorRecordLayout& layout,
                      const std::function<void(const unsigned char*, std::uint32_t)>& sink)
{
    // With length 0 nothing is appended, but records already buffered are still looked at.
    if (length && !buffer.Append(data, length)) {
        buffer.Reset(kRecordBuffer);
        return -1;
    }
    // Both length fields lie inside the header (KX7000 at 4 and 16 of 48 bytes, DOME at 4 and 27
    // of 100), so a complete header makes the two reads below valid.
    while (buffer.GetLength() >= layout.headerSize) {
        const unsigned char* p = buffer.GetData();
        const std::uint32_t record = GetLe32(p + kVendorRecordLengthOffset);
        const std::uint32_t payload = GetLe32(p + layout.payloadLengthOffset);
        // Tested before 8 is added, so the sum cannot overflow, and before waiting for the rest,
        // so a wild length does not make the buffer grow without end.
        if (record > kVendorRecordLimit) {
            buffer.Reset(kRecordBuffer);
            return -1;
        }
        // The record length does not count the first 8 bytes, which end with that field itself. A
        // KX7000 payload of 1000 has record length 1040 and occupies 1048 bytes, 48 + 1000. The
        // same payload from DOME has 1100 and occupies 1108, 100 + 1000 + 8.
        const std::uint32_t total = record + 8;
        if (buffer.GetLength() < total)
            break; // the rest of the record is still to come
        // Adding in 64 bits keeps a payload length near the 32-bit maximum from wrapping round to
        // a match. Equality also proves that header and payload lie within total. On a mismatch
        // the session goes on, and the next data received is taken as the start of a record.
        if (std::uint64_t(record) != std::uint64_t(payload) + layout.recordMinusPayload) {
            buffer.SetLength(0);
            break;
        }
        // The payload pointer leads into the buffer and is valid only during this call, since
        // Remove then takes the record out.
        sink(p + layout.headerSize, payload);
        buffer.Remove(0, total);
    }
    return 0;
}

// The connector sets only one of the two managers; deleting the other, a null pointer, does
// nothing. Clearing both makes a second call harmless for them. The record buffer and the handles
// are not released here.
void VendorCloseSession(SessionSlot& s)
{
    delete s.kxManager;
    s.kxManager = nullptr;
    delete s.domeManager;
    s.domeManager = nullptr;
    UdpPushFree(s);
}

// --- the connectors ------------------------------------------------------------

int CMediaTap::_Connect_KX7000(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                               _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                               LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle)
{
    // ConnectVendor picks the device from method alone, so the caller must pass the method that
    // belongs to this connector.
    return ConnectVendor(socket, slot, peer, url, receiver, window, user, password, method, handle);
}

int CMediaTap::_Connect_DOME(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char* url,
                             _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                             LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle)
{
    return ConnectVendor(socket, slot, peer, url, receiver, window, user, password, method, handle);
}

// Takes over the socket: every failure path closes it and returns -1. The login runs blocking on
// the calling thread; after it the slot is filled, the socket joins the completion port and the
// first receive is posted. ReceiveVendorRecords handles the data from then on.
int CMediaTap::ConnectVendor(std::uintptr_t socket, std::uint32_t slot, const void* peer, const char*,
                             _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                             LIVE_CONNECTION_METHOD method, _PER_HANDLE_DATA* handle)
{
    const bool dome = method == LIVE_METHOD_DOME;
    const char* device = dome ? "DOME" : "KX7000";
    VendorConstants constants;
    // Checked before anything is allocated, so only the socket needs releasing here.
    if (!SlotInRange(slot) || !peer || !LoadVendorConstants(device, &constants)) {
        pc::SocketClose(socket);
        return -1;
    }
    SessionSlot& s = slots_[slot];
    sockaddr_in address{};
    std::memcpy(&address, peer, sizeof address);

    pc::SocketSetBlocking(socket, true);
    pc::SocketSetTimeouts(socket, kLoginTimeoutMs, kLoginTimeoutMs);
    CVendorMng* manager = dome ? static_cast<CVendorMng*>(new CDome_Mng(socket, ntohs(address.sin_port)))
                               : static_cast<CVendorMng*>(new CKX_Mng(socket, ntohs(address.sin_port)));
    // On a failed login the connector closes the socket; the dispatcher
    // reports the failure.
    if (manager->Login(user, password, constants) != 0) {
        pc::DebugPrintf("MediaTap: %s login on slot %u failed", device, slot);
        delete manager;
        pc::SocketClose(socket);
        return -1;
    }

    auto* buffer = new CByteBuffer(kRecordBuffer);
    // A handle passed in stays the caller's: it is filled here, but is neither associated again
    // below nor freed on failure.
    _PER_HANDLE_DATA* hd = handle ? handle : AllocHandleData();
    _PER_IO_DATA* io = AllocIoData();
    io->kind = kIoReceive;
    io->bufferLength = recvBufferSize_;
    io->buffer = static_cast<unsigned char*>(std::malloc(recvBufferSize_));
    io->slot = slot;
    io->generation = s.generation;
    hd->socket = socket;
    hd->peer = address;
    hd->kind = dome ? kHandleDome : kHandleKx7000;
    hd->io = io;
    hd->slot = slot;
    hd->generation = s.generation;

    // Undoes the set-up from any later point. The slot's pointers are cleared before the objects
    // are deleted, so the slot does not keep pointers to freed memory. A caller's handle loses
    // only its receive record.
    auto fail = [&] {
        s.active = 0;
        s.handles[0] = nullptr;
        s.handleCount = 0;
        s.interleavedBuffer = nullptr;
        s.receiver = nullptr;
        s.kxManager = nullptr;
        s.domeManager = nullptr;
        hd->socket = pc::kInvalidSocket;
        pc::SocketClose(socket);
        delete manager;
        delete buffer;
        if (hd != handle)
            FreeHandle(hd);
        else {
            FreeIo(hd->io);
            hd->io = nullptr;
        }
        return -1;
    };
    // Tested only after the handle is filled in, because fail reaches the receive record through
    // hd->io.
    if (!io->buffer || !buffer->GetData())
        return fail();

    s.interleavedBuffer = buffer;
    if (dome)
        s.domeManager = static_cast<CDome_Mng*>(manager);
    else
        s.kxManager = static_cast<CKX_Mng*>(manager);
    s.receiver = receiver;
    s.notifyWindow = window;
    s.method = method;
    s.handles[0] = hd;
    s.handleCount = 1;
    s.lastReceiveTime = std::uint32_t(pc::Time());
    // No keep-alive in this protocol: a dead peer is found by TCP keep-alive.
    pc::SocketSetTimeouts(socket, 0, 0);
    pc::SocketSetKeepAlive(socket, true);
    // Must come before the first receive, whose completion is delivered through the port.
    if (!handle && completionPort_->Associate(socket, reinterpret_cast<std::uintptr_t>(hd)) != 0)
        return fail();
    // Set before the receive is posted: its completion may run on another thread at once, and
    // ReceiveVendorRecords drops data of an inactive slot.
    s.active = 1;
    std::memset(&io->overlapped, 0, sizeof io->overlapped);
    pc::WsaBuf b{io->bufferLength, reinterpret_cast<char*>(io->buffer)};
    if (pc::PostRecv(socket, &b, 1, &io->overlapped) != 0)
        return fail(); // nothing pending: the records can go at once
    // Posted last, so the host hears of success only when a receive is pending.
    PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 0);
    return 0;
}

// --- the record receivers --------------------------------------------------------

int CMediaTap::ReceiveVendorRecords(std::uint32_t slot, const unsigned char* data, std::uint32_t length, bool dome)
{
    const VendorRecordLayout& layout = dome ? kDomeRecords : kKx7000Records;
    if (!SlotInRange(slot))
        return -1;
    SessionSlot& s = slots_[slot];
    // Data for an inactive slot is dropped without an error; -1 is kept for a bad slot number and
    // for a record stream that must end the session.
    if (!s.active || !s.interleavedBuffer)
        return 0;
    s.lastReceiveTime = std::uint32_t(pc::Time());
    return TakeVendorRecords(
        *s.interleavedBuffer, data, length, layout, [&](const unsigned char* payload, std::uint32_t n) {
            // The slot's one descriptor is reused for each record, so size and video kind keep
            // their earlier values when this payload brings none.
            FrameDescriptor& f = s.frame;
            f.slot = slot;
            f.frameType = LIVE_FRAME_MPEG4;
            f.mediaKind = LIVE_MEDIA_VIDEO;
            f.data = payload;
            f.length = n;
            f.receiveTime = pc::Time();
            // Counts the records delivered here; the RTSP sink stores the system tick in the same
            // field.
            f.tickCount++;
            StampReceiveTimeOfDay(f);
            f.sourceKind = LIVE_SOURCE_RTSP;
            f.lossFlag = 0;
            // 00 00 01 B0 is the MPEG-4 start code of a visual object sequence. Only a payload
            // that begins with it is searched for the picture size.
            if (n >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && payload[3] == 0xB0) {
                int w = 0, h = 0;
                if (ReadMpeg4Vol(payload, n, &w, &h) && w > 0 && h > 0) {
                    f.width = w;
                    f.height = h;
                }
            }
            int kind = 0;
            if (FindVopType(payload, n, &kind))
                f.videoKind = kind;
            s.framesThisSecond++;
            s.bytesThisSecond += n;
            // Loaded once into a local, so a receiver cleared by another thread between test and
            // call cannot lead to a null call.
            if (_IStreamReceiver* r = s.receiver.load())
                r->OnLiveFrame(&f);
            f.data = nullptr;
        });
}

int CMediaTap::ReceiveKX7000STREAM(std::uint32_t slot, const unsigned char* data, std::uint32_t length)
{
    return ReceiveVendorRecords(slot, data, length, false);
}

int CMediaTap::ReceiveDOMESTREAM(std::uint32_t slot, const unsigned char* data, std::uint32_t length)
{
    return ReceiveVendorRecords(slot, data, length, true);
}
