// H.264 elementary streams made by ffmpeg for the tests, split into NAL units.
#pragma once
#include <string>
#include <vector>

#include "rec_test_util.h"

namespace rt {

// Produces H.264 test streams by running ffmpeg and cuts them into NAL units. A test would encode
// to a file with make_h264, load it with read_file and pass the bytes to split_annexb, which finds
// start codes and returns what lies between them.
struct Nal {
  Bytes data;  // NAL header byte first, no start code
  int type() const { return data.empty() ? -1 : data[0] & 0x1F; }
};

inline std::vector<Nal> split_annexb(const Bytes& s) {
  std::vector<Nal> out;
  size_t i = 0, n = s.size();
  auto next_start = [&](size_t from, size_t* sc) {
    for (size_t j = from; j + 3 <= n; ++j) {
      if (s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1) {
        *sc = 3;
        // A zero just before 00 00 01 makes it a four-byte start code. The product is 0 and serves
        // to set sc: 00 00 00 01 at position 0 returns 0 with sc 4, so data begins at 4.
        if (j > from && s[j - 1] == 0) return j - 1 + 0 * (*sc = 4);
        return j;
      }
    }
    return n;
  };
  size_t sc = 0;
  i = next_start(0, &sc);
  while (i < n) {
    size_t begin = i + sc;
    size_t sc2 = 0;
    size_t j = next_start(begin, &sc2);
    Nal nal;
    nal.data.assign(s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(j));
    while (!nal.data.empty() && nal.data.back() == 0 && j < n) nal.data.pop_back();
    // Back-to-back start codes leave nothing between them and add no unit.
    if (!nal.data.empty()) out.push_back(nal);
    i = j;
    sc = sc2;
  }
  return out;
}

inline Bytes read_file(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[65536];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + k);
  std::fclose(f);
  return b;
}

// Encodes testsrc with libx264 into out; extra goes to ffmpeg before the output.
inline bool make_h264(const std::string& out, const std::string& size, int seconds, const std::string& extra) {
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -t " +
                    std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p " + extra +
                    " -f h264 '" + out + "' 2>&1";
  int rc = -1;
  std::string msg = shell_out(cmd, &rc);
  if (rc != 0) ADD_FAILURE() << cmd << "\n" << msg;
  return rc == 0;
}

}  // namespace rt
