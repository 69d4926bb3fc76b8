// Argument-vector command runner (see kandor_argv.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kandor_argv.h"
#include "kandor_host.h"

namespace {

// One argument as the log shows it: quoted when it has blanks or quotes.
void append_arg(std::string* line, const char* arg) {
  if (!line->empty()) *line += ' ';
  // An empty argument is quoted too, otherwise it would vanish from the logged line.
  if (*arg && !std::strpbrk(arg, " \t\n'\"\\")) {
    *line += arg;
    return;
  }
  *line += '\'';
  for (const char* c = arg; *c; ++c) {
    // A quote cannot stand inside single quotes, so the text is closed, an escaped quote added and
    // the text reopened. Control characters become "?", which keeps one command on one line.
    if (*c == '\'')
      *line += "'\\''";
    else if (static_cast<unsigned char>(*c) < 0x20)
      *line += '?';
    else
      *line += *c;
  }
  *line += '\'';
}

void record(const char* const argv[], uint32_t secret_args) {
  std::string line;
  // Bit i hides argv[i]: a mask of 4 masks argv[2]. The i < 32 test keeps the shift within the
  // word.
  for (int i = 0; argv[i]; ++i) append_arg(&line, i < 32 && (secret_args >> i & 1u) ? "********" : argv[i]);
  const std::string log = host_command_log();
  host_make_parent_dirs(log);
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

// Logs first, so commands that are not run are recorded as well. Returns 0 when there is no root
// or no such program under it, else the exit status, or 128 plus the signal number (137 for signal
// 9). -1 means a bad argv, or a failed fork or wait.
int run_argv(const char* const argv[], int out_fd, uint32_t secret_args) {
  if (!argv || !argv[0] || argv[0][0] != '/') return -1;
  record(argv, secret_args);
  const std::string root = host_path("");
  if (root.empty()) return 0;
  const std::string program = root + argv[0];
  if (access(program.c_str(), X_OK) != 0) return 0;
  int count = 0;
  while (argv[count]) ++count;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    int out = out_fd >= 0 ? out_fd : null_fd;
    if (null_fd >= 0) dup2(null_fd, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execv(program.c_str(), const_cast<char* const*>(argv));
    // _exit skips the parent's exit handlers and buffered output, which the child inherited as
    // copies.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal only interrupts the wait; the child still has to be collected.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
