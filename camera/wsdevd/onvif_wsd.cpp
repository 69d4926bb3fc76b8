// WS-Discovery (2005/04) on 239.255.255.250:3702: Hello, Bye, ProbeMatches
// from fixed templates, the discovery mode and the scope operations.
// Multicast leaves only through the camera's interface, TTL 1.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor_host.h"
#include "kandor_web.h"
#include "queue_msg.h"
#include "sarvo.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

// The multicast group that build_locked joins and to which Hello and Bye are sent; answers to
// probes go to the sender instead.
constexpr const char* kGroup = "239.255.255.250";
// Holds "mode=0" or "mode=1". The file outranks g_nonDiscoverable, which each read_mode call
// overwrites.
constexpr const char* kModeFile = "/mnt/user/conf.d/onvif_discovery";
// Slots for scopes that clients add; AddScopes and RemoveScopes also refuse requests with more
// items than this.
constexpr int kAdditional = 4;

struct WsdInfoBlock {
  char address[16];
  uint16_t port;
  int32_t count;
  char fixed[8][64];
  char extra[kAdditional][128];
  // Compares raw bytes, so leftovers behind a string's terminator would count as a change. That is
  // why blocks start zeroed and a removed scope is wiped over its whole slot.
  bool operator==(const WsdInfoBlock& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};

// Guards the live block, the mode, the identifiers and the counters below, shared by the discovery
// thread and the SOAP request threads. It is not recursive: code that holds it must call the
// _locked helpers, not onvifWSD_SendHello or onvifWSD_SendBye.
std::mutex g_lock;  // the discovery lock
// The block that Hello, ProbeMatches and the scope operations report from. It changes as a whole,
// by assignment, so that old and new can be compared.
WsdInfoBlock g_live{};
int g_sock = -1;
bool g_nonDiscoverable = false;
// Counts the messages sent: one up for each Hello and Bye, and for a probe answer unless it
// repeats the previous one.
int g_msgNumber = 0;
// Goes up when the announced block changes, which tells clients that what they remember is out of
// date.
int g_metadata = 1;
char g_uuid[48] = "";
// The id of the last probe answered. With g_replyId and g_replyInstance it lets a repeated probe
// get the same identifiers again.
char g_lastProbe[48] = "";
std::string g_replyId;
int g_replyInstance = 0;

// Needs g_lock, since the generator is shared and not synchronised; hello_locked, bye_locked and
// probe_locked call it with the lock held.
std::string new_uuid() {
  char u[48];
  cmLib_GenerateDeviceUUID(u);  // the same form; a fresh random one per call below
  static std::mt19937 rng(std::random_device{}());
  char t[48];
  // The literal 4 and a set the version and variant digits of a random UUID. The last group joins
  // 32 and 16 random bits into 48, which makes exactly 12 hex digits.
  std::snprintf(t, sizeof(t), "%08x-%04x-4%03x-a%03x-%012llx", unsigned(rng()), unsigned(rng() & 0xffff),
                unsigned(rng() & 0xfff), unsigned(rng() & 0xfff),
                (static_cast<unsigned long long>(rng()) << 16 | (rng() & 0xffff)) & 0xffffffffffffull);
  (void)u;
  return t;
}

int new_instance() {
  static std::mt19937 rng(std::random_device{}());
  // Clearing the top bit keeps the value non-negative, as it is printed with %d.
  return static_cast<int>(rng() & 0x7fffffff);
}

// Sets g_nonDiscoverable from the mode file; the caller holds g_lock. A missing file is created
// with mode=1, and text that does not parse also counts as 1. Only 0 hides the camera, so mode=2
// is still discoverable.
void read_mode() {
  const std::string p = host_path(kModeFile);
  int mode = 1;
  if (FILE* f = std::fopen(p.c_str(), "r")) {
    char buf[257] = "";
    // One byte less than the buffer, leaving room for the terminator that sscanf needs.
    size_t n = std::fread(buf, 1, 256, f);
    buf[n] = 0;
    std::fclose(f);
    if (std::sscanf(buf, "mode=%d", &mode) != 1) mode = 1;
  } else {
    host_make_parent_dirs(p);
    if (FILE* w = std::fopen(p.c_str(), "w")) {
      std::fputs("mode=1\n", w);
      std::fclose(w);
    }
  }
  g_nonDiscoverable = mode == 0;
}

void write_mode() {
  const std::string p = host_path(kModeFile);
  host_make_parent_dirs(p);
  if (FILE* w = std::fopen(p.c_str(), "w")) {
    std::fprintf(w, "mode=%s\n", g_nonDiscoverable ? "0" : "1");
    std::fclose(w);
  }
}

// Builds a new block from the current network, model and location settings. The additional scopes
// are left empty and g_live is not touched.
WsdInfoBlock fill_block() {
  WsdInfoBlock b{};
  const NetworkSetting& n = g_onvif.shm->network;
  // inet_ntop expects network byte order, so net_ip is taken as already being in it.
  in_addr a{n.net_ip};
  inet_ntop(AF_INET, &a, b.address, sizeof(b.address));
  b.port = static_cast<uint16_t>(n.http_port);
  const bool ptz = ONVIF_HasPtz();
  // The number of filled fixed slots: 0, 1, 4, 5, 6 and 7 make six, and PTZ in slot 2 makes seven.
  // Additional scopes are counted on top as they come and go.
  b.count = ptz ? 7 : 6;
  char model[33], buyer[33], loc[65];
  // The precision bounds how much is read as well as written, so a source field that fills its
  // array without a terminator is not overrun.
  std::snprintf(model, sizeof(model), "%.32s", g_onvif.model.model_name);
  std::snprintf(buyer, sizeof(buyer), "%.32s", g_onvif.model.buyer_code);
  std::snprintf(loc, sizeof(loc), "%.64s", g_onvif.shm->osd.location[0]);
  std::snprintf(b.fixed[0], 64, "onvif://www.onvif.org/type/video_encoder");
  std::snprintf(b.fixed[1], 64, "onvif://www.onvif.org/type/audio_encoder");
  if (ptz) std::snprintf(b.fixed[2], 64, "onvif://www.onvif.org/type/ptz");
  // The prefix has 31 characters and the model at most 32, so the 63 just fit the slot with their
  // terminator.
  std::snprintf(b.fixed[4], 64, "onvif://www.onvif.org/hardware/%s", model);
  if (std::strcmp(buyer, "ZQ") == 0)
    std::snprintf(b.fixed[5], 64, "onvif://www.onvif.org/name/%s", model);
  else
    std::snprintf(b.fixed[5], 64, "onvif://www.onvif.org/name/%.16s_%.16s", buyer, model);
  std::snprintf(b.fixed[6], 64, "onvif://www.onvif.org/Profile/Streaming");
  // Cut to 32 characters to fit the slot. __tds__GetScopes reads the setting itself and so reports
  // up to 64.
  std::snprintf(b.fixed[7], 64, "onvif://www.onvif.org/location/%.32s", loc);
  return b;
}

// XAddrs name the address the camera answers on (its interface), not the configured word.
std::string xaddr(const WsdInfoBlock& b) {
  const char* ip = get_my_ip("eth0");
  char t[128];
  // The default HTTP port is left out of the URL.
  if (b.port == 80)
    std::snprintf(t, sizeof(t), "http://%s/onvif/device_service", ip ? ip : b.address);
  else
    std::snprintf(t, sizeof(t), "http://%s:%hu/onvif/device_service", ip ? ip : b.address, b.port);
  return t;
}

// Gives the space-separated list for the Scopes element. Empty fixed slots add only another space,
// which does not matter in a whitespace-separated list.
std::string scopes(const WsdInfoBlock& b) {
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += b.fixed[i];
    s += ' ';
  }
  for (int i = 0; i < kAdditional; ++i)
    if (std::strstr(b.extra[i], "onvif://")) {
      s += b.extra[i];
      s += ' ';
    }
  return s;
}

