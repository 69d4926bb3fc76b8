// KX7000 and DOME binary stream sessions (methods 20 and 21): the login
// messages, the login managers, the record framer and the device constants.
//
// Both devices log in with three fixed little-endian messages on the
// connection and then send MPEG-4 video as length-framed records on it. The
// protocol identification value of the hello and the 10-byte table of the
// login are device constants this library does not know: they come from the
// library's configuration file (see LoadVendorConstants); without them the
// connects fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/port_counter.h"
#include "platform/socket.h"

#pragma GCC visibility push(hidden)

class CByteBuffer;
struct SessionSlot;

// The device constants of one protocol.
struct VendorConstants {
    std::uint32_t protocolId = 0;
    std::uint8_t table[10] = {};
};

// The environment variable that names the library's configuration file, and
// the keys read from it ("KEY = VALUE" lines, "#" starts a comment):
//   KX7000.ProtocolId = 0x...          (a 32-bit number, C notation)
//   KX7000.LoginTable = 10 byte values (C notation, separated by blanks or commas)
//   DOME.ProtocolId / DOME.LoginTable  the same for DOME devices
//   PortCounter.Lock = NAME            the RTP port counter's lock ("MediaTap")
//   PortCounter.Mapping = NAME         and its shared-memory object ("MediaTapMem")
// (a counter name is 1 to 64 of the characters A-Z a-z 0-9 _ . -; hosts that
// share port pairs must use the same names)
constexpr const char* kMediaTapConfigVariable = "MEDIATAP_CONFIG";

// Parses the configuration text for the device ("KX7000" or "DOME"): true
// when both of its keys are present and well formed.
bool ParseVendorConstants(const std::string& text, const char* device, VendorConstants* out);
// Reads the file the environment names; false (with a log line) when there
// is none or it lacks the device's constants.
bool LoadVendorConstants(const char* device, VendorConstants* out);

// The port counter's names from the configuration text: false (names
// unchanged) when a name given is not valid.
bool ParsePortCounterNames(const std::string& text, pc::PortCounterNames* names);
// The names from the file the environment names; the defaults without one.
pc::PortCounterNames LoadPortCounterNames();

// The login messages (little-endian).
constexpr std::size_t kVendorHelloLength = 21;
constexpr std::size_t kVendorLoginLength = 34;
constexpr std::size_t kVendorStreamRequestLength = 9;
std::string VendorHello(std::uint32_t protocolId);
// The user name padded to 16 bytes (longer names are cut), then the table
// with the password's first 10 bytes added modulo 256.
std::string VendorLogin(const char* user, const char* password, const std::uint8_t table[10]);
std::string VendorStreamRequest();

// The login manager of one session: the socket it logs in on (not owned) and
// the messages and replies of the last login.
class CVendorMng {
public:
    CVendorMng(pc::SockHandle socket, std::uint16_t port) : socket_(socket), port_(port) {}
    virtual ~CVendorMng() = default;
    CVendorMng(const CVendorMng&) = delete;
    CVendorMng& operator=(const CVendorMng&) = delete;

    // The three steps, each one send and one receive on the blocking socket.
    // 0 on success, -1 without a user name or socket, or when a send or a
    // receive fails or a receive returns no bytes.
    int Login(const char* user, const char* password, const VendorConstants& constants);

    std::uint16_t port() const { return port_; }

    unsigned char hello[kVendorHelloLength] = {};
    unsigned char helloReply[24] = {};
    unsigned char login[kVendorLoginLength] = {};
    unsigned char loginReply[12] = {};
    unsigned char streamRequest[kVendorStreamRequestLength] = {};
    unsigned char streamReply[80] = {};
    std::uint32_t streamReplyLength = 0;

private:
    int Step(const unsigned char* message, std::size_t length, unsigned char* reply, std::size_t replyRoom,
             std::size_t keep, std::uint32_t* kept);

    pc::SockHandle socket_;
    std::uint16_t port_;
};

class CKX_Mng final : public CVendorMng {
public:
    using CVendorMng::CVendorMng;
};

class CDome_Mng final : public CVendorMng {
public:
    using CVendorMng::CVendorMng;
};

// Record layouts: where the payload starts, where its length is, and how the
// record length field relates to it.
struct VendorRecordLayout {
    std::uint32_t headerSize;          // the payload's offset
    std::uint32_t payloadLengthOffset; // u32, little-endian, not aligned
    std::uint32_t recordMinusPayload;  // record length = payload length + this
};

// DOME: header of 100 bytes, payload, 8 further bytes.
constexpr VendorRecordLayout kDomeRecords{100, 27, 100};
// KX7000: header of 48 bytes, payload, nothing after it.
constexpr VendorRecordLayout kKx7000Records{48, 16, 40};
constexpr std::uint32_t kVendorRecordLengthOffset = 4;
constexpr std::uint32_t kVendorRecordLimit = 5u << 20;

// Appends data to buffer and hands every complete record's payload to sink,
// in order, each once. A record whose length fields do not agree drops every
// buffered byte. 0, or -1 when the session must end (a record length above
// 5 MiB, or no memory for the buffer).
int TakeVendorRecords(CByteBuffer& buffer, const unsigned char* data, std::uint32_t length,
                      const VendorRecordLayout& layout,
                      const std::function<void(const unsigned char*, std::uint32_t)>& sink);

// Deletes the slot's login managers (the close).
void VendorCloseSession(SessionSlot& slot);

#pragma GCC visibility pop
