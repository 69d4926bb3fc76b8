// Device service: network settings. Every change is checked whole before
// g_currset is written, under the settings lock up to its change message.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "camlog.h"
#include "kandor_admin.h"
#include "kandor_host.h"
#include "kandor_web.h"
#include "sarvo.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

// Kept in process memory only and 0 at start. While it is set, GetNTP reports kDhcpNtpHost and not
// the stored server.
int g_ntpFromDhcp = 0;  // set by SetNTP, reported by GetNTP
constexpr const char* kDhcpNtpHost = "pool.ntp.org";

// "%u.%u.%u.%u", every octet 0-255, the last not 255: the address in network order.
bool ipv4(const std::string& text, uint32_t* out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
      d >= 255) {
    CAM_ERR("ONVIF", "onvifAPI", "ip_str error (%.64s)\n", text.c_str());
    return false;
  }
  *out = htonl((a << 24) | (b << 16) | (c << 8) | d);
  return true;
}

// Letters, digits, hyphen and dot only. The cast matters because isalnum is undefined for negative
// char values. An empty string passes and length is not tested, so callers check the size
// themselves.
bool name_ok(const std::string& s) {
  for (char ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.') return false;
  return true;
}

// Takes the address in network order, as ipv4() produces it and NetworkSetting stores it.
std::string dotted(uint32_t net) {
  in_addr a{net};
  char t[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, t, sizeof(t));
  return t;
}

int prefix_of(uint32_t net_mask) { return __builtin_popcount(net_mask); }

// Inverse of prefix_of for masks with contiguous bits, in network order. Prefix 20 shifts
// 0xffffffff down to 0xfff, and its complement 0xfffff000 is 255.255.240.0. Prefix 32 and above is
// handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t mask_of(int prefix) { return prefix <= 0 ? 0 : htonl(prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefix)); }

// Callers hold g_settingsLock and have already written g_currset; the message layer finds the
// change by comparing that with the shared image.
int send(uint32_t id, const uint32_t* param = nullptr) { return onvifMesg_SendSetting(g_onvif.sys_queue, id, param); }

// Optional string fields are pointers in the gSOAP types. The copy belongs to the soap context and
// lives until the reply has been cleaned up.
std::string* str(struct soap* soap, const std::string& s) {
  auto* p = soap_new_std__string(soap);
  *p = s;
  return p;
}

int invalid_ipv4(struct soap* soap) {
  return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidIPv4Address", "Invalid IPv4Address",
                        "The suggested IPv4 address is invalid.");
}
int invalid_ipv6(struct soap* soap) {
  return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidIPv6Address", "Invalid IPv6Address",
                        "The suggested IPv6 address is invalid.");
}

}  // namespace

int __tds__GetNetworkInterfaces(struct soap* soap, _tds__GetNetworkInterfaces*,
                                _tds__GetNetworkInterfacesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  // Reads come from the shared image, not from g_currset, and work on a local copy of the section.
  const NetworkSetting n = g_onvif.shm->network;
  auto* i = soap_new_tt__NetworkInterface(soap);
  i->token = "eth0";
  i->Enabled = true;
  i->Info = soap_new_tt__NetworkInterfaceInfo(soap);
  i->Info->Name = str(soap, "eth0");
  std::string mac = host_my_mac();
  for (char& ch : mac) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  i->Info->HwAddress = mac;
  // An optional integer is a pointer too, so it needs storage from the soap context that outlives
  // this function.
  i->Info->MTU = static_cast<int*>(soap_malloc(soap, sizeof(int)));
  *i->Info->MTU = NU_GetMTU("eth0");
  i->IPv4 = soap_new_tt__IPv4NetworkInterface(soap);
  i->IPv4->Enabled = true;
  i->IPv4->Config = soap_new_tt__IPv4Configuration(soap);
  auto* m = soap_new_tt__PrefixedIPv4Address(soap);
  // Manual carries the address the interface has now, also under DHCP, while the prefix comes from
  // the stored mask.
  const char* ip = get_my_ip("eth0");
  m->Address = ip ? ip : "";
  m->PrefixLength = prefix_of(n.net_mask);
  i->IPv4->Config->Manual.push_back(m);
  const ZeroconfSetting z = g_onvif.shm->zeroconf;
  if (z.zeroconf_enable) {
    auto* l = soap_new_tt__PrefixedIPv4Address(soap);
    char t[32];
    // Each stored element is masked to its low 8 bits, which keeps the text within dotted-quad
    // form and well inside the buffer.
    std::snprintf(t, sizeof(t), "%u.%u.%u.%u", z.zeroconf_ip[0] & 255, z.zeroconf_ip[1] & 255, z.zeroconf_ip[2] & 255,
                  z.zeroconf_ip[3] & 255);
    l->Address = t;
    l->PrefixLength = 16;
    i->IPv4->Config->LinkLocal = l;
  }
  if (n.net_dhcp == 1) {
    auto* d = soap_new_tt__PrefixedIPv4Address(soap);
    char t[64] = "";
    NU_GetIPStr("eth0", t, sizeof(t));
    d->Address = t;
    d->PrefixLength = 24;
    i->IPv4->Config->FromDHCP = d;
  }
  i->IPv4->Config->DHCP = n.net_dhcp == 1;
  rsp.NetworkInterfaces.push_back(i);
  return SOAP_OK;
}

