// Network and Ddns pages. Network writes NetworkSetting and the network
// name of HeadSetting in g_currset (notice 531, group 93); Ddns hands its
// record to the platform's DDNS client (no notice).
//
// Network never refuses a SET, but a value it cannot take (an address that
// inet_aton refuses, a port outside 1-65535, a text over its field) keeps
// the stored value and is logged: storing an all-ones address would report
// success and could cut the camera off. The broadcast address is the
// address with every host bit of the mask set, computed after the walk.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "camlog.h"
#include "kandor.h"
#include "kandor_admin.h"
#include "pages/admin_util.h"
#include "pages/pages.h"
#include "sarvo.h"
#include "web.h"

// __VA_OPT__ drops the comma when a message has no arguments, so a call with plain text still
// expands to valid code.
#define NET_ERR(fmt, ...) CAM_ERR("WEB", "webCGInet", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr const char* kDnsFromDhcpFile = "/mnt/user/conf.d/DNS_FromDHCP";
// The DDNS providers "ddns_server" accepts (a setting of the daemon).
constexpr const char* kDdnsServerChoices[2] = {"ddns.example.com", "dyndns.example.net"};

// Returns a reference into g_currset, so a setter's write lands in the shared settings at once and
// there is no later commit step.
NetworkSetting& net() { return g_currset.network; }
// Set by the address and mask setters so that SetCGINetwork recomputes the broadcast address once,
// after both values are in place. A refused value sets it too; the result then comes from the
// stored pair.
bool g_addressTouched = false;

// inet_aton fills s_addr in network byte order and the field takes it unswapped, which is the
// order dotted expects when it prints the value. Parsing goes to a local first, so a refused text
// leaves the field untouched.
void set_address(uint32_t* field, const char* v, const char* key) {
  in_addr a{};
  if (!v || inet_aton(v, &a) == 0) {
    NET_ERR("%s: not an address, the stored one is kept\n", key);
    return;
  }
  *field = a.s_addr;
}

void set_port(uint32_t* field, const char* v, const char* key) {
  long n;
  if (!admin::int_in(v, 1, 65535, &n)) {
    NET_ERR("%s: port outside 1-65535, the stored one is kept\n", key);
    return;
  }
  *field = static_cast<uint32_t>(n);
}

template <size_t N>
void set_field_text(char (&field)[N], const char* v, const char* key) {
  // The tests run in this order so that has_control and set_text are not called with null. The
  // size is deduced from the array, so a caller must pass the field itself and not a pointer to
  // it.
  if (!v || admin::has_control(v) || !admin::set_text(field, v))
    NET_ERR("%s: text refused, the stored one is kept\n", key);
}

