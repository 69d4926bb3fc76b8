// Request authentication, access classes and faults.
//
// The token check: the generated code has parsed wsse:Security; the digest
// Base64(SHA1(nonce + Created + password)) is checked here against the
// camera's user store, with our own clock window (Created at most 300 s ahead
// of and 540 s behind the camera clock) and replay cache of (nonce, Created),
// both taken by value (the nonce's bytes, Created's second).
// An empty stored password never logs in. No secret is logged.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string>

#include "camlog.h"
#include "kandor_host.h"
#include "kandor_users.h"
#include "wsdevd.h"

namespace {

constexpr const char* kDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr int64_t kAheadSeconds = 300, kBehindSeconds = 540;
constexpr size_t kReplayMax = 4096;

struct Seen {
  std::string key;  // decoded nonce + "|" + Created in seconds
  int64_t until;    // camera seconds after which Created is outside the window anyway
};
std::mutex g_replayLock;
std::deque<Seen> g_replay;

// "YYYY-MM-DDTHH:MM:SS[.fff][Z]" as UTC seconds; -1 when it does not read.
int64_t parse_created(const char* text) {
  if (!text) return -1;
  int y, mo, d, h, mi, s, n = 0;
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return -1;
  const char* rest = text + n;
  if (*rest == '.') {
    ++rest;
    while (*rest >= '0' && *rest <= '9') ++rest;
  }
  if (*rest == 'Z') ++rest;
  if (*rest) return -1;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return -1;
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<int64_t>(timegm(&t));
}

bool b64decode(const char* in, std::string* out) {
  size_t n = std::strlen(in);
  if (n == 0 || n % 4 || n > 1024) return false;
  std::string buf(n / 4 * 3 + 1, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()), reinterpret_cast<const unsigned char*>(in),
                            static_cast<int>(n));
  if (len < 0) return false;
  if (in[n - 1] == '=') --len;
  if (in[n - 2] == '=') --len;
  buf.resize(static_cast<size_t>(len));
  *out = buf;
  return true;
}

std::string b64encode(const unsigned char* data, int n) {
  std::string out(static_cast<size_t>((n + 2) / 3 * 4 + 1), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
  out.resize(static_cast<size_t>(len));
  return out;
}

bool equal_ct(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Records the (nonce, Created) pair; false when it was seen or the cache is
// full of pairs still inside the window.
bool remember(const std::string& key, int64_t now, int64_t created) {
  std::lock_guard<std::mutex> lock(g_replayLock);
  while (!g_replay.empty() && g_replay.front().until < now) g_replay.pop_front();
  for (const Seen& s : g_replay)
    if (s.key == key) return false;
  if (g_replay.size() >= kReplayMax) return false;
  Seen s{key, created + kBehindSeconds};
  // Keep the cache ordered by expiry so the purge above stays at the front.
  auto at =
      std::upper_bound(g_replay.begin(), g_replay.end(), s.until, [](int64_t u, const Seen& e) { return u < e.until; });
  g_replay.insert(at, s);
  return true;
}

int user_level(const char* name) {
  UserList list{};
  if (commLib_UserGetList(&list) < 0) return -1;
  for (int i = 0; i < list.count && i < USER_MAX; ++i)
    if (std::strncmp(list.entry[i].name, name, sizeof(list.entry[i].name)) == 0)
      return static_cast<int>(list.entry[i].level);
  return -1;
}

}  // namespace

int gsAPI_CheckUsernameToken(struct soap* soap) {
  if (!soap->header || !soap->header->wsse__Security || !soap->header->wsse__Security->UsernameToken) return -1;
  const _wsse__UsernameToken* t = soap->header->wsse__Security->UsernameToken;
  if (!t->Username || !*t->Username || !t->Password || !t->Password->__item) return -1;
  char stored[256];
  if (commLib_UserGetPassword(t->Username, stored, sizeof(stored)) < 0 || !stored[0]) return -1;
  const std::string password = stored;
  OPENSSL_cleanse(stored, sizeof(stored));
  const char* type = t->Password->Type;
  if (type && std::strcmp(type, kDigestType) == 0) {
    if (!t->Nonce || !t->Nonce->__item || !t->wsu__Created) return -1;
    const int64_t created = parse_created(t->wsu__Created);
    const int64_t now = host_now_us() / 1000000;
    if (created < 0 || created > now + kAheadSeconds || created < now - kBehindSeconds) return -1;
    std::string nonce;
    if (!b64decode(t->Nonce->__item, &nonce)) return -1;
    std::string input = nonce + t->wsu__Created + password;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (!EVP_Digest(input.data(), input.size(), md, &mdlen, EVP_sha1(), nullptr)) return -1;
    OPENSSL_cleanse(input.data(), input.size());
    if (!equal_ct(b64encode(md, static_cast<int>(mdlen)), t->Password->__item)) return -1;
    // The pair by what it means, not how it is spelled: Base64 has several
    // spellings of one nonce (the last character's spare bits) and Created
    // several of one instant; a replay must not pass by respelling either.
    if (!remember(nonce + "|" + std::to_string(created), now, created)) return -1;
  } else {
    // PasswordText (the profile's default type): compared as is.
    if (type && !std::strstr(type, "#PasswordText")) return -1;
    if (!equal_ct(password, t->Password->__item)) return -1;
  }
  return user_level(t->Username);
}

int gsAPI_Access(struct soap* soap, OnvifAccess need) {
  if (need == ACCESS_ANYONE) return 0;
  const int level = gsAPI_CheckUsernameToken(soap);
  if (level >= static_cast<int>(need)) return 0;
  return gsAPI_SetFault(soap, "ter:NotAuthorized", "ter:NotAuthorized", "NotAuthorized",
                        "name or password is not valid.");
}

int gsAPI_SetFault(struct soap* soap, const char* code, const char* subcode, const char* reason, const char* detail) {
  soap_sender_fault_subcode(soap, code, reason, detail && *detail ? detail : nullptr);
  soap_fault(soap);
  if (soap->fault && soap->fault->SOAP_ENV__Code) {
    SOAP_ENV__Code* first = soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode;
    if (first && subcode && *subcode) {
      auto* second = static_cast<SOAP_ENV__Code*>(soap_malloc(soap, sizeof(SOAP_ENV__Code)));
      if (second) {
        soap_default_SOAP_ENV__Code(soap, second);
        second->SOAP_ENV__Value = soap_strdup(soap, subcode);
        first->SOAP_ENV__Subcode = second;
      }
    }
  }
  CAM_ERR("ONVIF", "onvifGSOAP_API", "SOAP FAULT [%s] \n", reason ? reason : "");
  return SOAP_FAULT;
}

void gsAPI_SetFaultCode(struct soap* soap, const char* code) {
  soap_fault(soap);
  if (soap->fault && soap->fault->SOAP_ENV__Code)
    soap->fault->SOAP_ENV__Code->SOAP_ENV__Value = soap_strdup(soap, code);
}

int gsAPI_NotSupported(struct soap* soap) {
  gsAPI_SetFault(soap, "ter:ActionNotSupported", "ter:NotSupported", "Optional Action Not Implemented", "");
  gsAPI_SetFaultCode(soap, "SOAP-ENV:Receiver");
  return SOAP_FAULT;
}
