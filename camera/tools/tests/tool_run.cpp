/*
 * Builds a throwaway directory that stands for the camera's file system and runs a tool inside it
 * as a separate process. A test fills a TempRoot with nodes, links and files, then run_tool()
 * starts the executable with CAMERA_ROOT pointing there and collects its output, exit status and
 * running time. The directory is removed with the TempRoot, so files in it have to be read while
 * that object lives.
 */
#include "tool_run.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempRoot::TempRoot() {
  char tmpl[] = "/tmp/bustools-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) std::abort();
  path_ = made;
}

TempRoot::~TempRoot() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

void TempRoot::write(const std::string& camera_path, const std::string& bytes) const {
  write_file(at(camera_path), bytes);
}

std::string TempRoot::read(const std::string& camera_path) const { return read_file(at(camera_path)); }

bool TempRoot::exists(const std::string& camera_path) const {
  std::error_code ec;
  // Does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(at(camera_path), ec));
}

void TempRoot::link(const std::string& camera_path, const std::string& target) const {
  fs::create_directories(fs::path(at(camera_path)).parent_path());
  fs::create_symlink(target, at(camera_path));
}

ToolResult run_tool(const std::string& exe, const std::string& argv0, const std::vector<std::string>& args,
                    const std::string& root) {
  ToolResult r;
  std::string out_path = root + "/.stdout";
  std::string err_path = root + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, root.c_str());

  std::vector<std::string> env_store;
  // An inherited CAMERA_ROOT is dropped, so the child sees just the one added below.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "CAMERA_ROOT=", 12) != 0) env_store.emplace_back(*e);
  env_store.push_back("CAMERA_ROOT=" + root);
  std::vector<char*> envp;
  // Pointers are taken after the last push_back, as growth of the vector would move the strings.
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store{argv0};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn() returns the error number itself and does not report it through errno.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(rc);
    return r;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.elapsed_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  // A tool killed by a signal gives -1, which no normal exit can produce.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return r;
}

std::string hex_bytes(const std::string& bytes) {
  std::string s;
  char b[4];
  for (unsigned char c : bytes) {
    // Four bytes hold the space, two digits and the terminator.
    std::snprintf(b, sizeof b, "%s%02x", s.empty() ? "" : " ", c);
    s += b;
  }
  return s;
}
