// The HTTP front-end stand-in as a child process on a port of its own
// choosing (it prints "port N" when it listens), for the end-to-end tests.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "e2e_support.h"

class FrontendChild {
 public:
  // check_exit: the front end must end with status 0 on SIGTERM (so that a
  // sanitizer report in it fails the test).
  explicit FrontendChild(bool check_exit = false) : check_exit_(check_exit) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(p[1], 1);
      close(p[0]);
      execl(FRONTEND_BIN, FRONTEND_BIN, "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[1]);
    FILE* f = fdopen(p[0], "r");
    if (std::fscanf(f, "port %d", &port_) != 1) ADD_FAILURE() << "front end did not start";
    std::fclose(f);
  }
  ~FrontendChild() {
    const int status = test_support::stop(pid_);
    if (check_exit_) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "front end status " << status;
    }
  }
  FrontendChild(const FrontendChild&) = delete;
  FrontendChild& operator=(const FrontendChild&) = delete;
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  bool check_exit_;
  pid_t pid_ = -1;
  int port_ = 0;
};