int __tds__SetNetworkInterfaces(struct soap* soap, _tds__SetNetworkInterfaces* req,
                                _tds__SetNetworkInterfacesResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  if (req->InterfaceToken != "eth0")
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidNetworkInterface", "Invalid Network Interface",
                          "The supplied network interface token does not exists.");
  if (!req->NetworkInterface) return SOAP_NULL;
  rsp.RebootNeeded = true;
  const tt__IPv4NetworkInterfaceSetConfiguration* v4 = req->NetworkInterface->IPv4;
  if (!v4) return SOAP_OK;
  // Enabled is optional: absent or true goes on, and only an explicit false is refused.
  if (v4->Enabled && !*v4->Enabled) return invalid_ipv4(soap);
  uint32_t addr = 0;
  int prefix = 0;
  // Only the first manual address is used. Its text and prefix are checked completely before the
  // lock, so a refused request leaves g_currset as it was.
  const bool manual = !v4->Manual.empty() && v4->Manual[0];
  if (manual) {
    if (!ipv4(v4->Manual[0]->Address, &addr)) return invalid_ipv4(soap);
    prefix = v4->Manual[0]->PrefixLength;
    if (prefix < 0 || prefix > 32) {
      CAM_ERR("ONVIF", "onvifAPI", "invalid prefix \n");
      return invalid_ipv4(soap);
    }
  }
  std::lock_guard<std::mutex> lock(g_settingsLock);
  NetworkSetting& n = g_currset.network;
  // An absent DHCP element counts as false, so such a request selects the static address.
  n.net_dhcp = v4->DHCP && *v4->DHCP ? 1 : 0;
  if (manual) {
    n.net_ip = addr;
    n.net_gateway = (addr & htonl(0xffffff00u)) | htonl(1);
    if (prefix) n.net_mask = mask_of(prefix);
    n.net_broadcast = addr | ~n.net_mask;
  }
  send(WSDEVD_CHG_NET_ADDRESS);
  return SOAP_OK;
}

int __tds__GetNetworkProtocols(struct soap* soap, _tds__GetNetworkProtocols*, _tds__GetNetworkProtocolsResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  const NetworkSetting n = g_onvif.shm->network;
  // https_mode 1 turns HTTP off and 0 turns HTTPS off; any other value reports both as on. RTSP
  // has no mode of its own: a port of 0 in the low 16 bits means off.
  const struct {
    tt__NetworkProtocolType type;
    bool on;
    uint32_t port;
  } rows[] = {{tt__NetworkProtocolType__HTTP, n.https_mode != 1, n.http_port},
              {tt__NetworkProtocolType__HTTPS, n.https_mode != 0, n.https_port},
              {tt__NetworkProtocolType__RTSP, (n.rtsp_port & 0xffff) != 0, n.rtsp_port & 0xffff}};
  for (const auto& row : rows) {
    auto* p = soap_new_tt__NetworkProtocol(soap);
    p->Name = row.type;
    p->Enabled = row.on;
    p->Port.push_back(static_cast<int>(row.port));
    rsp.NetworkProtocols.push_back(p);
  }
  return SOAP_OK;
}