int SetNetworkDHCP(const char* v) {
  // Only the first character counts: "1" and "10" both switch it on, while null, empty or other
  // text switches it off.
  net().net_dhcp = v && v[0] == '1' ? 1 : 0;
  return 0;
}
int SetNetworkIP(const char* v) {
  set_address(&net().net_ip, v, "net_ip");
  g_addressTouched = true;
  return 0;
}
int SetNetworkMask(const char* v) {
  set_address(&net().net_mask, v, "net_mask");
  g_addressTouched = true;
  return 0;
}
int SetNetworkGate(const char* v) {
  set_address(&net().net_gateway, v, "net_gateway");
  return 0;
}
int SetNetworkDNSFmDHCP(const char* v) {
  const std::string path = host_path(kDnsFromDhcpFile);
  host_make_parent_dirs(path);
  // Opening with "w" empties the file before the value is looked at, so text starting with neither
  // 0 nor 1 leaves an empty file and turns the setting off. When the file cannot be opened, the
  // stored setting is not changed.
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return 0;
  if (v && v[0] == '0') {
    std::fputs("0", f);
    net().dns_dhcp = 0;
  } else if (v && v[0] == '1') {
    std::fputs("1", f);
    net().dns_dhcp = 1;
  } else {
    net().dns_dhcp = 0;
  }
  std::fclose(f);
  return 0;
}
int SetNetworkDomain(const char* v) {
  set_field_text(net().dns_domain, v, "dns_domain");
  return 0;
}
int SetNetworkDNS1(const char* v) {
  set_address(&net().net_dns, v, "net_dns");
  return 0;
}
int SetNetworkDNS2(const char* v) {
  set_address(&net().net_dns2, v, "net_dns2");
  return 0;
}
int SetNetworkHostName(const char* v) {
  set_field_text(net().net_hostname, v, "net_hostname");
  return 0;
}
int SetNetworkHostFmDHCP(const char* v) {
  net().Name_FromDHCP = v && v[0] == '1' ? 1 : 0;
  return 0;
}
int SetNetworkName(const char* v) {
  set_field_text(g_currset.head.net_name, v, "net_name");
  return 0;
}
int SetNetworkHttpPort(const char* v) {
  set_port(&net().http_port, v, "http_port");
  return 0;
}
int SetNetworkHttpsPort(const char* v) {
  set_port(&net().https_port, v, "https_port");
  return 0;
}
int SetNetworkRtspPort(const char* v) {
  set_port(&net().rtsp_port, v, "rtsp_port");
  return 0;
}
int SetNetworkLimit(const char* v) {
  const int n = std::atoi(v ? v : "0");
  // Values from 1 to 500 are raised to 500 and 0 stays 0: 20 is stored as 500, 800 as 800.
  net().net_limit = n >= 1 && n <= 500 ? 500u : static_cast<uint32_t>(n);
  return 0;
}
int SetNetworkIPv6(const char* v) {
  net().net_ipv6 = static_cast<uint32_t>(std::atoi(v ? v : "0"));
  return 0;
}

// ---- Ddns ----
DdnsRecord g_ddns;
// Outlives the SET so that the next SendCGIDdns can report it. That GET puts it back to 200, so a
// refusal is reported once.
int g_ddnsResult = 200;

int ddns_refuse() {
  g_ddnsResult = 400;
  return -1;
}
int SetDdnsEn(const char* v) {
  long n;
  if (!admin::int_in(v, 0, 1, &n)) return ddns_refuse();
  g_ddns.net_ddns = static_cast<uint32_t>(n);
  return 0;
}
int SetDdnsServer(const char* v) {
  for (const char* choice : kDdnsServerChoices)
    if (v && std::strcmp(v, choice) == 0) return admin::set_text(g_ddns.ddns_server, v) ? 0 : ddns_refuse();
  return ddns_refuse();
}
int ddns_text(char (&field)[64], const char* v) {
  if (!v || admin::has_control(v) || !admin::set_text(field, v)) return ddns_refuse();
  return 0;
}
int SetDdnsUsrName(const char* v) { return ddns_text(g_ddns.ddns_user, v); }
int SetDdnsPassWd(const char* v) {
  // When cgi_SecretKept accepts the text, nothing is written here and the password that SetCGIDdns
  // loaded beforehand goes back unchanged.
  if (cgi_SecretKept(v)) return 0;
  return ddns_text(g_ddns.ddns_pwd, v);
}
int SetDdnsHost(const char* v) { return ddns_text(g_ddns.ddns_host, v); }
int SetDdnsMaxInterval(const char* v) {
  long n;
  if (!admin::parse_int(v, &n)) return ddns_refuse();
  // Only these five values pass, with no rounding to the nearest: 3600 is stored, 3000 is refused.
  for (long ok : {600L, 1800L, 3600L, 21600L, 86400L})
    if (n == ok) {
      g_ddns.ddns_interval = static_cast<uint32_t>(n);
      return 0;
    }
  return ddns_refuse();
}
int SetDdnsLocal(const char* v) {
  long n;
  if (!admin::int_in(v, 0, 1, &n)) return ddns_refuse();
  g_ddns.ddns_local = static_cast<uint32_t>(n);
  return 0;
}

