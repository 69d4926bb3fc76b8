// The model tables' row layout and the frame-rate and window look-ups.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kandor_model_tables.h"

namespace {

// Checks the model tables as built in, the look-ups on them, and their replacement by
// etc/model_tables under the camera root. The tables are globals that follow the root's path: a
// test writes a file under a new root, calls mdlComm_GetResourceTableNum to bring the tables up to
// date, and only then reads the rows. A file with an error anywhere must leave the built-in two
// families, which is also how a test gets back to them.
TEST(KandorModelTables, RowsLayoutAndNames) {
  static_assert(offsetof(ModelResolRow, resol) == 1024);
  static_assert(offsetof(ModelResourceRow, entry) == 1028);
  static_assert(offsetof(ModelResourceEntry, available) == 20);
  ASSERT_EQ(mdlComm_GetResolTableNum(), 2);
  ASSERT_EQ(mdlComm_GetResourceTableNum(), 2);
  EXPECT_NE(std::strstr(MODEL_RESOL_TABLE[0].names, "QDX-1080"), nullptr);
  EXPECT_NE(std::strstr(MODEL_RESOURCE_TABLE[1].names, "QDX-1600"), nullptr);
  // The 1080 capture offers 1920x1080 but not 1600x1200.
  const ModelResourceRow& r = MODEL_RESOURCE_TABLE[0];
  // -1 stands for a class without a row, so a missing row fails both checks below; class 11 has to
  // be listed with a rate of 0.
  int avail12 = -1, avail11 = -1;
  for (const ModelResourceEntry& e : r.entry) {
    if (e.resol == 12) avail12 = e.available;
    if (e.resol == 11) avail11 = e.available;
  }
  EXPECT_GT(avail12, 0);  // the main frame rate
  EXPECT_EQ(avail11, 0);
}

TEST(KandorModelTables, MaxFpsAndZoomLevel) {
  ModelParam m{};
  // Classes 0 and 13, index 4 and a null model give -1. For class 12, index 1 drops from 30 to 15
  // only when scaled is set.
  struct Case {
    const ModelParam* model;
    int r1, index, scaled, fps;
  } const cases[] = {
      {&m, 12, 0, 0, 30}, {&m, 12, 1, 0, 30}, {&m, 12, 1, 1, 15}, {&m, 7, 2, 1, 30},       {&m, 4, 3, 1, 30},
      {&m, 0, 0, 0, -1},  {&m, 13, 1, 0, -1}, {&m, 12, 4, 0, -1}, {nullptr, 12, 0, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mdlComm_GetMaxFPS(c.model, c.r1, c.index, c.scaled), c.fps) << c.r1 << " " << c.index << " " << c.scaled;
  // The level falls in a straight line with the window width: 1920 gives 0, 320 gives 16, and 1120
  // gives (1920 - 1120) * 16 / (1920 - 320) = 8.
  int32_t x = 0, y = 0, w = 1920, h = 1080;
  EXPECT_EQ(getROIArea(&x, &y, &w, &h, 1920, 1080, 640, 480), 0);
  w = 320;
  EXPECT_EQ(getROIArea(&x, &y, &w, &h, 1920, 1080, 640, 480), 16);
  w = 1120;  // half way
  EXPECT_EQ(getROIArea(&x, &y, &w, &h, 1920, 1080, 640, 480), 8);
  EXPECT_EQ(w, 1120) << "the window is not changed";
  // A frame smaller than the 640x480 passed last has no zoom level, and a null pointer gives the
  // same 0.
  EXPECT_EQ(getROIArea(&x, &y, &w, &h, 320, 240, 640, 480), 0);
  EXPECT_EQ(getROIArea(nullptr, &y, &w, &h, 1920, 1080, 640, 480), 0);
}

// The data file under the camera root replaces the built-in rows; one that
// does not read whole leaves them.
class ModelTableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("CAMERA_ROOT");
    // Remembers whether the variable existed at all, because an unset variable and an empty one
    // are restored differently. The value is copied since setenv may invalidate the pointer from
    // getenv.
    had_root_ = old != nullptr;
    if (old) old_root_ = old;
    char dir[] = "/tmp/kandor_model_tables.XXXXXX";
    root_ = mkdtemp(dir);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (had_root_)
      setenv("CAMERA_ROOT", old_root_.c_str(), 1);
    else
      unsetenv("CAMERA_ROOT");
    // Called after the root is restored and before the directory goes, so that the global tables
    // leave this test's rows behind.
    mdlComm_GetResourceTableNum();
    remove_root();
  }
  // Writes the file under a fresh root (the tables follow the root's path).
  void write(const std::string& text) {
    remove_root();
    char dir[] = "/tmp/kandor_model_tables.XXXXXX";
    root_ = mkdtemp(dir);
    mkdir((root_ + "/etc").c_str(), 0755);
    setenv("CAMERA_ROOT", root_.c_str(), 1);
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // look-up reads it.
    std::ofstream(root_ + "/etc/model_tables", std::ios::binary) << text;
  }
  void remove_root() {
    // Goes from the inside out because rmdir takes only empty directories. Calls on paths that do
    // not exist just fail, as when nothing was written yet.
    unlink((root_ + "/etc/model_tables").c_str());
    rmdir((root_ + "/etc").c_str());
    rmdir(root_.c_str());
  }
  std::string root_, old_root_;
  bool had_root_ = false;
};

