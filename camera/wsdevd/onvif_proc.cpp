// wsdevd: the device-service daemon.
//
//   wsdevd [--daemon] [--pidfile PATH] [--soap-port N] [--wsd-port N]
//
// Main (MODULE_WSDEVD) maps the shared setting, starts the SOAP server and
// WS-Discovery threads and the tunnel, then answers the system manager:
// 600 readiness, 601 stop (exit 0, no Bye), 633/634 one 635 each to the
// discovery thread. SIGTERM/SIGINT only note themselves; main sends Bye,
// removes the pid files and exits 0. --soap-port (default 8000) and
// --wsd-port (default 3702, 0: no discovery) let tests run side by side.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor.h"
#include "kandor_host.h"
#include "queue_msg.h"
#include "sarvo.h"
#include "web_ids.h"
#include "onvif_media.h"
#include "onvif_event.h"
#include "onvif_ptz.h"
#include "wsdevd.h"
#include "wsdevd_ids.h"

namespace {

char g_pidfile[128] = "/var/run/onvif.pid";
int g_daemon = 0;
volatile sig_atomic_t g_signal = 0;

void on_signal(int signo) { g_signal = signo; }

void log3(const char* text) {
  cam_syslog(3, "%s", text);
  PrintYAFFSDeveloperLog(3, "%s", text);
  CAM_ERR("ONVIF", "onvif_proc", "%s", text);
}

void read_options(int argc, char** argv) {
  static const option kLong[] = {
      {"help", no_argument, nullptr, 'h'},          {"daemon", no_argument, nullptr, 'D'},
      {"pidfile", required_argument, nullptr, 'p'}, {"soap-port", required_argument, nullptr, 1},
      {"wsd-port", required_argument, nullptr, 2},  {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "hd:Dp:Cc:Mm:", kLong, nullptr)) != -1) {
    if (c == 'D')
      g_daemon = 1;
    else if (c == 'p')
      std::snprintf(g_pidfile, sizeof(g_pidfile), "%.127s", optarg);
    else if (c == 1)
      g_onvif.soap_port = std::atoi(optarg);
    else if (c == 2)
      g_onvif.wsd_port = std::atoi(optarg);
  }
}

void remove_pid_files() {
  pidfile_remove(g_pidfile);
  pidfile_remove("/var/run/wsdevd.pid");
  pidfile_remove("/var/run/onvif_wsd.pid");
  pidfile_remove("/var/run/onvif_evt.pid");
}

}  // namespace

int main(int argc, char** argv) {
  DEBUG_Create(argc, argv);
  cam_syslog(6, "QDX_ONVIF - BUILD at %s %s\n", __DATE__, __TIME__);
  PrintYAFFSDeveloperLog(6, "QDX_ONVIF - BUILD at %s %s\n", __DATE__, __TIME__);
  read_options(argc, argv);
  if (g_daemon) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::fprintf(stderr, "fork error: %s", std::strerror(errno));
      return 1;
    }
    if (pid > 0) _exit(0);
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  pidfile_create(g_pidfile);

  g_onvif.sys_queue = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  if (g_onvif.sys_queue < 0) {
    log3("cannot open message queue\n");
    pidfile_remove(g_pidfile);
    return -6;
  }
  RemoveMessage(g_onvif.sys_queue, MODULE_WSDEVD);
  g_onvif.priv_queue = OpenMsgQueue(WSDEVD_PRIVATE_QUEUE_KEY);
  if (g_onvif.priv_queue < 0) {
    log3("cannot open message queue\n");
    pidfile_remove(g_pidfile);
    return -6;
  }
  // Stale notices for the discovery thread go too.
  RemoveMessage(g_onvif.priv_queue, MODULE_WSDEVD + 1);
  RemoveMessage(g_onvif.priv_queue, MODULE_WSDEVD_DISCOVERY);
  host_sleep_us(2000000);
  void* shm = nullptr;
  if (cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &shm) < 0) {
    log3("cannot get shared memory for global setting \n");
    pidfile_remove(g_pidfile);
    std::exit(-1);
  }
  g_onvif.shm = static_cast<GlobalSetting*>(shm);
  {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    std::memcpy(&g_currset, g_onvif.shm, sizeof(GlobalSetting));
  }
  GetModelParam(&g_onvif.model);
  GetModelOption(g_onvif.model.option_block, &g_onvif.option);
  {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    ovAPI_InitMedia();
  }
  if (ONVIF_HasPtz()) ovAPI_PtzBoxOpen();
  ovAPI_PTZ_InitConfiguration();
  ovAPI_IMG_Init();
  if (g_onvif.shm->network.http_port >= 65536) log3("invalid http_port\n");

  onvifServer_Bind(g_onvif.soap_port);  // a port that cannot be bound leaves the daemon without SOAP
  void* (*routines[])(void*) = {onvifServer_Thread, onvifWSD_Thread, onvifEvent_Thread};
  for (auto routine : routines) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const int rc = pthread_create(&t, &attr, routine, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      log3("Fail to init thread \n");
      return -7;
    }
  }
  if (!ONVIFT_Run()) {
    log3("ONVIFT_Run failed \n");
    return -1;
  }

  static QueueMsgPayload payload;
  for (;;) {
    if (const int signo = g_signal) {
      cam_syslog(4, "signal #%d is received. ONVIF module is terminated \n", signo);
      PrintYAFFSDeveloperLog(4, "signal #%d is received. ONVIF module is terminated \n", signo);
      CAM_LOG("ONVIF", "onvif_proc", "signal #%d is received. ONVIF module is terminated \n", signo);
      onvifWSD_SendBye();
      remove_pid_files();
      // The setting stays mapped: the event, discovery and request threads
      // still read it until _exit, which detaches it (detaching first made
      // their next read fault).
      std::fflush(nullptr);
      _exit(0);
    }
    QueueMsgHeader h{};
    if (RecvQDXMessage(g_onvif.sys_queue, MODULE_WSDEVD, &h, &payload) > 0) {
      if (h.id == WSDEVD_MSG_PROBE) {
        SendQDXReady(g_onvif.sys_queue, MODULE_WSDEVD, MODULE_READY);
      } else if (h.id == WSDEVD_MSG_STOP) {
        break;
      } else if (h.id == WSDEVD_MSG_NET_APPLIED || h.id == WSDEVD_MSG_NET_CHANGED) {
        onvifMesg_NotifyWsd(g_onvif.priv_queue, WSDEVD_NOTICE_NETWORK);
      }
    }
    sched_yield();
    host_sleep_us(10000);
  }
  // Mapped until _exit, as above.
  std::fflush(nullptr);
  _exit(0);
}