int __tds__SetNetworkProtocols(struct soap* soap, _tds__SetNetworkProtocols* req, _tds__SetNetworkProtocolsResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req || req->NetworkProtocols.empty()) return SOAP_NULL;
  // The first pass only validates, so one bad entry refuses the whole list before any port is
  // stored. It also guarantees the non-null entries and present ports that the second pass
  // dereferences.
  for (const tt__NetworkProtocol* p : req->NetworkProtocols) {
    if (!p || p->Port.empty()) return SOAP_NULL;
    if (p->Port[0] < 0 || p->Port[0] > 65535)
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:ServiceNotSupported", "Invalid Port",
                            "The port is outside 0-65535.");
  }
  std::lock_guard<std::mutex> lock(g_settingsLock);
  NetworkSetting& n = g_currset.network;
  for (const tt__NetworkProtocol* p : req->NetworkProtocols) {
    const auto port = static_cast<uint32_t>(p->Port[0]);
    // A disabled HTTP or HTTPS entry leaves its stored port alone, while a disabled RTSP entry
    // stores 0, which GetNetworkProtocols reports as off. With duplicate entries for a protocol,
    // the last one that applies wins.
    if (p->Name == tt__NetworkProtocolType__HTTP && p->Enabled) n.http_port = port;
    if (p->Name == tt__NetworkProtocolType__HTTPS && p->Enabled) n.https_port = port;
    if (p->Name == tt__NetworkProtocolType__RTSP) n.rtsp_port = p->Enabled ? port : 0;
  }
  uint32_t first;
  std::memcpy(&first, &n, sizeof(first));
  // The first four bytes of the section go along as starting flags; onvifMesg_SendSetting works
  // out the changed ports itself by comparing with the shared image.
  send(WSDEVD_CHG_NET_PORTS, &first);
  return SOAP_OK;
}

int __tds__GetNetworkDefaultGateway(struct soap* soap, _tds__GetNetworkDefaultGateway*,
                                    _tds__GetNetworkDefaultGatewayResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  rsp.NetworkGateway = soap_new_tt__NetworkGateway(soap);
  rsp.NetworkGateway->IPv4Address.push_back(dotted(g_onvif.shm->network.net_gateway));
  return SOAP_OK;
}

int __tds__SetNetworkDefaultGateway(struct soap* soap, _tds__SetNetworkDefaultGateway* req,
                                    _tds__SetNetworkDefaultGatewayResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  uint32_t addr = 0;
  // The empty test must come first, since ipv4() is given element 0. Only the first address is
  // used; further ones are ignored.
  if (req->IPv4Address.empty() || !ipv4(req->IPv4Address[0], &addr))
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidGatewayAddress", "Invalid Gateway Address",
                          "The supplied gateway address was invalid.");
  std::lock_guard<std::mutex> lock(g_settingsLock);
  g_currset.network.net_gateway = addr;
  // Shares the message id of an address change. A gateway equal to the stored one leaves the
  // section unchanged, and nothing is sent.
  send(WSDEVD_CHG_NET_ADDRESS);
  return SOAP_OK;
}

int __tds__GetZeroConfiguration(struct soap* soap, _tds__GetZeroConfiguration*,
                                _tds__GetZeroConfigurationResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  const ZeroconfSetting z = g_onvif.shm->zeroconf;
  auto* c = soap_new_tt__NetworkZeroConfiguration(soap);
  c->InterfaceToken = "eth0";
  c->Enabled = z.zeroconf_enable != 0;
  // Disabled means no address in the reply, even if the record still holds one.
  if (c->Enabled) {
    char t[32];
    std::snprintf(t, sizeof(t), "%u.%u.%u.%u", z.zeroconf_ip[0] & 255, z.zeroconf_ip[1] & 255, z.zeroconf_ip[2] & 255,
                  z.zeroconf_ip[3] & 255);
    c->Addresses.push_back(t);
  }
  rsp.ZeroConfiguration = c;
  return SOAP_OK;
}

int __tds__SetZeroConfiguration(struct soap* soap, _tds__SetZeroConfiguration* req,
                                _tds__SetZeroConfigurationResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req || !req->InterfaceToken)
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidNetworkInterface", "No token",
                          "The supplied network interface token does not exists.");
  std::lock_guard<std::mutex> lock(g_settingsLock);
  // Only the flag is set here; the address fields of the record stay as they are.
  g_currset.zeroconf.zeroconf_enable = req->Enabled ? 1 : 0;
  send(WSDEVD_CHG_ZEROCONF);
  return SOAP_OK;
}

int __tds__GetDNS(struct soap* soap, _tds__GetDNS*, _tds__GetDNSResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  const NetworkSetting n = g_onvif.shm->network;
  auto* d = soap_new_tt__DNSInformation(soap);
  d->FromDHCP = n.dns_dhcp != 0;
  char domain[129];
  // The precision stops the read after 128 characters even if the stored field has no terminator,
  // and the extra byte of the buffer holds the one added here.
  std::snprintf(domain, sizeof(domain), "%.128s", n.dns_domain);
  if (domain[0]) d->SearchDomain.push_back(domain);
  auto* a = soap_new_tt__IPAddress(soap);
  a->Type = tt__IPType__IPv4;
  // The server goes into the list that matches its source: under DHCP it is what NU_GetDNS
  // reports, otherwise the stored net_dns.
  if (d->FromDHCP) {
    char t[64] = "";
    NU_GetDNS(t, sizeof(t));
    a->IPv4Address = str(soap, t);
    d->DNSFromDHCP.push_back(a);
  } else {
    a->IPv4Address = str(soap, dotted(n.net_dns));
    d->DNSManual.push_back(a);
  }
  rsp.DNSInformation = d;
  return SOAP_OK;
}