// Sends one datagram through the discovery socket. Without a socket, or when host is not a dotted
// IPv4 address, it quietly does nothing; the result of sendto is not reported either.
void send_to(const std::string& text, const char* host, int port) {
  if (g_sock < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1) return;
  sendto(g_sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Announces the camera to the group; the caller holds g_lock. It does nothing in non-discoverable
// mode or without a socket, so callers need not check either.
void hello_locked() {
  if (g_nonDiscoverable || g_sock < 0) return;
  ++g_msgNumber;
  // The scope list takes at most 8 * 64 + 4 * 128 = 1024 characters, which leaves ample room for
  // the envelope around it.
  char t[4096];
  std::snprintf(
      t, sizeof(t),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><SOAP-ENV:Header><wsa:MessageID>urn:uuid:%s</"
      "wsa:MessageID><wsa:To "
      "SOAP-ENV:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action "
      "SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</"
      "wsa:Action><wsd:AppSequence "
      "SOAP-ENV:mustUnderstand=\"true\" MessageNumber=\"%d\" "
      "InstanceId=\"%d\"></wsd:AppSequence></SOAP-ENV:Header><SOAP-ENV:Body>"
      "<wsd:Hello><wsa:EndpointReference><wsa:Address>urn:uuid:%s</wsa:Address></"
      "wsa:EndpointReference><wsd:Types>dn:%s</wsd:Types>"
      "<wsd:Scopes>%s</wsd:Scopes><wsd:XAddrs>%s</wsd:XAddrs><wsd:MetadataVersion>%d</wsd:MetadataVersion></wsd:Hello>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
      new_uuid().c_str(), g_msgNumber, new_instance(), g_uuid, "NetworkVideoTransmitter", scopes(g_live).c_str(),
      xaddr(g_live).c_str(), g_metadata);
  send_to(t, kGroup, g_onvif.wsd_port);
}

// Unlike Hello, this does not look at the discovery mode: the socket stays open when the camera is
// switched to non-discoverable, and a Bye can still go out then.
void bye_locked() {
  if (g_sock < 0) return;
  ++g_msgNumber;
  char t[2048];
  std::snprintf(
      t, sizeof(t),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><SOAP-ENV:Header><wsa:Action "
      "SOAP-ENV:mustUnderstand=\"true\">"
      "http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye</wsa:Action><wsa:MessageID>urn:uuid:%s</"
      "wsa:MessageID><wsa:To "
      "SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</"
      "wsa:To><wsd:AppSequence "
      "MessageNumber=\"%d\" "
      "InstanceId=\"%d\"></wsd:AppSequence></SOAP-ENV:Header><SOAP-ENV:Body><wsd:Bye><wsa:EndpointReference>"
      "<wsa:Address>urn:uuid:%s</wsa:Address></wsa:EndpointReference></wsd:Bye></SOAP-ENV:Body></SOAP-ENV:Envelope>",
      new_uuid().c_str(), g_msgNumber, new_instance(), g_uuid);
  send_to(t, kGroup, g_onvif.wsd_port);
}

// The camera's own interface for multicast, TTL 1.
void set_multicast_out(int sock) {
  in_addr ifa{};
  const char* ip = get_my_ip("eth0");
  // If the interface has no usable address, the system's default choice of multicast interface
  // stays in force.
  if (ip && inet_pton(AF_INET, ip, &ifa) == 1) setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof(ifa));
  unsigned char ttl = 1;
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
  // With loopback on, programs on this host get the multicasts too, and this socket can receive
  // its own Hello, which probe_locked drops.
  unsigned char loop = 1;
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
}

// Rebuilds the block, re-reads the mode and reopens the socket; the caller holds g_lock. The
// metadata version restarts at 1, so a caller that wants to continue the count must save it first
// and put it back. Returns false only when the socket cannot be bound.
bool build_locked() {
  WsdInfoBlock b = fill_block();
  cmLib_GenerateDeviceUUID(g_uuid);
  g_metadata = 1;
  read_mode();
  // In non-discoverable mode the old block and any open socket stay as they are, so a caller
  // comparing g_live before and after sees no change.
  if (g_nonDiscoverable) return true;
  g_live = b;
  // The old socket is closed before the new one is bound, because the membership belongs to the
  // interface address, which may have changed.
  if (g_sock >= 0) close(g_sock);
  g_sock = NU_BindMulticastPort(kGroup, g_onvif.wsd_port, get_my_ip("eth0"));
  if (g_sock < 0) {
    CAM_ERR("ONVIF", "onvifWSD", "NU_BindMulticastPort failed \n");
    return false;
  }
  // These options belong to the socket, so they must be set again after each reopening.
  set_multicast_out(g_sock);
  return true;
}

// Text after the first "start" up to the next "<", at most room - 1 characters.
std::string between(const std::string& text, const char* start, size_t room) {
  size_t p = text.find(start);
  if (p == std::string::npos) return "";
  p += std::strlen(start);
  size_t e = text.find('<', p);
  // Without a following "<" the rest of the text is taken.
  std::string s = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
  return s.substr(0, room - 1);
}

bool in_scopes(const WsdInfoBlock& b, const std::string& s) {
  for (const auto& f : b.fixed)
    if (std::strstr(f, s.c_str())) return true;
  for (const auto& e : b.extra)
    if (std::strstr(e, "onvif://") && std::strstr(e, s.c_str())) return true;
  return false;
}

// Answers one datagram; the caller holds g_lock. The message is searched as plain text, not parsed
// as XML. Whatever is not a probe, carries no id or asks for scopes the camera lacks is dropped
// without an answer; an unsupported matching rule gets a fault.
void probe_locked(const std::string& text, const char* host, int port) {
  if (text.find("uuid:") == std::string::npos) return;
  // The first "uuid:" in the message counts as the probe's id, at most 47 characters, so that it
  // fits g_lastProbe with its terminator.
  const std::string probe_id = between(text, "uuid:", 48);
  // Drops Hello messages, including our own looped back, and others such as Bye that do not
  // mention a probe.
  if (text.find("Hello") != std::string::npos || text.find("Probe") == std::string::npos) return;
  if (text.find("MatchBy=\"BADTYPE\"") != std::string::npos ||
      text.find("MatchBy=\"InvalidMatchRule\"") != std::string::npos) {
    CAM_ERR("ONVIF", "onvifWSD", "scopes error \n");
    char t[2048];
    std::snprintf(
        t, sizeof(t),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" "
        "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
        "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
        "<SOAP-ENV:Header><wsa:RelatesTo>uuid:%s</wsa:RelatesTo><wsa:To SOAP-ENV:mustUnderstand=\"true\">"
        "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To><wsa:Action "
        "SOAP-ENV:mustUnderstand=\"true\">"
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/fault</wsa:Action></"
        "SOAP-ENV:Header><SOAP-ENV:Body><SOAP-ENV:Fault>"
        "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</"
        "SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>d:MatchingRuleNotSupported"
        "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">The "
        "matching rule "
        "specified is not supported</SOAP-ENV:Text></SOAP-ENV:Reason><SOAP-ENV:Detail><d:SupportedMatchingRules>"
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986</d:SupportedMatchingRules></SOAP-ENV:Detail></"
        "SOAP-ENV:Fault>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
        probe_id.c_str());
    send_to(t, host, port);
    return;
  }
  // Scopes: "Scopes>" missing or empty means any; the first 32 must all match.
  if (text.find("Scopes>") != std::string::npos) {
    const std::string list = between(text, "Scopes>", 128);
    size_t at = 0;
    for (int i = 0; i < 32; ++i) {
      // Walks the list word by word: at is the start of a scope and end the blank behind it. Runs
      // of blanks are skipped, so no empty scope reaches in_scopes, where it would match
      // everything.
      at = list.find_first_not_of(" \t\r\n", at);
      if (at == std::string::npos) break;
      size_t end = list.find_first_of(" \t\r\n", at);
      std::string s = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
      // One scope without a match is enough to stay silent.
      if (!in_scopes(g_live, s)) return;
      if (end == std::string::npos) break;
      at = end;
    }
  }
  if (text.find("MessageID") == std::string::npos) return;
  // The text after the start tag's ">" (attributes skipped), which keeps "urn:".
  size_t m = text.find("MessageID");
  size_t gt = text.find('>', m);
  if (gt == std::string::npos) return;
  size_t lt = text.find('<', gt);
  // At most 127 characters. If no "<" follows, the length is 0 and the id stays empty, which leads
  // to an empty prefix below.
  const std::string msgid = text.substr(gt + 1, std::min<size_t>(lt == std::string::npos ? 0 : lt - gt - 1, 127));
  // The answer repeats the form the client used: for "urn:uuid:1234" probe_id is "1234" and
  // RelatesTo becomes "urn:uuid:1234"; for "uuid:1234" it stays "uuid:1234".
  const char* prefix = msgid.find("urn:") != std::string::npos ? "urn:" : "";
  // Clients commonly send the same probe several times over UDP. A repeat keeps the message id,
  // instance and number, so the client can recognise the answers as duplicates. The empty test
  // covers the first answer, when a probe with an empty id would equal the initial g_lastProbe.
  if (std::strncmp(probe_id.c_str(), g_lastProbe, sizeof(g_lastProbe)) != 0 || g_replyId.empty()) {
    g_replyId = new_uuid();
    g_replyInstance = new_instance();
    ++g_msgNumber;
  }
  std::snprintf(g_lastProbe, sizeof(g_lastProbe), "%s", probe_id.c_str());
  char t[4096];
  std::snprintf(
      t, sizeof(t),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" "
      "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
      "<SOAP-ENV:Header><a:Action "
      "SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches"
      "</a:Action><a:MessageID>%suuid:%s</a:MessageID><a:RelatesTo>%suuid:%s</a:RelatesTo><a:To "
      "SOAP-ENV:mustUnderstand=\"true\">"
      "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To><d:AppSequence "
      "SOAP-ENV:mustUnderstand=\"true\" "
      "MessageNumber=\"%d\" "
      "InstanceId=\"%d\"></d:AppSequence></SOAP-ENV:Header><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>"
      "<a:EndpointReference><a:Address>urn:uuid:%s</a:Address></a:EndpointReference><d:Types>dn:%s</"
      "d:Types><d:Scopes>%s"
      "</d:Scopes><d:XAddrs>%s</d:XAddrs><d:MetadataVersion>%d</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
      prefix, g_replyId.c_str(), prefix, probe_id.c_str(), g_msgNumber, g_replyInstance, g_uuid,
      "NetworkVideoTransmitter", scopes(g_live).c_str(), xaddr(g_live).c_str(), g_metadata);
  // Straight to the sender's address and port, not to the group.
  send_to(t, host, port);
}

// Copies b over the live block; when it differed, a new metadata version and Hello.
void update_locked(const WsdInfoBlock& b) {
  // An unchanged block sends nothing and keeps its version. Callers therefore edit a copy; editing
  // g_live directly would hide the change from this test.
  if (b == g_live) return;
  g_live = b;
  ++g_metadata;
  hello_locked();
}

}  // namespace

