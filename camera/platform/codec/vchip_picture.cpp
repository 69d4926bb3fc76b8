// The synthetic camera picture: colour bars, a moving box, the frame counter
// and the time, and the 5x7 font used for burned-in texts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <libswscale/swscale.h>
}

#include "vchip_internal.h"

namespace vchip {

void Picture::resize(int w, int h) {
  width = w;
  height = h;
  y.assign(static_cast<size_t>(w) * h, 16);
  u.assign(static_cast<size_t>(cw()) * ch(), 128);
  v.assign(static_cast<size_t>(cw()) * ch(), 128);
}

namespace {

// 5x7 glyphs, one byte per row, bit 4 = leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},
    {'D', {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c}},
    {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
    {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},
    {'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
    {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}},
    {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},
    {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}},
    {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0a, 0x04, 0x04, 0x04}},
    {'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
    {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f}},
    {'+', {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00}},
    {'=', {0x00, 0x00, 0x1f, 0x00, 0x1f, 0x00, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'#', {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'?', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'*', {0x00, 0x04, 0x15, 0x0e, 0x15, 0x04, 0x00}},
};

const uint8_t* glyph_for(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont) {
    if (g.c == c) return g.rows;
  }
  return kFont[0].rows;
}

// Eight bars: white, yellow, cyan, green, magenta, red, blue, black (BT.601).
constexpr uint8_t kBarY[8] = {180, 162, 131, 112, 84, 65, 35, 16};
constexpr uint8_t kBarU[8] = {128, 44, 156, 72, 184, 100, 212, 128};
constexpr uint8_t kBarV[8] = {128, 142, 44, 58, 198, 212, 114, 128};

// The scene's fixed fine detail, in 2x2 cells of -kTexture..kTexture around
// the bar's level: what a lens and sensor show of a real scene. At the
// factory quantiser (35) flat bars code to about 70 kbit/s at 1080p30, under
// the 300 kbit/s at which the write streamer takes the codec for dead; with
// this detail the key pictures bring it to about 750 kbit/s. It is still, so
// the pictures between keys code it for nothing and motion detection sees
// only the box.
constexpr int kTexture = 12;
int texture(int row, int col) {
  uint32_t h = static_cast<uint32_t>(row / 2) * 0x9e3779b1u ^ static_cast<uint32_t>(col / 2) * 0x85ebca77u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return static_cast<int>(h % (2 * kTexture + 1)) - kTexture;
}

// The bars of one size, drawn once.
struct Background {
  int w = 0, h = 0;
  Picture pic;
};
thread_local Background t_bg;

const Picture& background(int w, int h) {
  if (t_bg.w == w && t_bg.h == h) return t_bg.pic;
  t_bg.w = w;
  t_bg.h = h;
  t_bg.pic.resize(w, h);
  Picture& p = t_bg.pic;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      int bar = col * 8 / std::max(w, 1);
      // A little vertical shading so the encoder has texture to code.
      int shade = (row * 24 / std::max(h, 1)) - 12;
      p.y[static_cast<size_t>(row) * w + col] =
          static_cast<uint8_t>(std::clamp(kBarY[bar] + shade + texture(row, col), 16, 235));
    }
  }
  for (int row = 0; row < p.ch(); ++row) {
    for (int col = 0; col < p.cw(); ++col) {
      int bar = col * 2 * 8 / std::max(w, 1);
      if (bar > 7) bar = 7;
      p.u[static_cast<size_t>(row) * p.cw() + col] = kBarU[bar];
      p.v[static_cast<size_t>(row) * p.cw() + col] = kBarV[bar];
    }
  }
  return p;
}

void fill_rect(Picture& pic, const Rect& r, uint8_t yv, uint8_t uv, uint8_t vv) {
  int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
  int x1 = std::min(pic.width, r.x + r.w), y1 = std::min(pic.height, r.y + r.h);
  for (int row = y0; row < y1; ++row)
    std::memset(&pic.y[static_cast<size_t>(row) * pic.width + x0], yv, std::max(0, x1 - x0));
  for (int row = y0 / 2; row < (y1 + 1) / 2 && row < pic.ch(); ++row) {
    for (int col = x0 / 2; col < (x1 + 1) / 2 && col < pic.cw(); ++col) {
      pic.u[static_cast<size_t>(row) * pic.cw() + col] = uv;
      pic.v[static_cast<size_t>(row) * pic.cw() + col] = vv;
    }
  }
}

}  // namespace

int text_scale_for(int height) { return std::max(1, height / 240); }

void draw_text(Picture& pic, int x, int y, const char* text, int scale, bool inverted) {
  if (!text || scale < 1) return;
  int len = static_cast<int>(std::strlen(text));
  uint8_t fg = inverted ? 16 : 235, bg = inverted ? 235 : 16;
  // A backing box keeps the text readable on any part of the picture.
  fill_rect(pic, Rect{x - scale, y - scale, len * 6 * scale + scale, 9 * scale}, bg, 128, 128);
  for (int i = 0; i < len; ++i) {
    const uint8_t* rows = glyph_for(text[i]);
    for (int gy = 0; gy < 7; ++gy) {
      for (int gx = 0; gx < 5; ++gx) {
        if (!(rows[gy] & (0x10 >> gx))) continue;
        for (int sy = 0; sy < scale; ++sy) {
          int py = y + gy * scale + sy;
          if (py < 0 || py >= pic.height) continue;
          for (int sx = 0; sx < scale; ++sx) {
            int px = x + (i * 6 + gx) * scale + sx;
            if (px < 0 || px >= pic.width) continue;
            pic.y[static_cast<size_t>(py) * pic.width + px] = fg;
          }
        }
      }
    }
  }
}

