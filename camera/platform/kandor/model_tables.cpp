// Model tables of the stand-in and the look-ups built on them (rules in
// kandor_model_tables.h).
//
// The data file "/etc/model_tables" (under the camera root) holds one block
// per model family:
//   [QDX-1080 QDX-2M]               the family's names, blank-separated
//   sub 10 9 7 6 5 4 3 2 1          MODEL_RESOL_TABLE's classes (up to 13)
//   row 12 7 7 5 30 30 30 30        up to 13 entries of MODEL_RESOURCE_TABLE:
//                                   main, stream-1, -2, -3 classes, then
//                                   the four streams' frame rates
// "#" starts a comment line. A file that does not read whole (unknown line,
// class outside 0-12, frame rate outside 0-120, too many blocks or rows) is
// not used: the built-in rows stay.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kandor_host.h"
#include "kandor_model_tables.h"

// Both arrays hold zeros until one of the count calls below runs rows(), so ask for a count before
// reading them. Row i describes the same family in each.
ModelResolRow MODEL_RESOL_TABLE[MODEL_TABLE_MAX];
ModelResourceRow MODEL_RESOURCE_TABLE[MODEL_TABLE_MAX];

namespace {

// Width and height by class number. Class 0 stands for no picture and has no size.
constexpr uint16_t kSizes[13][2] = {{0, 0},       {320, 240},   {352, 240},  {352, 288},  {640, 480},
                                    {720, 480},   {720, 576},   {1280, 720}, {1280, 960}, {1152, 864},
                                    {1280, 1024}, {1600, 1200}, {1920, 1080}};

// Held by rows() for the whole check and load, so two first callers cannot fill the tables at
// once. It is not recursive: nothing run during a load may ask for a table count.
std::mutex g_lock;
std::string g_loaded;  // the data file path the tables were made for
int g_rows = 0;

// Clears the whole array first so no tail of a longer, earlier name list stays behind the new one.
// Text beyond 1023 characters is cut.
void set_names(char (&out)[1024], const char* names) {
  std::memset(out, 0, sizeof(out));
  std::snprintf(out, sizeof(out), "%s", names);
}

// The built-in family: every class, largest picture first, available when it fits w x h.
void builtin_row(int i, const char* names, const int32_t (&sub)[MODEL_RESOL_COUNT], int w, int h) {
  // Sorted by pixel count, not by number: class 8 (1280x960, 1,228,800 pixels) comes before class
  // 9 (1152x864, 995,328).
  constexpr int32_t order[MODEL_RESOL_COUNT] = {12, 11, 10, 8, 9, 7, 6, 5, 4, 3, 2, 1, 0};
  ModelParam any{};
  ModelResolRow& a = MODEL_RESOL_TABLE[i];
  ModelResourceRow& b = MODEL_RESOURCE_TABLE[i];
  a = ModelResolRow{};
  b = ModelResourceRow{};
  set_names(a.names, names);
  set_names(b.names, names);
  for (int k = 0; k < MODEL_RESOL_COUNT; ++k) a.resol[k] = sub[k];
  for (int k = 0; k < MODEL_RESOL_COUNT; ++k) {
    const int32_t c = order[k];
    ModelResourceEntry& e = b.entry[k];
    e.resol = c;
    // Both sides must fit, not the area: with a 1920x1080 limit class 11 (1600x1200) is out
    // because of its height, and with 1600x1200 class 12 is out because of its width. Class 0
    // needs its own test, since 0x0 would fit every limit.
    const bool fits = c != 0 && kSizes[c][0] <= w && kSizes[c][1] <= h;
    for (int s = 0; s < 3; ++s) {
      e.sub_resol[s] = c ? mdlComm_GetMaxResol(&any, c, s + 1) : 0;
      e.sub_fps[s] = fits ? 30 : 0;
    }
    // A class that does not fit keeps its entry with rate 0, which mdlComm_CheckValidResolution
    // reads as not offered.
    e.available = fits ? 30 : 0;
  }
}

void load_builtin() {
  builtin_row(0, "QDX-1080 QDX-2M", {10, 9, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0}, 1920, 1080);
  builtin_row(1, "QDX-1600 QDX-UXGA", {11, 10, 9, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}, 1600, 1200);
  g_rows = 2;
}

// Reads blank-separated decimal numbers up to the end of the line. A word that is not a number, or
// one number more than max, fails the line; an empty list succeeds with a count of 0. Ranges are
// left to the caller.
bool read_numbers(const char* text, long* out, int max, int* count) {
  *count = 0;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p || *p == '\n' || *p == '\r') return true;
    if (*count >= max) return false;
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // strtol leaves end at p when it found no digits; without this test the loop would stand
    // still.
    if (end == p) return false;
    out[(*count)++] = v;
    p = end;
  }
}