void onvifWSD_SendBye() {
  std::lock_guard<std::mutex> lock(g_lock);
  bye_locked();
}

// For callers that do not hold g_lock; it still sends nothing while the camera is
// non-discoverable.
void onvifWSD_SendHello() {
  std::lock_guard<std::mutex> lock(g_lock);
  hello_locked();
}

bool onvifWSD_Discoverable() {
  std::lock_guard<std::mutex> lock(g_lock);
  return !g_nonDiscoverable;
}

// Announces the camera once, then loops: a network notice rebuilds block and socket, and a
// datagram is handed to probe_locked. With no discovery port it fills the block and ends.
void* onvifWSD_Thread(void*) {
  pidfile_create("/var/run/onvif_wsd.pid");
  if (g_onvif.wsd_port <= 0) {
    // No discovery socket: the scope operations still see the camera's block.
    std::lock_guard<std::mutex> lock(g_lock);
    cmLib_GenerateDeviceUUID(g_uuid);
    read_mode();
    if (!g_nonDiscoverable) g_live = fill_block();
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // A failed bind is not fatal: the loop below keeps running without a socket until a network
    // notice or __tds__SetDiscoveryMode rebuilds it.
    build_locked();
    hello_locked();
  }
  static QueueMsgPayload payload;
  std::string buf(4096, '\0');
  for (;;) {
    QueueMsgHeader h{};
    if (RecvQDXMessage(g_onvif.priv_queue, MODULE_WSDEVD_DISCOVERY, &h, &payload) > 0 &&
        h.id == WSDEVD_NOTICE_NETWORK) {
      std::lock_guard<std::mutex> lock(g_lock);
      const WsdInfoBlock before = g_live;
      // Saved because build_locked sets the version to 1. With version 3, a changed block is
      // announced as 4 and an unchanged one stays at 3 without a Hello.
      const int version = g_metadata;
      build_locked();
      g_metadata = version;
      if (!(g_live == before)) {
        ++g_metadata;
        hello_locked();
      }
    }
    // No socket yet, either because the bind failed or because the mode is non-discoverable. The
    // pause keeps the loop from spinning while it goes on checking for notices.
    if (g_sock < 0) {
      host_sleep_us(100000);
      continue;
    }
    char host[NU_ADDR_SIZE] = "";
    int port = 0;
    // One byte less than the buffer. The receive happens outside g_lock, so SOAP requests are not
    // held up while the thread waits for a datagram.
    const int n = NU_RecvFrom(g_sock, buf.data(), 4095, host, &port, 1);
    if (n <= 0) continue;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      // In non-discoverable mode datagrams are still taken from the socket, but thrown away.
      if (!g_nonDiscoverable) probe_locked(buf.substr(0, static_cast<size_t>(n)), host, port);
    }
    sched_yield();
    // At least 10 ms for each datagram, so at most about 100 a second are handled, however many
    // arrive.
    host_sleep_us(10000);
  }
  return nullptr;
}

