// In-process fixture of the web unit tests: a camera root and IPC key base of
// the test's own, the shared setting image (the default setting), web's two
// queues, and a connection pair standing for the front end.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include "default_setting.h"
#include "kandor.h"
#include "web.h"

struct WebEnv {
  std::string root;
  int sys_queue = -1, priv_queue = -1, shm_id = -1;

  WebEnv() {
    char dir[] = "/tmp/webtest.XXXXXX";
    root = mkdtemp(dir);
    setenv("CAMERA_ROOT", root.c_str(), 1);
    const long base = 0x32000000L + (static_cast<long>(getpid()) % 4096) * 0x1000;
    setenv("CAMERA_IPC_BASE", std::to_string(base).c_str(), 1);
    void* p = nullptr;
    shm_id = cmLib_SharedMemCreate(GLOBAL_SETTING_SHM_KEY, GLOBAL_SETTING_SHM_SIZE, &p);
    std::memset(p, 0, GLOBAL_SETTING_SHM_SIZE);
    g_shmset = static_cast<GlobalSetting*>(p);
    gs_default_image(g_shmset);
    std::memcpy(&g_currset, g_shmset, sizeof(GlobalSetting));
    sys_queue = OpenMsgQueue(SYSTEM_QUEUE_KEY);
    priv_queue = OpenMsgQueue(WEB_PRIVATE_QUEUE_KEY);
  }
  ~WebEnv() {
    msgctl(sys_queue, IPC_RMID, nullptr);
    msgctl(priv_queue, IPC_RMID, nullptr);
    shmdt(g_shmset);
    shmctl(shm_id, IPC_RMID, nullptr);
    g_shmset = nullptr;
    std::string cmd = "rm -rf '" + root + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", root.c_str());
  }
  // Drops whatever waits on both queues.
  void drain() {
    RemoveMessage(sys_queue, 0);
    RemoveMessage(priv_queue, 0);
  }
};

WebEnv& web_env();

// One request as the front end sends it; returns what the server wrote.
struct CgiCall {
  int page_id;  // webCGI_ProcessRequest's result
  int result;   // the handler value
  std::string reply;
};
inline CgiCall cgi_call(const std::string& text, int previous_result = 0) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string buf = text;
  buf.resize(CGI_REQUEST_MAX + 1, '\0');
  buf[text.size() < static_cast<size_t>(CGI_REQUEST_MAX) ? text.size() : CGI_REQUEST_MAX] = '\0';
  CgiCall c{0, previous_result, ""};
  c.page_id = webCGI_ProcessRequest(buf.data(), &c.result, sv[0]);
  close(sv[0]);
  char tmp[4096];
  ssize_t n;
  while ((n = read(sv[1], tmp, sizeof tmp)) > 0) c.reply.append(tmp, static_cast<size_t>(n));
  close(sv[1]);
  return c;
}

// The next message of a type on a queue (kind, length, param, data); false when none.
struct Msg {
  QueueMsgHeader h{};
  QueueMsgPayload* p = new QueueMsgPayload;
  ~Msg() { delete p; }
  std::string data() const { return std::string(reinterpret_cast<const char*>(p->data), h.kind == 2 ? h.length : 0); }
};
inline bool take(int queue, long type, Msg* m) { return RecvQDXMessage(queue, type, &m->h, m->p) > 0; }
