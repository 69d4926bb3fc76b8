// Child processes for the live tests: the camera's live path (live_camera)
// and the real RTSP peers (ffmpeg, ffprobe, gst-launch-1.0, tshark).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace livetest {

inline std::string slurp(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string cand = p.substr(i, j - i) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return true;
    i = j + 1;
  }
  return false;
}

// One child process; its standard output and error go to files.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path) {
    start(args, out_path, err_path);
  }
  ~Child() { kill_and_wait(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool start(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path) {
    out_ = out_path;
    err_ = err_path;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }
  int pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || done_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      done_ = true;
      status_ = st;
      return false;
    }
    return true;
  }
  // Exit code within seconds (-1 when still running, 128 + signal when killed).
  int wait(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (running()) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return code();
  }
  int code() const {
    if (!done_) return -1;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
  }
  void signal(int sig) {
    if (running()) ::kill(pid_, sig);
  }
  void kill_and_wait() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (wait(5) < 0) {
      ::kill(pid_, SIGKILL);
      wait(5);
    }
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = 0;
  std::string out_, err_;
};

// Runs a command to its end (bounded); returns its exit code, -1 on time-out.
inline int run(const std::vector<std::string>& args, const std::string& dir, const std::string& tag, double seconds,
               std::string* out = nullptr, std::string* err = nullptr) {
  Child c(args, dir + "/" + tag + ".out", dir + "/" + tag + ".err");
  int rc = c.wait(seconds);
  if (rc < 0) c.kill_and_wait();
  if (out) *out = c.out();
  if (err) *err = c.err();
  return rc;
}

// Makes the elementary streams that do not exist yet in dir (ffmpeg with each
// item's arguments, then the item's name as output), under a lock, so that
// the test processes share one copy.
struct MediaItem {
  const char* name;
  std::vector<std::string> args;
};

inline bool make_media(const std::string& dir, const std::vector<MediaItem>& items) {
  std::filesystem::create_directories(dir);
  int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  bool ok = true;
  for (const MediaItem& it : items) {
    std::string path = dir + "/" + it.name;
    if (std::filesystem::exists(path)) continue;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    args.insert(args.end(), it.args.begin(), it.args.end());
    args.push_back(path + ".tmp");
    if (run(args, dir, std::string("make_") + it.name, 120) != 0)
      ok = false;
    else
      std::filesystem::rename(path + ".tmp", path);
  }
  if (lock >= 0) {
    flock(lock, LOCK_UN);
    close(lock);
  }
  return ok;
}

}  // namespace livetest