bool load_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  // Staging copies: the public tables change only after the whole file has been accepted. Being
  // static they are shared between calls, which the lock in rows() makes possible.
  static ModelResolRow resol[MODEL_TABLE_MAX];
  static ModelResourceRow resource[MODEL_TABLE_MAX];
  int rows = -1, entries = 0;
  bool ok = true;
  char line[1200];
  while (ok && std::fgets(line, sizeof(line), f)) {
    // No newline before the end of the file means fgets cut the line; its rest would otherwise be
    // read as a line of its own. A last line without a newline is accepted.
    if (!std::strchr(line, '\n') && !std::feof(f))
      ok = false;  // longer than a line may be
    else if (line[0] == '#' || line[0] == '\n' || line[0] == '\r')
      continue;
    else if (line[0] == '[') {
      char* end = std::strchr(line, ']');
      // The name text may have at most 1023 characters, leaving room for the terminator. The break
      // matters: rows may already be one past the arrays, and the statements below would write
      // there.
      if (!end || ++rows >= MODEL_TABLE_MAX || end - line - 1 >= 1024) {
        ok = false;
        break;
      }
      *end = '\0';
      // The staging rows still hold what an earlier load left, so each block starts from zeros.
      resol[rows] = ModelResolRow{};
      resource[rows] = ModelResourceRow{};
      set_names(resol[rows].names, line + 1);
      set_names(resource[rows].names, line + 1);
      entries = 0;
    } else if (rows >= 0 && std::strncmp(line, "sub ", 4) == 0) {
      long v[MODEL_RESOL_COUNT];
      int n = 0;
      ok = read_numbers(line + 4, v, MODEL_RESOL_COUNT, &n);
      for (int k = 0; ok && k < n; ++k) {
        // The value is stored even when it is out of range, but ok is then false and the staged
        // rows are dropped.
        ok = v[k] >= 0 && v[k] <= 12;
        resol[rows].resol[k] = static_cast<int32_t>(v[k]);
      }
    } else if (rows >= 0 && std::strncmp(line, "row ", 4) == 0) {
      long v[8];
      int n = 0;
      // A row needs exactly eight numbers, and a 14th row in one block fails the file.
      ok = read_numbers(line + 4, v, 8, &n) && n == 8 && entries < MODEL_RESOL_COUNT;
      for (int k = 0; ok && k < 4; ++k) ok = v[k] >= 0 && v[k] <= 12 && v[k + 4] >= 0 && v[k + 4] <= 120;
      if (ok) {
        ModelResourceEntry& e = resource[rows].entry[entries++];
        // The rates sit four places after their classes: "row 12 7 7 5 30 15 15 10" gives resol 12
        // with available 30, sub_resol 7, 7, 5 and sub_fps 15, 15, 10.
        e.resol = static_cast<int32_t>(v[0]);
        e.available = static_cast<int32_t>(v[4]);
        for (int s = 0; s < 3; ++s) {
          e.sub_resol[s] = static_cast<int32_t>(v[s + 1]);
          e.sub_fps[s] = static_cast<int32_t>(v[s + 5]);
        }
      }
    } else {
      ok = false;
    }
  }
  std::fclose(f);
  // A file without a single block counts as unread too, so the built-in rows are used.
  if (!ok || rows < 0) return false;
  // Rows past the new count keep their old contents, so readers must stop at the count.
  for (int i = 0; i <= rows; ++i) {
    MODEL_RESOL_TABLE[i] = resol[i];
    MODEL_RESOURCE_TABLE[i] = resource[i];
  }
  g_rows = rows + 1;
  return true;
}