int __tds__SetDNS(struct soap* soap, _tds__SetDNS* req, _tds__SetDNSResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  // Only the first search domain is kept, cut to 127 characters. With none in the request the
  // stored domain is cleared.
  std::string domain = req->SearchDomain.empty() ? "" : req->SearchDomain[0].substr(0, 127);
  bool have_server = false;
  uint32_t server = 0;
  // Under DHCP any manual servers are ignored without being checked. When no server is taken over,
  // have_server stays false and net_dns keeps its old value.
  if (!req->FromDHCP && !req->DNSManual.empty()) {
    const tt__IPAddress* a = req->DNSManual[0];
    if (!a) return SOAP_NULL;
    // The setting holds one 32-bit address, so an IPv6 server cannot be stored and gets its own
    // fault.
    if (a->Type == tt__IPType__IPv6) return invalid_ipv6(soap);
    if (!a->IPv4Address) return SOAP_NULL;
    if (!ipv4(*a->IPv4Address, &server)) return invalid_ipv4(soap);
    have_server = true;
  }
  std::lock_guard<std::mutex> lock(g_settingsLock);
  NetworkSetting& n = g_currset.network;
  n.dns_dhcp = req->FromDHCP ? 1 : 0;
  // Cleared first so that a shorter domain leaves no tail of the old one behind.
  std::memset(n.dns_domain, 0, sizeof(n.dns_domain));
  std::memcpy(n.dns_domain, domain.data(), domain.size());
  if (have_server) n.net_dns = server;
  send(WSDEVD_CHG_NET_DNS);
  return SOAP_OK;
}

int __tds__GetNTP(struct soap* soap, _tds__GetNTP*, _tds__GetNTPResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  auto* info = soap_new_tt__NTPInformation(soap);
  info->FromDHCP = g_ntpFromDhcp != 0;
  TimeRecord tr{};
  get_time_handler(&tr);
  auto* h = soap_new_tt__NetworkHost(soap);
  if (g_ntpFromDhcp) {
    h->Type = tt__NetworkHostType__DNS;
    h->DNSname = str(soap, kDhcpNtpHost);
    // The host is attached to a list only in these two branches. With neither DHCP nor mode 2 the
    // reply names no server.
    info->NTPFromDHCP.push_back(h);
  } else if (tr.tsyncmode == 2) {
    char server[129];
    std::snprintf(server, sizeof(server), "%.128s", tr.ntp_server);
    uint32_t a;
    unsigned x[4];
    if (std::sscanf(server, "%u.%u.%u.%u", &x[0], &x[1], &x[2], &x[3]) == 4 && ipv4(server, &a)) {
      h->Type = tt__NetworkHostType__IPv4;
      h->IPv4Address = str(soap, server);
    } else {
      h->Type = tt__NetworkHostType__DNS;
      h->DNSname = str(soap, server);
    }
    info->NTPManual.push_back(h);
  }
  rsp.NTPInformation = info;
  return SOAP_OK;
}

int __tds__SetNTP(struct soap* soap, _tds__SetNTP* req, _tds__SetNTPResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req) return SOAP_NULL;
  if (req->FromDHCP) {
    g_ntpFromDhcp = 1;
    return SOAP_OK;
  }
  g_ntpFromDhcp = 0;
  // No manual server means nothing further to store: the time record keeps its old server and
  // mode.
  if (req->NTPManual.empty()) return SOAP_OK;
  const tt__NetworkHost* h = req->NTPManual[0];
  if (!h) return SOAP_NULL;
  std::string server;
  uint32_t a;
  if (h->Type == tt__NetworkHostType__IPv6) return invalid_ipv6(soap);
  if (h->Type == tt__NetworkHostType__DNS) {
    if (!h->DNSname) return SOAP_NULL;
    // Character set and length are both tested, since name_ok does not limit the size that is
    // later copied into the time record.
    if (!name_ok(*h->DNSname) || h->DNSname->size() > 127)
      return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidDnsName", "Invalid DnsName",
                            "The suggested Dns Name is invalid.");
    server = *h->DNSname;
  } else {
    if (!h->IPv4Address) return SOAP_NULL;
    if (!ipv4(*h->IPv4Address, &a)) return invalid_ipv4(soap);
    server = *h->IPv4Address;
  }
  TimeRecord tr{};
  // The record is read first so that the fields not set here survive the write back. Mode 2 is the
  // one in which GetNTP reports the stored server.
  get_time_handler(&tr);
  tr.tsyncmode = 2;
  std::memset(tr.ntp_server, 0, sizeof(tr.ntp_server));
  std::memcpy(tr.ntp_server, server.data(), server.size());
  set_time_handler(tr);
  // The time client reads the server from the stored settings; nothing of the
  // request enters its command line.
  host_system("/usr/bin/timeclient");
  return SOAP_OK;
}

