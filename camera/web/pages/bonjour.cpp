// BONJOUR and ZEROCONF pages: the service announcement with its friendly
// name, and the zero-configuration link-local address. No parameter tables:
// the SET handlers compare their keys by prefix themselves.
#include <cstdlib>
#include <cstring>

#include "pages/pages.h"
#include "sarvo.h"
#include "web.h"

namespace {

// The value of a prefix key: the text from `skip` characters on, or "" when
// the parameter is shorter (the fixed offset never reads past its end).
const char* value_after(const char* param, size_t skip) { return std::strlen(param) >= skip ? param + skip : ""; }

constexpr char kBonjourEnable[] = "bonjour_enable";                             // value from the 16th character
constexpr char kBonjourName[] = "bonjour_friendly_name";                        // value from the 23rd character
constexpr char kZeroconfEnable[] = "zeroconf_enable";                           // value from the 17th character
constexpr size_t kNameMax = sizeof(BonjourSetting::bonjour_friendly_name) - 1;  // 31

}  // namespace

int SetCGIBonjour(char** params, int fd) {
  BonjourSetting old_set, new_set;
  std::memcpy(&old_set, &g_currset.bonjour, sizeof(old_set));
  std::memcpy(&new_set, &g_currset.bonjour, sizeof(new_set));
  for (int i = 0; params && params[i]; ++i) {
    const char* p = params[i];
    if (std::strncmp(p, kBonjourEnable, sizeof(kBonjourEnable) - 1) == 0)
      new_set.bonjour_enable = static_cast<uint32_t>(std::atoi(value_after(p, sizeof(kBonjourEnable))));
    if (std::strncmp(p, kBonjourName, sizeof(kBonjourName) - 1) == 0) {
      const char* name = value_after(p, sizeof(kBonjourName));
      // A name that does not fit leaves the stored one as it is.
      if (std::strlen(name) <= kNameMax) {
        std::memset(new_set.bonjour_friendly_name, 0, sizeof(new_set.bonjour_friendly_name));
        std::memcpy(new_set.bonjour_friendly_name, name, std::strlen(name));
      }
    }
  }
  int result = 0;
  if (std::memcmp(&old_set, &new_set, sizeof(new_set)) != 0) {
    std::memcpy(&g_currset.bonjour, &new_set, sizeof(new_set));
    result = 1;
  }
  CgiReply r;
  cgi_ReplyInit(&r, "BONJOUR");
  cgi_ReplyAdd(&r, "res=%d", 200);
  cgi_ReplySend(fd, &r);
  return result;
}

int SendCGIBonjour(int fd) {
  const BonjourSetting& b = g_currset.bonjour;
  CgiReply r;
  cgi_ReplyInit(&r, "BONJOUR");
  cgi_ReplyAdd(&r, "res=%d", 200);
  cgi_ReplyAdd(&r, "&bonjour_enable=%d", static_cast<int>(b.bonjour_enable));
  cgi_ReplyAdd(&r, "&bonjour_friendly_name=%.*s", static_cast<int>(gs_text_len(b.bonjour_friendly_name)),
               b.bonjour_friendly_name);
  return cgi_ReplySend(fd, &r);
}

int SetCGIZeroconf(char** params, int) {
  ZeroconfSetting z;
  std::memcpy(&z, &g_currset.zeroconf, sizeof(z));
  for (int i = 0; params && params[i]; ++i)
    if (std::strncmp(params[i], kZeroconfEnable, sizeof(kZeroconfEnable) - 1) == 0)
      z.zeroconf_enable = static_cast<uint32_t>(std::atoi(value_after(params[i], sizeof(kZeroconfEnable))));
  std::memcpy(&g_currset.zeroconf, &z, sizeof(z));
  return 1;
}

int SendCGIZeroconf(int fd) {
  int ip[4] = {0, 0, 0, 0};
  // The refresh stays in the process copy; the next SET reloads it.
  if (NU_GetIP(ip) == 0 && ip[0] == 169 && ip[1] == 254)
    for (int i = 0; i < 4; ++i) g_currset.zeroconf.zeroconf_ip[i] = static_cast<uint32_t>(ip[i]);
  const ZeroconfSetting& z = g_currset.zeroconf;
  CgiReply r;
  cgi_ReplyInit(&r, "ZEROCONF");
  cgi_ReplyAdd(&r, "res=%d", 200);
  cgi_ReplyAdd(&r, "&zeroconf_enable=%d", static_cast<int>(z.zeroconf_enable));
  cgi_ReplyAdd(&r, "&zeroconf_ip=%u.%u.%u.%u", z.zeroconf_ip[0], z.zeroconf_ip[1], z.zeroconf_ip[2], z.zeroconf_ip[3]);
  return cgi_ReplySend(fd, &r);
}
