/*
 * One WebEnv serves the whole test program: it is built before the first test and deleted after
 * the last.
 */
#include "web_test_env.h"

WebEnv& web_env() {
  static WebEnv* env = new WebEnv;  // lives until the process ends
  return *env;
}

namespace {
struct Cleanup : ::testing::Environment {
  void SetUp() override { web_env(); }
  void TearDown() override { delete &web_env(); }
};
const auto* const g_cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);
}  // namespace