// ---- device-service operations -----------------------------------------------------
int __tds__GetDiscoveryMode(struct soap* soap, _tds__GetDiscoveryMode*, _tds__GetDiscoveryModeResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  std::lock_guard<std::mutex> lock(g_lock);
  // Reads the file again, so a change made to it from elsewhere is reported and also takes effect
  // from here on.
  read_mode();
  rsp.DiscoveryMode = g_nonDiscoverable ? tt__DiscoveryMode__NonDiscoverable : tt__DiscoveryMode__Discoverable;
  return SOAP_OK;
}

int __tds__SetDiscoveryMode(struct soap* soap, _tds__SetDiscoveryMode* req, _tds__SetDiscoveryModeResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  std::lock_guard<std::mutex> lock(g_lock);
  g_nonDiscoverable = req->DiscoveryMode == tt__DiscoveryMode__NonDiscoverable;
  // Must come before build_locked, which reads the mode back from the file; in the other order the
  // old mode would return.
  write_mode();
  if (g_onvif.wsd_port > 0) {
    // The rebuilt block keeps the metadata version, one up when it differs:
    // a port change whose network notice is still on its way must not be
    // announced under the old version.
    const WsdInfoBlock before = g_live;
    const int version = g_metadata;
    build_locked();
    g_metadata = version;
    // When the new mode is non-discoverable, build_locked leaves g_live alone and the version does
    // not move.
    if (!(g_live == before)) ++g_metadata;
  }
  host_sleep_us(100000);
  // Sends nothing if the mode just set is non-discoverable or there is no socket.
  hello_locked();
  return SOAP_OK;
}