int rows() {
  std::lock_guard<std::mutex> lock(g_lock);
  const std::string path = host_path("/etc/model_tables");
  if (path != g_loaded) {
    // Remembered before the load, so a missing or rejected file is not tried again on each call.
    // An edited file is likewise not noticed until the root, and with it the path, changes.
    g_loaded = path;
    if (!load_file(path)) load_builtin();
  }
  return g_rows;
}

}  // namespace

int mdlComm_GetResolTableNum() { return rows(); }
int mdlComm_GetResourceTableNum() { return rows(); }

// Returns 1 or 0. The main stream is checked against its family's resource entries, the other
// streams against the largest size allowed beside main_resol.
int mdlComm_CheckValidResolution(const ModelParam* model, int main_resol, int stream_index, int new_resol) {
  uint16_t w = 0, h = 0, mw = 0, mh = 0;
  if (!model || stream_index < 0 || stream_index > 3 || mdlComm_GetSize(new_resol, &w, &h) != 0) return 0;
  if (stream_index == 0) {
    const int n = rows();
    // The length is bounded because the array may be full and lack a terminator.
    const std::string name(model->model_name, strnlen(model->model_name, sizeof(model->model_name)));
    for (int i = 0; i < n; ++i) {
      const ModelResourceRow& r = MODEL_RESOURCE_TABLE[i];
      const std::string list(r.names, strnlen(r.names, sizeof(r.names)));
      bool hit = false;
      // Tries each word of the family list as a part of the model name. For "QDX-1080 QDX-2M" the
      // words span 0-8 and 9-15, so a model named "QDX-2M-E" hits on the second.
      for (size_t at = 0; at < list.size() && !hit;) {
        size_t end = list.find(' ', at);
        if (end == std::string::npos) end = list.size();
        // end > at skips the empty word between two blanks, which would be found in any name.
        hit = end > at && name.find(list.substr(at, end - at)) != std::string::npos;
        at = end + 1;
      }
      if (!hit) continue;
      for (const ModelResourceEntry& e : r.entry)
        if (e.resol == new_resol && e.available > 0) return 1;
      // The first family that matches decides; later rows are not asked.
      return 0;
    }
    return 0;
  }
  if (mdlComm_GetSize(mdlComm_GetMaxResol(model, main_resol, stream_index), &mw, &mh) != 0) return 0;
  // Width and height are compared apart: under a limit of 720x576, 640x480 passes and 1280x720
  // does not.
  return w <= mw && h <= mh ? 1 : 0;
}

// The rate depends on the size of stream 1, not on that of the stream asked for. A scaled
// secondary stream gets 30 up to 921,600 pixels (1280x720) and 15 above, as with 1280x960. Bad
// arguments give -1.
int mdlComm_GetMaxFPS(const ModelParam* model, int stream1_resol, int stream_index, int scaled) {
  uint16_t w = 0, h = 0;
  if (!model || stream_index < 0 || stream_index > 3 || mdlComm_GetSize(stream1_resol, &w, &h) != 0) return -1;
  if (stream_index == 0 || !scaled) return 30;
  return static_cast<long>(w) * h <= 1280L * 720 ? 30 : 15;
}

// Turns a window width into a zoom level from 0 (whole picture) to 16 (smallest window, ws / 2
// wide); the window itself is not changed. With w1 1920 and ws 320 the span is 1760, so a width of
// 960 gives (15360 + 880) / 1760 = 9.
int getROIArea(int32_t* x, int32_t* y, int32_t* width, int32_t* height, int w1, int h1, int ws, int hs) {
  (void)hs;
  if (!x || !y || !width || !height || w1 <= 0 || h1 <= 0) return 0;
  const long span = static_cast<long>(w1) - ws / 2;  // whole picture .. smallest window
  // No room to zoom; this also keeps the division below from having a zero divisor.
  if (span <= 0) return 0;
  long w = *width;
  if (w > w1) w = w1;
  if (w < ws / 2) w = ws / 2;
  // Adding half the span rounds to the nearest level.
  const long level = ((static_cast<long>(w1) - w) * 16 + span / 2) / span;
  return static_cast<int>(level < 0 ? 0 : level > 16 ? 16 : level);
}