// A heading lists the model names of a family and sub fills its resol list. A row has eight
// numbers: the class, three sub classes, the main frame rate and three sub rates, so the first row
// is class 12 with subs 7, 7, 5 at 30 and 25, 20, 15.
constexpr const char* kTables =
    "# two families\n"
    "[QDX-1080 QDX-2M]\n"
    "sub 10 9 7\n"
    "row 12 7 7 5 30 25 20 15\n"
    "row 4 4 4 1 25 15 10 5\n"
    "[QDX-1600]\n"
    "row 11 4 4 1 15 15 15 15\n";

TEST_F(ModelTableFile, RowsComeFromTheFile) {
  write(kTables);
  ASSERT_EQ(mdlComm_GetResourceTableNum(), 2);
  EXPECT_STREQ(MODEL_RESOL_TABLE[0].names, "QDX-1080 QDX-2M");
  EXPECT_EQ(MODEL_RESOL_TABLE[0].resol[2], 7);
  const ModelResourceEntry& e = MODEL_RESOURCE_TABLE[0].entry[0];
  EXPECT_EQ(e.resol, 12);
  EXPECT_EQ(e.sub_resol[2], 5);
  EXPECT_EQ(e.available, 30);
  EXPECT_EQ(e.sub_fps[0], 25);
  EXPECT_EQ(MODEL_RESOURCE_TABLE[1].entry[0].resol, 11);
  // Entries beyond the rows of the file have class 0, which marks them as unused.
  EXPECT_EQ(MODEL_RESOURCE_TABLE[1].entry[1].resol, 0);
  ModelParam m{};
  std::snprintf(m.model_name, sizeof(m.model_name), "QDX-1080");
  // Index 0 asks whether the family has a row for the new class: 4 has one, 7 appears only as a
  // sub class.
  EXPECT_EQ(mdlComm_CheckValidResolution(&m, 12, 0, 4), 1);
  EXPECT_EQ(mdlComm_CheckValidResolution(&m, 12, 0, 7), 0);  // not a row of this file
  EXPECT_EQ(mdlComm_CheckValidResolution(&m, 12, 1, 7), 1);
  EXPECT_EQ(mdlComm_CheckValidResolution(&m, 12, 3, 7), 0);  // above 720x480
  EXPECT_EQ(mdlComm_CheckValidResolution(&m, 12, 4, 1), 0);
  EXPECT_EQ(mdlComm_CheckValidResolution(nullptr, 12, 0, 4), 0);
}