Rect box_at(int width, int height, uint64_t frame) {
  Chip& c = chip();
  Rect r;
  r.w = std::max(16, width / 8);
  r.h = std::max(16, height / 6);
  int bx = c.box_x.load();
  if (bx >= 0) {
    r.x = bx;
    r.y = c.box_y.load();
    return r;
  }
  // Crosses the picture once every 60 pictures, back and forth.
  int span = std::max(1, width - r.w);
  uint64_t step = static_cast<uint64_t>(std::max(1, span / 60));
  uint64_t pos = (frame * step) % (2 * static_cast<uint64_t>(span));
  r.x = static_cast<int>(pos < static_cast<uint64_t>(span) ? pos : 2 * span - pos);
  r.y = (height - r.h) / 2;
  return r;
}

// Grain: a fixed table of small offsets, read from a new place every picture.
const std::vector<int8_t>& grain() {
  static const std::vector<int8_t> table = [] {
    std::vector<int8_t> t(1 << 16);
    uint32_t x = 0x9e3779b9u;
    for (auto& v : t) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      v = static_cast<int8_t>(static_cast<int>(x & 7) - 4);
    }
    return t;
  }();
  return table;
}

void render_capture(Picture& out, int width, int height, uint64_t frame, int64_t time_us, Rect* box, int detail) {
  const Picture& bg = background(width, height);
  out.width = width;
  out.height = height;
  out.y = bg.y;
  out.u = bg.u;
  out.v = bg.v;
  if (detail) {
    // Every picture of every encoder runs this: the grain table is read in
    // runs up to its wrap, so the inner loop is a plain vectorisable pass.
    const int8_t* g = grain().data();
    const size_t n = out.y.size();
    uint8_t* py = out.y.data();
    size_t k = static_cast<size_t>(frame * 7919u) & 0xffff;
    for (size_t i = 0; i < n;) {
      const size_t run = std::min(n - i, size_t{0x10000} - k);
      uint8_t* d = py + i;
      const int8_t* gk = g + k;
      for (size_t j = 0; j < run; ++j) {
        const int v = d[j] + gk[j];
        d[j] = static_cast<uint8_t>(v < 16 ? 16 : v > 235 ? 235 : v);
      }
      i += run;
      k = 0;
    }
  }
  Rect b = box_at(width, height, frame);
  fill_rect(out, b, 235, 128, 128);
  if (box) *box = b;
  int s = text_scale_for(height);
  char line[64];
  std::snprintf(line, sizeof(line), "FRAME %06llu", static_cast<unsigned long long>(frame));
  draw_text(out, 4 * s, height - 20 * s, line, s, false);
  time_t t = static_cast<time_t>(time_us / 1000000);
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>((time_us / 1000) % 1000));
  draw_text(out, width - 14 * 6 * s, height - 20 * s, line, s, false);
}

void crop_scale(const Picture& src, const Rect& crop_in, Picture& out) {
  Rect crop = crop_in;
  crop.x = std::clamp(crop.x, 0, std::max(0, src.width - 2)) & ~1;
  crop.y = std::clamp(crop.y, 0, std::max(0, src.height - 2)) & ~1;
  crop.w = std::clamp(crop.w, 2, src.width - crop.x);
  crop.h = std::clamp(crop.h, 2, src.height - crop.y);
  if (crop.x == 0 && crop.y == 0 && crop.w == src.width && crop.h == src.height && out.width == src.width &&
      out.height == src.height) {
    out.y = src.y;
    out.u = src.u;
    out.v = src.v;
    return;
  }
  int ow = out.width, oh = out.height;
  // sws_scale writes every output sample: keep buffers of the right size
  // instead of clearing new ones for every picture.
  if (out.y.size() != static_cast<size_t>(ow) * oh || out.u.size() != static_cast<size_t>(out.cw()) * out.ch() ||
      out.v.size() != out.u.size())
    out.resize(ow, oh);
  struct SwsHolder {
    SwsContext* s = nullptr;
    ~SwsHolder() { sws_freeContext(s); }
  };
  thread_local SwsHolder holder;
  holder.s = sws_getCachedContext(holder.s, crop.w, crop.h, AV_PIX_FMT_YUV420P, ow, oh, AV_PIX_FMT_YUV420P,
                                  SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  SwsContext* sws = holder.s;
  if (!sws) {
    out.resize(ow, oh);
    return;
  }
  const uint8_t* sp[3] = {&src.y[static_cast<size_t>(crop.y) * src.width + crop.x],
                          &src.u[static_cast<size_t>(crop.y / 2) * src.cw() + crop.x / 2],
                          &src.v[static_cast<size_t>(crop.y / 2) * src.cw() + crop.x / 2]};
  const int ss[3] = {src.width, src.cw(), src.cw()};
  uint8_t* dp[3] = {out.y.data(), out.u.data(), out.v.data()};
  const int ds[3] = {out.width, out.cw(), out.cw()};
  sws_scale(sws, sp, ss, 0, crop.h, dp, ds);
}

void render_chain(const std::vector<VppStage>& stages, uint64_t frame, int64_t time_us, Picture& out, Picture& a,
                  Picture& b, int detail) {
  if (stages.empty()) return;
  render_capture(a, stages[0].src_w, stages[0].src_h, frame, time_us, nullptr, detail);
  Picture* cur = &a;
  Picture* next = &b;
  for (const VppStage& st : stages) {
    next->width = st.out_w;
    next->height = st.out_h;
    crop_scale(*cur, st.crop, *next);
    std::swap(cur, next);
  }
  out.width = cur->width;
  out.height = cur->height;
  out.y.swap(cur->y);
  out.u.swap(cur->u);
  out.v.swap(cur->v);
}

}  // namespace vchip