// Returns a string by value because the text buffer is local. Callers use c_str() inside the same
// cgi_ReplyAdd call, where the temporary still lives.
std::string dotted(uint32_t network_order) {
  in_addr a{};
  a.s_addr = network_order;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

}  // namespace

// SetCGINetwork ORs the masks of the matched rows into its return value; net_limit carries 0, so a
// request with that key alone returns 0.
extern const CgiParamEntry g_networkParams[16] = {
    {"net_dhcp", SetNetworkDHCP, 0x2000001, 0},
    {"net_ip", SetNetworkIP, 0x2000001, 0},
    {"net_mask", SetNetworkMask, 0x2000001, 0},
    {"net_gateway", SetNetworkGate, 0x2000001, 0},
    {"dns_dhcp", SetNetworkDNSFmDHCP, 0x2000001, 0},
    {"dns_domain", SetNetworkDomain, 0x2000002, 0},
    {"net_dns", SetNetworkDNS1, 0x2000002, 0},
    {"net_dns2", SetNetworkDNS2, 0x2000002, 0},
    {"net_hostname", SetNetworkHostName, 0x2000002, 0},
    {"Name_FromDHCP", SetNetworkHostFmDHCP, 0x2000001, 0},
    {"net_name", SetNetworkName, 0x2000001, 0},
    {"http_port", SetNetworkHttpPort, 0x2000004, 0},
    {"https_port", SetNetworkHttpsPort, 0x2000004, 0},
    {"rtsp_port", SetNetworkRtspPort, 0x2000800, 0},
    {"net_limit", SetNetworkLimit, 0, 0},
    {"net_ipv6", SetNetworkIPv6, 0x2000001, 0},
};
extern const CgiParamEntry g_ddnsParams[7] = {
    {"net_ddns", SetDdnsEn, 0x200001, 0},       {"ddns_server", SetDdnsServer, 0x200002, 0},
    {"ddns_user", SetDdnsUsrName, 0x200004, 0}, {"ddns_pwd", SetDdnsPassWd, 0x200008, 0},
    {"ddns_host", SetDdnsHost, 0x200010, 0},    {"ddns_interval", SetDdnsMaxInterval, 0x200020, 0},
    {"ddns_local", SetDdnsLocal, 0x200040, 0},
};

int SetCGINetwork(char** params, int) {
  g_addressTouched = false;
  int mask = 0;
  for (int i = 0; params && params[i]; ++i)
    for (const CgiParamEntry& row : g_networkParams) {
      const char* v = cgi_ExactValue(params[i], row.key);
      if (!v) continue;
      // The setter's return value is dropped and the row's mask is added even when the value was
      // refused, so the result tells which keys were sent, not which values changed.
      row.setter(v);
      mask |= static_cast<int>(row.apply_mask);
      break;
    }
  // Needs no byte swapping, since both operands are in the same order. Address byte 10 with mask
  // byte 240 gives 10 | 15 = 15, and with mask byte 0 it gives 255. Doing it after the loop lets
  // net_ip and net_mask arrive in either order, or alone.
  if (g_addressTouched) net().net_broadcast = net().net_ip | ~net().net_mask;
  return mask;
}

