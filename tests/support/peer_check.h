// What a test does when something it needs from this machine is missing: a
// peer program (ffmpeg, ffprobe, GStreamer, tshark, xmllint), a network or
// mount namespace, a kernel feature such as IPv6 or loopback multicast.
//
// On a developer's machine the test skips and says why. With CI=true in the
// environment (.ci/run, scripts/test on a CI host) the machine promises every
// peer that scripts/install-deps installs, so a missing one is a failure: a
// CI verdict never passes by leaving a suite out.
//
//   if (!have_program("tshark")) PEER_MISSING("tshark is not installed");
//
// PEER_MISSING returns from the current function, like GTEST_SKIP().
#pragma once
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

inline bool peers_required() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

#define PEER_MISSING(why)                                                           \
  do {                                                                              \
    if (peers_required()) GTEST_FAIL() << "CI=true and a peer is missing: " << why; \
    GTEST_SKIP() << why;                                                            \
  } while (0)