int __tds__GetDynamicDNS(struct soap* soap, _tds__GetDynamicDNS*, _tds__GetDynamicDNSResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  DdnsRecord d{};
  commLib_DDNSGetParam(&d);
  auto* info = soap_new_tt__DynamicDNSInformation(soap);
  info->Type = d.net_ddns ? tt__DynamicDNSType__ClientUpdates : tt__DynamicDNSType__NoUpdate;
  // Reads at most 64 characters of the stored host, whether or not it is terminated.
  char host[65];
  std::snprintf(host, sizeof(host), "%.64s", d.ddns_host);
  info->Name = str(soap, host);
  info->TTL = str(soap, "PT1S");
  rsp.DynamicDNSInformation = info;
  return SOAP_OK;
}

int __tds__SetDynamicDNS(struct soap* soap, _tds__SetDynamicDNS* req, _tds__SetDynamicDNSResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req || !req->Name) return SOAP_NULL;
  DdnsRecord d{};
  // Loads the current record so that fields this request does not carry are written back
  // unchanged.
  commLib_DDNSGetParam(&d);
  // Any type other than NoUpdate switches updates on. GetDynamicDNS reports them all as
  // ClientUpdates, since only one on/off value is stored.
  d.net_ddns = req->Type != tt__DynamicDNSType__NoUpdate ? 1 : 0;
  std::memset(d.ddns_host, 0, sizeof(d.ddns_host));
  // A longer name is cut to one byte less than the field, so the zero from the memset stays as
  // terminator.
  std::memcpy(d.ddns_host, req->Name->data(), std::min<size_t>(req->Name->size(), sizeof(d.ddns_host) - 1));
  commLib_DDNSSetParam(d, g_onvif.shm->network);
  return SOAP_OK;
}

int __tds__GetHostname(struct soap* soap, _tds__GetHostname*, _tds__GetHostnameResponse& rsp) {
  if (int r = gsAPI_Access(soap, ACCESS_GUEST)) return r;
  char name[129];
  std::snprintf(name, sizeof(name), "%.128s", g_onvif.shm->network.net_hostname);
  std::string out;
  // Parentheses are dropped from the reported name only; a stored "cam(1)" reads as "cam1" and is
  // not changed. SetHostname cannot store them, because name_ok refuses both characters.
  for (const char* p = name; *p; ++p)
    if (*p != '(' && *p != ')') out += *p;
  rsp.HostnameInformation = soap_new_tt__HostnameInformation(soap);
  rsp.HostnameInformation->FromDHCP = false;
  rsp.HostnameInformation->Name = str(soap, out);
  return SOAP_OK;
}

int __tds__SetHostname(struct soap* soap, _tds__SetHostname* req, _tds__SetHostnameResponse&) {
  if (int r = gsAPI_Access(soap, ACCESS_ADMIN)) return r;
  if (!req || !req->Name) return SOAP_NULL;
  // The size limit protects the copy below, and checking before the lock means a refused name
  // never reaches g_currset.
  if (req->Name->size() > 127 || !name_ok(*req->Name))
    return gsAPI_SetFault(soap, "ter:InvalidArgVal", "ter:InvalidHostname", "Invalid Hostname",
                          "The requested hostname cannot be accepted by the NVT.");
  std::lock_guard<std::mutex> lock(g_settingsLock);
  std::memset(g_currset.network.net_hostname, 0, sizeof(g_currset.network.net_hostname));
  std::memcpy(g_currset.network.net_hostname, req->Name->data(), req->Name->size());
  // Sends the whole network section under the host name id, but only if the name or another field
  // differs from the shared image.
  send(WSDEVD_CHG_NET_HOSTNAME);
  return SOAP_OK;
}