int SendCGINetwork(int fd) {
  const NetworkSetting& n = g_currset.network;
  NetworkSetting loaded;
  // Address, mask and gateway are answered from this freshly loaded configuration and the two web
  // ports from the web server record, while the remaining settings come from g_currset.
  cmLib_LoadNetworkConfig(&loaded);
  WebServerRecord web{};
  commLib_WebServerInfo(KANDOR_WEBCONNECT_FILE, 0, &web);
  char v6[64] = "";
  if (n.net_ipv6 == 1) NU_GetIPv6Addr("eth0", v6, sizeof(v6));
  CgiReply r;
  cgi_ReplyInit(&r, "Network");
  cgi_ReplyAdd(&r, "net_dhcp=%d", static_cast<int>(n.net_dhcp));
  cgi_ReplyAdd(&r, "&net_ip=%s", dotted(loaded.net_ip).c_str());
  cgi_ReplyAdd(&r, "&net_mask=%s", dotted(loaded.net_mask).c_str());
  cgi_ReplyAdd(&r, "&net_gateway=%s", dotted(loaded.net_gateway).c_str());
  cgi_ReplyAdd(&r, "&dns_dhcp=%d", static_cast<int>(n.dns_dhcp));
  cgi_ReplyAdd(&r, "&dns_domain=%.*s", ADMIN_TEXT(n.dns_domain));
  cgi_ReplyAdd(&r, "&net_ipv6=%d", static_cast<int>(n.net_ipv6));
  cgi_ReplyAdd(&r, "&net_ipv6addr=%s", n.net_ipv6 == 1 ? v6 : "");
  cgi_ReplyAdd(&r, "&net_dns=%s", dotted(n.net_dns).c_str());
  cgi_ReplyAdd(&r, "&net_dns2=%s", dotted(n.net_dns2).c_str());
  cgi_ReplyAdd(&r, "&net_hostname=%.*s", ADMIN_TEXT(n.net_hostname));
  cgi_ReplyAdd(&r, "&Name_FromDHCP=%d", static_cast<int>(n.Name_FromDHCP));
  cgi_ReplyAdd(&r, "&net_name=%.*s", ADMIN_TEXT(g_currset.head.net_name));
  cgi_ReplyAdd(&r, "&http_port=%d", static_cast<int>(web.http_port));
  cgi_ReplyAdd(&r, "&https_port=%d", static_cast<int>(web.https_port));
  cgi_ReplyAdd(&r, "&rtsp_port=%d", static_cast<int>(n.rtsp_port));
  cgi_ReplyAdd(&r, "&net_limit=%d", static_cast<int>(n.net_limit));
  return cgi_ReplySend(fd, &r);
}

int SetCGIDdns(char** params, int) {
  // The whole record is written back below, so it is loaded first to let keys missing from the
  // request keep their values.
  commLib_DDNSGetParam(&g_ddns);
  g_ddnsResult = 200;
  const int mask = cgi_WalkExact(CgiParamTable{"Ddns", g_ddnsParams, 7}, params);
  if (mask < 0) {
    // The record contains a password, so the global copy is cleared on both ways out.
    std::memset(&g_ddns, 0, sizeof(g_ddns));
    return -1;
  }
  commLib_DDNSSetParam(g_ddns, g_currset.network);
  // Takes net_ddns from the global record, so the clearing has to wait until after this call.
  commLib_DDNSExecute(g_ddns.net_ddns);
  std::memset(&g_ddns, 0, sizeof(g_ddns));
  return mask;
}

int SendCGIDdns(int fd) {
  DdnsRecord d;
  commLib_DDNSGetParam(&d);
  // cgi_SecretShown receives a bare pointer without a length, so the field is terminated by force
  // in case the stored text fills it.
  d.ddns_pwd[sizeof(d.ddns_pwd) - 1] = '\0';
  CgiReply r;
  cgi_ReplyInit(&r, "Ddns");
  cgi_ReplyAdd(&r, "res=%d", g_ddnsResult);
  cgi_ReplyAdd(&r, "&net_ddns=%d", static_cast<int>(d.net_ddns));
  cgi_ReplyAdd(&r, "&ddns_server=%.*s", ADMIN_TEXT(d.ddns_server));
  cgi_ReplyAdd(&r, "&ddns_user=%.*s", ADMIN_TEXT(d.ddns_user));
  cgi_ReplyAdd(&r, "&ddns_pwd=%s", cgi_SecretShown(d.ddns_pwd));
  cgi_ReplyAdd(&r, "&ddns_host=%.*s", ADMIN_TEXT(d.ddns_host));
  cgi_ReplyAdd(&r, "&ddns_interval=%d", static_cast<int>(d.ddns_interval));
  cgi_ReplyAdd(&r, "&ddns_local=%d", static_cast<int>(d.ddns_local));
  std::memset(&d, 0, sizeof(d));
  g_ddnsResult = 200;
  return cgi_ReplySend(fd, &r);
}
