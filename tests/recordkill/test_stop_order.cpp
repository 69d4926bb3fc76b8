// At stop the streamer ends the search service before it frees the playback
// table: a get_clients request served in between would lock the freed table.
// The two library calls are seen here on their way to libmediavault.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "mediavault.h"
#include "streamer.h"

namespace {
std::mutex g_lock;
std::vector<std::string> g_calls;

void note(const char* what) {
  std::lock_guard lk(g_lock);
  g_calls.push_back(what);
}

template <class Fn>
Fn real(const char* mangled) {
  Fn f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, mangled));
  if (!f) ADD_FAILURE() << "no " << mangled << " in the library";
  return f;
}
}  // namespace

int SEARCH_Stop() {
  note("SEARCH_Stop");
  static auto f = real<int (*)()>("_Z11SEARCH_Stopv");
  return f ? f() : 0;
}

int PCT_Delete(void* table) {
  note("PCT_Delete");
  static auto f = real<int (*)(void*)>("_Z10PCT_DeletePv");
  return f ? f(table) : 0;
}

TEST(StreamerStop, SearchEndsBeforeThePlaybackTableIsFreed) {
  char root[] = "/tmp/stoporder.XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  setenv("CAMERA_ROOT", root, 1);
  streamer_StopPlaybackServices();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"SEARCH_Stop", "PCT_Delete"}));
  std::string rm = std::string("rm -rf '") + root + "'";
  EXPECT_EQ(system(rm.c_str()), 0);
}
