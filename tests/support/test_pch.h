// Headers nearly every test source includes, parsed once per build tree
// (see camera_tune_test_targets in the top-level CMakeLists.txt): GoogleTest
// and the standard library take most of a test source's compile time.
// Each test source still includes what it uses; this header only makes the
// parse cheaper.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
