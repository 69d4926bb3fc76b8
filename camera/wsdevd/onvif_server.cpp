// SOAP server thread: the gSOAP runtime bound to 127.0.0.1, one detached
// thread per request (at most kMaxThreads at once), 10-s I/O time-outs, size
// and nesting bounds on every request.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "DeviceBinding.nsmap"
#include "camlog.h"
#include "kandor.h"
#include "onvif_event.h"
#include "wsdevd.h"

namespace {

constexpr int kMaxThreads = 32;
constexpr int kIoSeconds = 10;
std::atomic<int> g_requests{0};
struct soap* g_listen = nullptr;

// The generated table and the prefixes replies name only in texts: "ter" in
// fault subcodes, "dn" in discovery types, the service namespaces of GetServices.
Namespace* namespace_table() {
  static Namespace table[64];
  static std::once_flag once;
  static const Namespace kExtra[] = {{"ter", "http://www.onvif.org/ver10/error", nullptr, nullptr},
                                     {"dn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
                                     {"tev", "http://www.onvif.org/ver10/events/wsdl", nullptr, nullptr},
                                     {"timg", "http://www.onvif.org/ver20/imaging/wsdl", nullptr, nullptr},
                                     {"trt", "http://www.onvif.org/ver10/media/wsdl", nullptr, nullptr},
                                     {"tptz", "http://www.onvif.org/ver20/ptz/wsdl", nullptr, nullptr}};
  std::call_once(once, [] {
    size_t n = 0;
    for (const Namespace* p = namespaces; p->id && n < 56; ++p) table[n++] = *p;
    for (const Namespace& e : kExtra) {
      bool have = false;
      for (size_t i = 0; i < n; ++i) have |= std::strcmp(table[i].id, e.id) == 0;
      if (!have) table[n++] = e;
    }
    table[n] = {nullptr, nullptr, nullptr, nullptr};
  });
  return table;
}

void* request_thread(void* arg) {
  auto* soap = static_cast<struct soap*>(arg);
  soap_serve(soap);
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  g_requests.fetch_sub(1);
  return nullptr;
}

}  // namespace

int onvifServer_Bind(int port) {
  g_listen = soap_new1(SOAP_C_UTFSTRING);
  soap_set_namespaces(g_listen, namespace_table());
  g_listen->bind_flags = SO_REUSEADDR;
  g_listen->recv_timeout = kIoSeconds;
  g_listen->send_timeout = kIoSeconds;
  g_listen->accept_timeout = 1;
  g_listen->recv_maxlength = 65536;
  g_listen->maxlevel = 32;
  g_listen->maxoccurs = 1024;
  onvifEvent_InstallCapture(g_listen);  // the event service scans the request text
  const SOAP_SOCKET fd = soap_bind(g_listen, "127.0.0.1", port, 100);
  if (!soap_valid_socket(fd)) {
    CAM_ERR("ONVIF", "onvifServer", "soap_bind failed (server_fd : %d)", static_cast<int>(fd));
    soap_print_fault(g_listen, stderr);
    return -1;
  }
  return 0;
}

void* onvifServer_Thread(void*) {
  pidfile_create("/var/run/wsdevd.pid");
  if (!g_listen) return nullptr;
  for (;;) {
    const SOAP_SOCKET s = soap_accept(g_listen);
    if (!soap_valid_socket(s)) continue;  // the accept time-out, or an error: go on
    struct soap* copy = soap_copy(g_listen);
    if (!copy) {
      soap_force_closesock(g_listen);
      continue;
    }
    g_listen->socket = SOAP_INVALID_SOCKET;  // the copy owns the connection
    if (g_requests.fetch_add(1) >= kMaxThreads) {
      g_requests.fetch_sub(1);
      soap_force_closesock(copy);
      soap_free(copy);
      continue;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    if (pthread_create(&t, &attr, request_thread, copy) != 0) {
      g_requests.fetch_sub(1);
      soap_force_closesock(copy);
      soap_free(copy);
    }
    pthread_attr_destroy(&attr);
  }
  return nullptr;
}