TEST_F(ModelTableFile, ABadFileLeavesTheBuiltInRows) {
  // One fault each: seven numbers in a row, class 13, a rate of 500, 14 sub classes, a row before
  // any heading, an unclosed heading, an unknown word, nine families, and no text at all.
  const char* bad[] = {"[QDX]\nrow 12 7 7 5 30 25 20\n",
                       "[QDX]\nrow 13 7 7 5 30 25 20 15\n",
                       "[QDX]\nrow 12 7 7 5 30 25 20 500\n",
                       "[QDX]\nsub 1 2 3 4 5 6 7 8 9 10 11 12 1 2\n",
                       "row 12 7 7 5 30 25 20 15\n",
                       "[QDX\n",
                       "[QDX]\nbogus\n",
                       "[a]\n[b]\n[c]\n[d]\n[e]\n[f]\n[g]\n[h]\n[i]\n",
                       ""};
  for (const char* text : bad) {
    write(text);
    EXPECT_EQ(mdlComm_GetResourceTableNum(), 2) << text;
    EXPECT_NE(std::strstr(MODEL_RESOL_TABLE[0].names, "QDX-1080"), nullptr) << text;
  }
}

TEST_F(ModelTableFile, MutatedFilesNeverCrashAndStayInRange) {
  std::mt19937 rng(7);
  const std::string base = kTables;
  for (int round = 0; round < 300; ++round) {
    std::string t = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < edits; ++k) {
      // May equal the size, which is valid for an insert at the end but not for the overwrite and
      // erase, hence their guards.
      const size_t at = rng() % (t.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (at < t.size()) t[at] = static_cast<char>(rng() % 256);
          break;
        // The literal has 15 characters and its terminator, so index 15 inserts a zero byte.
        case 1: t.insert(at, 1, "0123456789 -[]\n"[rng() % 16]); break;
        case 2:
          if (at < t.size()) t.erase(at, 1 + rng() % 8);
          break;
        // Up to 1499 characters, more than the 1024 bytes before resol, so an overlong heading is
        // tried as well.
        default: t.insert(at, std::string(rng() % 1500, 'x')); break;
      }
    }
    write(t);
    const int n = mdlComm_GetResourceTableNum();
    ASSERT_GE(n, 1);
    ASSERT_LE(n, MODEL_TABLE_MAX);
    for (int i = 0; i < n; ++i) {
      // strnlen returns the full size when no terminator is found, so a smaller result proves
      // there is one.
      EXPECT_LT(strnlen(MODEL_RESOL_TABLE[i].names, sizeof(MODEL_RESOL_TABLE[i].names)),
                sizeof(MODEL_RESOL_TABLE[i].names));
      for (const ModelResourceEntry& e : MODEL_RESOURCE_TABLE[i].entry) {
        EXPECT_TRUE(e.resol >= 0 && e.resol <= 12);
        EXPECT_TRUE(e.available >= 0 && e.available <= 120);
      }
    }
  }
}

TEST_F(ModelTableFile, TheSimulatedCamerasFileHoldsTheBuiltInRows) {
  write("");  // not a table: the built-in rows
  ASSERT_EQ(mdlComm_GetResourceTableNum(), 2);
  ModelResolRow resol[2];
  ModelResourceRow resource[2];
  // Copies are needed because the next load overwrites the global tables.
  std::memcpy(resol, MODEL_RESOL_TABLE, sizeof(resol));
  std::memcpy(resource, MODEL_RESOURCE_TABLE, sizeof(resource));
  std::ifstream f(SIM_MODEL_TABLES);
  std::stringstream text;
  text << f.rdbuf();
  // An unreadable file would give empty text, which leaves the built-in rows in place and would
  // make the comparison below pass by itself.
  ASSERT_FALSE(text.str().empty());
  write(text.str());
  ASSERT_EQ(mdlComm_GetResourceTableNum(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(&resol[i], &MODEL_RESOL_TABLE[i], sizeof(resol[i])), 0) << i;
    for (int k = 0; k < MODEL_RESOL_COUNT; ++k)
      EXPECT_EQ(std::memcmp(&resource[i].entry[k], &MODEL_RESOURCE_TABLE[i].entry[k], sizeof(ModelResourceEntry)), 0)
          << i << " " << k << " class " << MODEL_RESOURCE_TABLE[i].entry[k].resol;
  }
}

}  // namespace