// Lists the fixed scopes first, then the location and the additional ones as configurable. Empty
// slots are left out.
int __tds__GetScopes(struct soap* soap, _tds__GetScopes*, _tds__GetScopesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  std::lock_guard<std::mutex> lock(g_lock);
  auto add = [&](tt__ScopeDefinition d, const std::string& item) {
    // Allocated in the soap context, which frees it after the reply, so nothing is deleted here.
    auto* s = soap_new_tt__Scope(soap);
    s->ScopeDef = d;
    s->ScopeItem = item;
    rsp.Scopes.push_back(s);
  };
  add(tt__ScopeDefinition__Fixed, g_live.fixed[0]);
  add(tt__ScopeDefinition__Fixed, g_live.fixed[1]);
  // Both are tested because the block may have been built before the PTZ state changed, leaving
  // slot 2 empty.
  if (ONVIF_HasPtz() && g_live.fixed[2][0]) add(tt__ScopeDefinition__Fixed, g_live.fixed[2]);
  add(tt__ScopeDefinition__Fixed, g_live.fixed[4]);
  add(tt__ScopeDefinition__Fixed, g_live.fixed[5]);
  add(tt__ScopeDefinition__Fixed, g_live.fixed[6]);
  char loc[65];
  std::snprintf(loc, sizeof(loc), "%.64s", g_onvif.shm->osd.location[0]);
  add(tt__ScopeDefinition__Configurable, std::string("onvif://www.onvif.org/location/") + loc);
  for (const auto& e : g_live.extra)
    if (std::strstr(e, "onvif://")) add(tt__ScopeDefinition__Configurable, e);
  return SOAP_OK;
}

