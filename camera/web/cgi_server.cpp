// The CGI server thread: one connection at a time on "/tmp/sckcgi.0", one
// request per connection, the page's handler, and the setting image kept in
// step around every SET.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor.h"
#include "kandor_web.h"
#include "pelmet.h"
#include "web.h"

#define CGI_ERR(fmt, ...) CAM_ERR("WEB", "webCGI", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr const char* kCgiSocket = "/tmp/sckcgi.0";
constexpr int kIdleMs = 50;         // a request ends at end of file or this long without data
constexpr int kRequestMs = 2000;    // and never takes longer than this in all
constexpr int kAcceptPollMs = 100;  // how often the run flag is looked at

int64_t mono_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

const CgiPageEntry* find_page(const char* name) {
  for (const CgiPageEntry& row : g_cgiPageTable)
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

// The bytes of g_currset that differ from `before` go to the shared image;
// everything else there stays as other processes left it.
void write_back_changes(const GlobalSetting& before) {
  const auto* now = reinterpret_cast<const uint8_t*>(&g_currset);
  const auto* old = reinterpret_cast<const uint8_t*>(&before);
  auto* shm = reinterpret_cast<uint8_t*>(g_shmset);
  size_t i = 0;
  while (i < sizeof(GlobalSetting)) {
    if (now[i] == old[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < sizeof(GlobalSetting) && now[j] != old[j]) ++j;
    std::memcpy(shm + i, now + i, j - i);
    i = j;
  }
}

}  // namespace

int webCGI_ReadRequest(int fd, char* buffer) {
  int total = 0;
  const int64_t deadline = mono_ms() + kRequestMs;
  for (;;) {
    const int64_t left = deadline - mono_ms();
    if (left <= 0) break;
    // The first byte may come as late as the whole request's time allows (a
    // busy front end writes a while after it connected); after it, a pause
    // ends the request.
    const int64_t wait = total == 0 || left < kIdleMs ? left : kIdleMs;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(wait));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;  // idle: the request is complete
    // One byte more than a request may hold tells a longer one apart.
    char* at = buffer + total;
    const ssize_t n = read(fd, at, static_cast<size_t>(CGI_REQUEST_MAX + 1 - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      CGI_ERR("error read %s\n", "srvsock");
      return -1;
    }
    if (n == 0) break;
    total += static_cast<int>(n);
    if (total > CGI_REQUEST_MAX) {
      CGI_ERR("request longer than %d bytes refused\n", CGI_REQUEST_MAX);
      return -1;
    }
  }
  buffer[total] = '\0';
  return total;
}

int webCGI_ProcessRequest(char* request, int* result, int fd) {
  static char* params[CGI_PARAM_SLOTS];
  std::memset(params, 0, sizeof(params));
  char* save = nullptr;
  char* method = strtok_r(request, ":", &save);
  char* page_name = method ? strtok_r(nullptr, ":", &save) : nullptr;
  if (!method || !page_name) return -1;
  const CgiPageEntry* page = find_page(page_name);
  if (!page) return -1;
  int count = 0;
  for (char* tok = strtok_r(nullptr, "&", &save); tok && count < CGI_PARAM_SLOTS - 1;
       tok = strtok_r(nullptr, "&", &save))
    params[count++] = tok;  // tokens after the 255th are ignored

  if (std::strncmp(method, "GET", 3) == 0) {
    if (!page->get_handler) return -1;
    std::lock_guard<std::mutex> lock(g_websetLock);
    page->get_handler(fd);
    return 1;
  }
  if (std::strncmp(method, "SET", 3) == 0) {
    if (!page->set_handler) return -1;
    static GlobalSetting before;
    std::lock_guard<std::mutex> lock(g_websetLock);
    std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
    std::memcpy(&before, &g_currset, sizeof(GlobalSetting));
    const int r = page->set_handler(params, fd);
    *result = r;
    if (r < 0) return -1;
    write_back_changes(before);
    return static_cast<int>(page->page_id);
  }
  if (std::strncmp(method, "MAINTENANCE", 11) == 0) {
    if (!page->maint_handler) return -1;
    std::lock_guard<std::mutex> lock(g_websetLock);
    *result = page->maint_handler(params);
    return static_cast<int>(page->page_id);
  }
  return -1;
}

void* webCGI_ServerThread(void* arg) {
  auto* args = static_cast<CgiThreadArgs*>(arg);
  const int queue = args->queue;
  const int ls = cmLib_MakeUDS(kCgiSocket);
  if (ls <= 0) {
    CGI_ERR("socket error: %s", "CGI socket \n");
    CGI_ERR("cannot initialize CGI server \n");
    return nullptr;
  }
  static MsgBox roi_box, ptz_box;
  if (msgOpen(&roi_box, ROI_MSGBOX, ROI_MSGBOX_SIZE) < 0) {
    CGI_ERR("Failed to msgOpen -- 0x%x", ROI_MSGBOX);
    close(ls);
    return nullptr;
  }
  if (msgOpen(&ptz_box, PTZ_MSGBOX, PTZ_MSGBOX_SIZE) < 0) {
    CGI_ERR("Failed to msgOpen -- 0x%X", PTZ_MSGBOX);
    msgClose(&roi_box);
    close(ls);
    return nullptr;
  }
  webCGI_SetBoxes(&roi_box, &ptz_box);
  static char request[CGI_REQUEST_MAX + 1];
  int result = 0;  // the handler value, kept between requests
  while (args->run.load() == 1) {
    pollfd p{ls, POLLIN, 0};
    if (poll(&p, 1, kAcceptPollMs) <= 0) continue;
    sockaddr_storage peer;
    socklen_t peer_len = 112;
    const int fd = accept4(ls, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      CGI_ERR("local sock %s error \n", "accept");
      continue;
    }
    std::memset(request, 0, sizeof(request));
    if (webCGI_ReadRequest(fd, request) > 0) {
      const int page_id = webCGI_ProcessRequest(request, &result, fd);
      if (page_id != -1 && page_id != 1) webCGI_AfterChange(queue, static_cast<uint32_t>(page_id), result);
    }
    close(fd);
  }
  webCGI_SetBoxes(nullptr, nullptr);
  msgClose(&ptz_box);
  msgClose(&roi_box);
  close(ls);
  return nullptr;
}
