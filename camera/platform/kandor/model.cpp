// Model description of the simulated camera, read from "/etc/model.conf".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kandor.h"

namespace {

struct ResolSize {
  uint16_t w, h;
};
// The index is the resolution class, so 12 is 1920x1080; reordering rows would change the meaning
// of input_resol. Classes do not follow size: 9 (1152x864) is smaller than 8 (1280x960). Row 0 is
// a placeholder that leaves 0 free to mean no class.
constexpr ResolSize kResol[] = {{0, 0},       {320, 240},   {352, 240},  {352, 288},  {640, 480},
                                {720, 480},   {720, 576},   {1280, 720}, {1280, 960}, {1152, 864},
                                {1280, 1024}, {1600, 1200}, {1920, 1080}};

// Cuts a value that is too long for its field and still terminates it.
void copy_text(char* dst, size_t n, const std::string& v) { std::snprintf(dst, n, "%s", v.c_str()); }

}  // namespace

// Builds the description in layers: zeros, built-in defaults, then the keys found in the file. A
// missing file or key therefore leaves the default standing and still returns 0; -1 is for a null
// model.
int GetModelParam(ModelParam* model) {
  if (!model) return -1;
  std::memset(model, 0, sizeof(*model));
  copy_text(model->model_name, sizeof(model->model_name), "QDX-1080");
  copy_text(model->form_factor, sizeof(model->form_factor), "BOX");
  model->sensor_type = 1;
  model->model_type = 1;
  model->input_resol = 12;
  copy_text(model->resolution, sizeof(model->resolution), "2");
  copy_text(model->b_model, sizeof(model->b_model), "QDX-1080");
  model->offered = 1;
  // The option values wait in locals until the file is read, because they go into option_block as
  // one packed ModelOption at the end.
  uint32_t ptz = 0, day_night = 1;
  // Any value of 0 or more overrides the sensor type: "focus=0" gives 0 even for sensor type 4,
  // where leaving the key out gives 1.
  long focus = -1;  // -1: from the camera-module type
  uint32_t brightness = 1, saturation = 1, contrast = 1, sharpness = 1, white_balance = 1;
  std::string path = host_path("/etc/model.conf");
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), f)) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
      // Splits at the first "=", so a value may contain more of them. Blanks before it stay in the
      // key: "ptz = 1" yields the key "ptz ", which matches nothing.
      size_t eq = s.find('=');
      if (s.empty() || s[0] == '#' || eq == std::string::npos) continue;
      std::string k = s.substr(0, eq), v = s.substr(eq + 1);
      // Converted for each key, though just the numeric ones use it. Base 0 takes "0x10" as 16 and
      // "010" as 8, and text without a number gives 0. When a key is repeated, the last line wins.
      uint32_t n = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
      if (k == "model_name")
        copy_text(model->model_name, sizeof(model->model_name), v);
      else if (k == "form_factor")
        copy_text(model->form_factor, sizeof(model->form_factor), v);
      else if (k == "sensor_type")
        model->sensor_type = n;
      else if (k == "sensor_model_number")
        model->sensor_model_number = n;
      else if (k == "model_type")
        model->model_type = n;
      else if (k == "input_resol")
        model->input_resol = n;
      else if (k == "ptz")
        ptz = n;
      else if (k == "resolution")
        copy_text(model->resolution, sizeof(model->resolution), v);
      else if (k == "buyer")
        copy_text(model->buyer_code, sizeof(model->buyer_code), v);
      else if (k == "desc")
        copy_text(model->desc, sizeof(model->desc), v);
      else if (k == "erp")
        copy_text(model->erp, sizeof(model->erp), v);
      else if (k == "b_model")
        copy_text(model->b_model, sizeof(model->b_model), v);
      else if (k == "tvmode")
        model->tvmode = n;
      else if (k == "buyer_code")
        copy_text(model->buyer_code, sizeof(model->buyer_code), v);
      else if (k == "day_night")
        day_night = n;
      else if (k == "focus")
        focus = n;
      else if (k == "brightness")
        brightness = n;
      else if (k == "saturation")
        saturation = n;
      else if (k == "contrast")
        contrast = n;
      else if (k == "sharpness")
        sharpness = n;
      else if (k == "white_balance")
        white_balance = n;
    }
    std::fclose(f);
  }
  ModelOption opt{};
  opt.ptz_present = ptz;
  opt.day_night_use = day_night;
  // The zoom blocks (FCB, ZKR) focus their own lens; the fixed-lens modules do not.
  opt.focus_use = focus >= 0 ? static_cast<uint32_t>(focus) : (model->sensor_type == 4 || model->sensor_type == 5);
  opt.brightness_use = brightness;
  opt.saturation_use = saturation;
  opt.contrast_use = contrast;
  opt.sharpness_use = sharpness;
  opt.wb_use = white_balance;
  // Stops the build if ModelOption outgrows the block, where the copy below would overrun it.
  static_assert(sizeof(opt) <= sizeof(model->option_block));
  std::memcpy(model->option_block, &opt, sizeof(opt));
  return 0;
}

// Reads back what GetModelParam packed. A null block is not an error: it yields all-zero options
// and 0. A given block must hold at least sizeof(ModelOption) bytes.
int GetModelOption(void* option_block, ModelOption* option) {
  if (!option) return -1;
  if (option_block)
    std::memcpy(option, option_block, sizeof(*option));
  else
    std::memset(option, 0, sizeof(*option));
  return 0;
}

// For these four getters a null model reads as 0, the same answer as a field that holds 0.
int mdlComm_GetSensorType(const ModelParam* m) { return m ? static_cast<int>(m->sensor_type) : 0; }
int mdlComm_GetSensorModelNumber(const ModelParam* m) { return m ? static_cast<int>(m->sensor_model_number) : 0; }
int mdlComm_GetModelType(const ModelParam* m) { return m ? static_cast<int>(m->model_type) : 0; }
int mdlComm_GetInputResol(const ModelParam* m) { return m ? static_cast<int>(m->input_resol) : 0; }

// Needs an exact match in both dimensions: 1280x720 gives 7, 1280x700 gives 0. The search starts
// at 1, so 0x0 does not match the placeholder row.
int mdlComm_GetResol(int width, int height) {
  for (int i = 1; i < static_cast<int>(sizeof(kResol) / sizeof(kResol[0])); ++i)
    if (kResol[i].w == width && kResol[i].h == height) return i;
  return 0;
}

// The inverse of mdlComm_GetResol for classes 1 to 12. Class 0 is refused although the table has a
// row for it, and on -1 the outputs keep their old values. Either pointer may be null when just
// one dimension is wanted.
int mdlComm_GetSize(int resol, uint16_t* width, uint16_t* height) {
  if (resol <= 0 || resol >= static_cast<int>(sizeof(kResol) / sizeof(kResol[0]))) return -1;
  if (width) *width = kResol[resol].w;
  if (height) *height = kResol[resol].h;
  return 0;
}