// Handles the scopes one by one: a location goes to the settings, and anything else goes into a
// free additional slot. The settings lock and the discovery lock are each held for one branch
// only, never together.
int __tds__SetScopes(struct soap* soap, _tds__SetScopes* req, _tds__SetScopesResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req || req->Scopes.empty()) return SOAP_NULL;
  // Searched as substrings, so the entries ending in "/" refuse any hardware or name scope,
  // whatever value follows.
  static const char* kFixed[] = {"onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/type/audio_encoder",
                                 "onvif://www.onvif.org/type/analytics",     "onvif://www.onvif.org/type/ptz",
                                 "onvif://www.onvif.org/hardware/",          "onvif://www.onvif.org/name/"};
  const std::string loc_prefix = "onvif://www.onvif.org/location/";
  for (const std::string& s : req->Scopes) {
    for (const char* f : kFixed)
      if (s.find(f) != std::string::npos)
        return gsAPI_SetFault(soap, "ter:OperationProhibited", "ter:ScopeOverwrite", "ScopeOverwrite",
                              "ScopeOverwrite");
    size_t p = s.find(loc_prefix);
    if (p != std::string::npos || s.compare(0, 30, loc_prefix, 0, 30) == 0) {
      std::string text =
          p != std::string::npos ? s.substr(p + loc_prefix.size()) : s.substr(std::min<size_t>(30, s.size()));
      // Ends at the first blank, or after 63 characters; without a blank, find gives npos and the
      // 63 wins.
      text = text.substr(0, std::min(text.find(' '), size_t{63}));
      std::lock_guard<std::mutex> lock(g_settingsLock);
      // Cleared first, so that a shorter text leaves nothing of the longer one before it.
      std::memset(g_currset.osd.location[0], 0, sizeof(g_currset.osd.location[0]));
      std::memcpy(g_currset.osd.location[0], text.data(), text.size());
      onvifMesg_SendSetting(g_onvif.sys_queue, WSDEVD_CHG_LOCATION, nullptr);
      continue;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    bool found = false;
    for (const auto& e : g_live.extra)
      if (std::strstr(e, "onvif://") && s == e) found = true;
    // The scope is already there, so it is announced again with the same metadata version.
    if (found) {
      hello_locked();
      continue;
    }
    WsdInfoBlock b = g_live;
    for (auto& e : b.extra)
      if (!std::strstr(e, "onvif://")) {
        std::snprintf(e, sizeof(e), "%.127s", s.c_str());
        ++b.count;
        // Raises the version and sends a Hello for this one scope; the next scope then starts from
        // the updated block.
        update_locked(b);
        break;
      }
  }
  return SOAP_OK;
}

