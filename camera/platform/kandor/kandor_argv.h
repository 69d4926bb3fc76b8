// Outside programs run from an argument vector: no shell between the caller
// and the program, so no text of a request can change what runs.
//
// The host rule is that of host_system(): the command line is appended to
// the command log ("<root>/var/log/commands.log"), arguments whose bit is set
// in secret_args (bit i = argv[i]) written as "********"; the program runs only
// when it is an executable found under a non-empty CAMERA_ROOT (argv[0] is an
// absolute camera path, run as "<root><argv[0]>"). Otherwise nothing runs and
// the result is 0, as if the program had succeeded.
#pragma once
#include <cstdint>

// Runs argv (null-terminated, argv[0] an absolute camera path) with its
// standard output and standard error on out_fd (-1: /dev/null) and standard
// input on /dev/null, and waits for it. Returns its exit status (0-255),
// 128 + the signal that ended it, or -1 when it could not be started.
int run_argv(const char* const argv[], int out_fd, uint32_t secret_args);
