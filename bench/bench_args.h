// Argument checks shared by the benchmark programs: every program answers
// -h/--help with its usage, and refuses an option it does not know or a
// number out of its range with the usage and exit status 2, before it
// touches anything.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct BenchUsage {
  const char* program;
  const char* text;  // "DIR [seconds] [slice MiB]\n  explanation ..."

  [[noreturn]] void print(int status) const {
    std::fprintf(status ? stderr : stdout, "usage: %s %s\n", program, text);
    std::exit(status);
  }
  [[noreturn]] void fail(const std::string& why) const {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    print(2);
  }

  // -h/--help prints the usage and ends; any other argument that starts with
  // '-' is an unknown option.
  void reject_options(int argc, char** argv) const {
    for (int i = 1; i < argc; ++i) {
      if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) print(0);
      if (argv[i][0] == '-') fail(std::string("unknown option ") + argv[i]);
    }
  }

  // A whole decimal number within [lo, hi].
  long number(const char* text, const char* what, long lo, long hi) const {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi)
      fail(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
           ", not '" + text + "'");
    return v;
  }
  // A decimal fraction within [lo, hi].
  double fraction(const char* text, const char* what, double lo, double hi) const {
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (errno || end == text || *end || !(v >= lo && v <= hi))
      fail(std::string(what) + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
           ", not '" + text + "'");
    return v;
  }
};