// Adds all the scopes or, when the slots do not suffice, none: with 3 in use and 2 requested the
// sum is 5, over the limit of 4, and nothing is changed.
int __tds__AddScopes(struct soap* soap, _tds__AddScopes* req, _tds__AddScopesResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  // Also bounds the size before it is cast to int and added below.
  if (req->ScopeItem.size() > kAdditional) return SOAP_FATAL_ERROR;
  std::lock_guard<std::mutex> lock(g_lock);
  int used = 0;
  for (const auto& e : g_live.extra)
    if (std::strstr(e, "onvif://")) ++used;
  const int sum = used + static_cast<int>(req->ScopeItem.size());
  if (sum > kAdditional) {
    CAM_ERR("ONVIF", "onvifWSD", "ADDITIONAL SCOPE FULL (%d scopes, max:%d scopes) !!! \n", sum, kAdditional);
    return SOAP_FATAL_ERROR;
  }
  // All additions are collected in a copy, so that the request causes one version step and one
  // Hello, not one for each scope.
  WsdInfoBlock b = g_live;
  for (const std::string& s : req->ScopeItem) {
    if (s.find("onvif://") == std::string::npos) continue;
    for (auto& e : b.extra)
      if (!std::strstr(e, "onvif://")) {
        std::snprintf(e, sizeof(e), "%.127s", s.c_str());
        ++b.count;
        break;
      }
  }
  update_locked(b);
  return SOAP_OK;
}

