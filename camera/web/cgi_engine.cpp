// The SET walk over a parameter table and the bounded GET reply.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "camlog.h"
#include "web.h"

// Applies the parameters of a SET through a page's table of setters, and builds and sends the text
// reply of a GET. cgi_WalkExact looks up each parameter with cgi_ExactValue and calls the setter
// of the first row that matches. A reply starts with cgi_ReplyInit, grows by cgi_ReplyAdd and
// leaves through cgi_ReplySend; once an item does not fit, the full flag drops all later ones.
const char* cgi_ExactValue(const char* param, const char* key) {
  if (!param || !key) return nullptr;
  const size_t n = std::strlen(key);
  if (std::strncmp(param, key, n) != 0) return nullptr;
  if (param[n] == '=') return param + n + 1;
  if (param[n] == '\0') return param + n;  // no "=": an empty value
  return nullptr;
}

// Returns the apply masks of the matched rows ORed together, or -1 as soon as a setter returns -1;
// setters called before that have already run.
int cgi_WalkExact(const CgiParamTable& table, char** params) {
  int applied = 0;
  for (int i = 0; params && params[i]; ++i) {
    for (int r = 0; r < table.count; ++r) {
      const CgiParamEntry& row = table.rows[r];
      const char* value = cgi_ExactValue(params[i], row.key);
      if (!value) continue;
      if (row.setter(row.no_value ? nullptr : value) == -1) return -1;
      applied |= static_cast<int>(row.apply_mask);
      break;
    }
  }
  return applied;
}

void cgi_ReplyInit(CgiReply* r, const char* page) {
  std::memset(r->text, 0, sizeof(r->text));
  r->length = 0;
  r->full = false;
  r->page = page ? page : "";
}

void cgi_ReplyAdd(CgiReply* r, const char* fmt, ...) {
  if (r->full) return;
  char item[CGI_REPLY_MAX + 1];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(item, sizeof(item), fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the item needed even when it was cut, so an item longer than its
  // buffer also ends here, before memcpy.
  if (n < 0 || r->length + n > CGI_REPLY_MAX) {
    r->full = true;
    CAM_ERR("WEB", "webCGI", "reply of %s ends before an item that does not fit (%d bytes used)\n", r->page, r->length);
    return;
  }
  std::memcpy(r->text + r->length, item, static_cast<size_t>(n));
  r->length += n;
  r->text[r->length] = '\0';
}

int cgi_ReplySend(int fd, const CgiReply* r) {
  int done = 0;
  while (done < r->length) {
    ssize_t n = send(fd, r->text + done, static_cast<size_t>(r->length - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOTSOCK) n = write(fd, r->text + done, static_cast<size_t>(r->length - done));
    if (n <= 0) return done ? done : -1;
    done += static_cast<int>(n);
  }
  return done;
}

const char* cgi_SecretShown(const char* stored) { return stored && stored[0] ? CGI_SECRET_MASK : ""; }

bool cgi_SecretKept(const char* value) { return value && std::strcmp(value, CGI_SECRET_MASK) == 0; }
