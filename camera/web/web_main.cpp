// web: the settings daemon behind the camera's configuration pages.
//
//   web [--daemon] [--pidfile PATH]
//
// Main (MODULE_WEB) maps the shared setting image, starts the CGI server
// thread and then answers the system manager and turns the CGI thread's
// apply notices into setting groups, one message per queue per pass.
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
#include "kandor_web.h"
#include "web.h"

namespace {

char g_pidfile[128] = "/var/run/web.pid";
int g_daemon = 0;
volatile sig_atomic_t g_signal = 0;  // the signal that asks web to end

void web_SignalHandler(int signo) { g_signal = signo; }

void log3(const char* text) {
  cam_syslog(3, "%s", text);
  PrintYAFFSDeveloperLog(3, "%s", text);
  CAM_ERR("WEB", "webMain", "%s", text);
}

void read_options(int argc, char** argv) {
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                 {"daemon", no_argument, nullptr, 'D'},
                                 {"pidfile", required_argument, nullptr, 'p'},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "hd:Dp:Cc:Mm:", kLong, nullptr)) != -1) {
    if (c == 'D') {
      g_daemon = 1;
    } else if (c == 'p') {
      std::snprintf(g_pidfile, sizeof(g_pidfile), "%s", optarg);
    } else if (c == '?' && optopt == 'p') {
      std::fprintf(stderr, "bad \"pidfile\" parameter\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  cam_syslog(6, "QDX_WEB - BUILD at %s %s\n", __DATE__, __TIME__);
  PrintYAFFSDeveloperLog(6, "QDX_WEB - BUILD at %s %s\n", __DATE__, __TIME__);
  read_options(argc, argv);
  if (g_daemon) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::fprintf(stderr, "fork error: %s\n", std::strerror(errno));
      return 1;
    }
    if (pid > 0) _exit(0);
  }
  // The handler first: a signal right after the pid file appears must not
  // end the process with the file left behind.
  struct sigaction sa {};
  sa.sa_handler = web_SignalHandler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  pidfile_create(g_pidfile);
  std::signal(SIGPIPE, SIG_IGN);

  const int sys_queue = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  if (sys_queue >= 0) RemoveMessage(sys_queue, MODULE_WEB);
  const int priv_queue = sys_queue >= 0 ? OpenMsgQueue(WEB_PRIVATE_QUEUE_KEY) : -1;
  if (priv_queue >= 0) RemoveMessage(priv_queue, MODULE_WEB_CGI);
  if (sys_queue < 0 || priv_queue < 0) {
    log3("cannot open message queue\n");
    pidfile_remove(g_pidfile);
    return -6;
  }
  host_sleep_us(1000000);
  void* shm = nullptr;
  if (cmLib_SharedMemOpen(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &shm) < 0) {
    log3("cannot get shared memory for global setting \n");
    pidfile_remove(g_pidfile);
    std::exit(-1);
  }
  g_shmset = static_cast<GlobalSetting*>(shm);
  {
    std::lock_guard<std::mutex> lock(g_websetLock);
    std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
    g_currset.record.recorder_status = 0;
    g_currset.record.recorder_bad_storage = 0;
  }
  static ModelParam model;
  static ModelOption option;
  GetModelParam(&model);
  GetModelOption(model.option_block, &option);
  uint32_t words[4];
  std::memcpy(words, &model, sizeof(words));
  SetModelConfigPHP(words[0], words[1], words[2], words[3]);

  static CgiThreadArgs args;
  args.queue = priv_queue;
  args.routine = webCGI_ServerThread;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, args.routine, &args) != 0) {
    log3("Fail to init thread \n");
    pidfile_remove(g_pidfile);
    return -7;
  }
  args.thread = static_cast<long>(thread);

  static QueueMsgPayload payload;
  for (;;) {
    if (const int signo = g_signal) {
      cam_syslog(4, "signal #%d is received. WEB module is terminated \n", signo);
      PrintYAFFSDeveloperLog(4, "signal #%d is received. WEB module is terminated \n", signo);
      CAM_LOG("WEB", "webMain", "signal #%d is received. WEB module is terminated \n", signo);
      pidfile_remove(g_pidfile);
      args.run.store(0);
      pthread_join(thread, nullptr);  // the thread ends after its current request
      cmLib_SharedMemClose(g_shmset);
      std::exit(0);
    }
    QueueMsgHeader h{};
    if (RecvQDXMessage(sys_queue, MODULE_WEB, &h, &payload) > 0) webMesg_HandleSystem(sys_queue, h, payload);
    if (RecvQDXMessage(priv_queue, MODULE_WEB, &h, &payload) > 0) webMesg_HandleNotice(sys_queue, h, payload);
    sched_yield();
    host_sleep_us(10000);
  }
}