// Checks the whole list against the fixed scopes before it removes anything, so a refused request
// changes nothing. Scopes that are not found are ignored and do not appear in the response.
int __tds__RemoveScopes(struct soap* soap, _tds__RemoveScopes* req, _tds__RemoveScopesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  std::lock_guard<std::mutex> lock(g_lock);
  for (const std::string& s : req->ScopeItem) {
    for (int i : {0, 1, 4, 5, 7})
      if (s == g_live.fixed[i])
        return gsAPI_SetFault(soap, "ter:OperationProhibited", "ter:ScopeOverwrite", "Scope Overwrite",
                              "Scope parameter overwrites fixed device scope setting, command rejected.");
    // These slots can be empty, and an empty one must not count as a fixed scope.
    for (int i : {2, 3})
      if (g_live.fixed[i][0] && s == g_live.fixed[i])
        return gsAPI_SetFault(soap, "ter:OperationProhibited", "ter:ScopeOverwrite", "Scope Overwrite",
                              "Scope parameter overwrites fixed device scope setting, command rejected.");
  }
  if (req->ScopeItem.size() > kAdditional) return SOAP_FATAL_ERROR;
  WsdInfoBlock b = g_live;
  for (const std::string& s : req->ScopeItem)
    for (auto& e : b.extra)
      if (std::strstr(e, "onvif://") && s == e) {
        // Wipes the whole slot, which both marks it as free and keeps old bytes out of the
        // comparison in update_locked.
        std::memset(e, 0, sizeof(e));
        --b.count;
        rsp.ScopeItem.push_back(s);
      }
  // If nothing was removed, the copy equals g_live and no Hello goes out.
  update_locked(b);
  return SOAP_OK;
}
