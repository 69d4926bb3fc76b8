// H.264 SPS fields up to the frame size and cropping (ITU-T H.264 7.3.2.1.1).
#include "sps.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Reads picture width and height from an H.264 parameter set with a small bit reader.
// find_sps_dimensions first strips the escape bytes into a buffer of its own, then walks the
// fields strictly in stream order, because a field's position depends on the lengths of those
// before it. Unneeded fields are therefore still decoded and dropped. These two tables map a
// coefficient's scan position to its row-by-row index, which Scaling_List uses to store values.
constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int read_bit(BitReader* b) {
  if (b->p >= b->end) return 0;
  int bit = (*b->p >> (b->bits_left - 1)) & 1;
  if (--b->bits_left == 0) {
    ++b->p;
    b->bits_left = 8;
  }
  return bit;
}

bool at_end(const BitReader* b) { return b->p >= b->end; }

}  // namespace

void bs_init(BitReader* b, const uint8_t* data, int len) {
  b->start = data;
  b->p = data;
  // Null data or a length of 0 or less makes an empty range, so reads give 0 at once.
  b->end = data + (data && len > 0 ? len : 0);
  b->bits_left = 8;
}

uint32_t bs_read(BitReader* b, int n) {
  uint32_t v = 0;
  if (n > 32) n = 32;
  for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(read_bit(b));
  return v;
}

void bs_skip(BitReader* b, int n) {
  for (int i = 0; i < n && !at_end(b); ++i) read_bit(b);
}

// Exp-Golomb code: count the zeros before the first 1, then read as many bits again. For 00101
// there are two zeros, the 1 is consumed, and the bits 01 add 1 to 3, giving 4.
uint32_t bs_read_ue(BitReader* b) {
  int zeros = 0;
  // Past the end every bit is 0: stop counting there instead of spinning.
  while (zeros < 32 && !at_end(b) && read_bit(b) == 0) ++zeros;
  if (zeros == 0) return 0;
  uint64_t v = (uint64_t(1) << zeros) - 1 + bs_read(b, zeros);
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

int32_t bs_read_se(BitReader* b) {
  uint32_t k = bs_read_ue(b);
  // Odd codes are positive and even ones negative or zero: 3 gives 2, 4 gives -2. The 64-bit sum
  // keeps the largest code from wrapping to 0.
  if (k & 1) return static_cast<int32_t>((uint64_t(k) + 1) / 2);
  return -static_cast<int32_t>(k / 2);
}

SpsWork* AllocSPS() {
  auto* w = static_cast<SpsWork*>(std::calloc(1, sizeof(SpsWork)));
  return w;
}

void FreeSPS(SpsWork** sps) {
  if (!sps) return;
  std::free(*sps);
  *sps = nullptr;
}

PpsWork* AllocPPS() { return static_cast<PpsWork*>(std::calloc(1, sizeof(PpsWork))); }

void FreePPS(PpsWork** pps) {
  if (!pps || !*pps) return;
  // The table goes first, since its pointer lives in the record freed next.
  std::free((*pps)->slice_groups);
  std::free(*pps);
  *pps = nullptr;
}

void Scaling_List(int32_t* list, int size, int32_t* use_default, BitReader* b) {
  const uint8_t* zz = size == 16 ? kZigzag4x4 : kZigzag8x8;
  if (size != 16 && size != 64) return;
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int delta = bs_read_se(b);
      // Keep the sum in range whatever the stream says.
      if (delta < -128) delta = -128;
      if (delta > 127) delta = 127;
      // Adding 256 keeps the sum from going negative before the modulo. Once next is 0 no more
      // deltas are read and the last value fills the rest: a first delta of -8 gives 8 - 8 = 0,
      // sets use_default and fills the list with 8.
      next = (last + delta + 256) % 256;
      if (use_default) *use_default = (j == 0 && next == 0) ? 1 : 0;
    }
    int v = next == 0 ? last : next;
    if (list) list[zz[j]] = v;
    last = v;
  }
}

int find_sps_dimensions(const uint8_t* sps, int length, SpsWork* work, uint32_t* width, uint32_t* height) {
  // Drop emulation-prevention bytes (00 00 03 -> 00 00) before reading fields.
  std::vector<uint8_t> rbsp;
  if (sps && length > 0) {
    rbsp.reserve(static_cast<size_t>(length));
    int zeros = 0;
    for (int i = 0; i < length; ++i) {
      uint8_t c = sps[i];
      if (zeros >= 2 && c == 3) {
        // Restarting the count means a second 03 right after a dropped one is kept as data.
        zeros = 0;
        continue;
      }
      zeros = c == 0 ? zeros + 1 : 0;
      rbsp.push_back(c);
    }
  }
  BitReader br;
  bs_init(&br, rbsp.data(), static_cast<int>(rbsp.size()));
  BitReader* b = &br;

  uint32_t profile = bs_read(b, 8);
  bs_skip(b, 16);  // constraint flags, level_idc
  bs_read_ue(b);   // seq_parameter_set_id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44) {
    uint32_t chroma = bs_read_ue(b);
    if (chroma == 3) bs_skip(b, 1);
    bs_read_ue(b);
    bs_read_ue(b);
    bs_skip(b, 1);
    if (bs_read(b, 1)) {
      int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (!bs_read(b, 1)) continue;
        // Without a work record the lists are still parsed with null targets, since the reader
        // must move past them to reach the size fields.
        int32_t* dflt = work ? &work->use_default[i] : nullptr;
        if (i < 6)
          Scaling_List(work ? work->scaling_4x4[i] : nullptr, 16, dflt, b);
        else
          Scaling_List(work ? work->scaling_8x8[i - 6] : nullptr, 64, dflt, b);
      }
    }
  }
  bs_read_ue(b);  // log2_max_frame_num_minus4
  uint32_t poc_type = bs_read_ue(b);
  if (poc_type == 0) {
    bs_read_ue(b);
  } else if (poc_type == 1) {
    bs_skip(b, 1);
    bs_read_se(b);
    bs_read_se(b);
    uint32_t n = bs_read_ue(b);
    // Bounds the loop when a damaged stream gives a huge count.
    if (n > 256) n = 256;
    for (uint32_t i = 0; i < n; ++i) bs_read_se(b);
  }
  bs_read_ue(b);  // max_num_ref_frames
  bs_skip(b, 1);
  uint64_t w = (uint64_t(bs_read_ue(b)) + 1) * 16;
  uint64_t h = uint64_t(bs_read_ue(b)) + 1;
  // Set means a height unit is 16 lines; otherwise it is 32 and one more flag bit follows.
  if (bs_read(b, 1)) {
    h *= 16;
  } else {
    h *= 32;
    bs_skip(b, 1);
  }
  bs_skip(b, 1);  // direct_8x8_inference_flag
  if (bs_read(b, 1)) {
    // Separate declarators run left to right, which keeps the four reads in stream order.
    uint64_t l = bs_read_ue(b), r = bs_read_ue(b), t = bs_read_ue(b), bo = bs_read_ue(b);
    // Crop counts are in steps of two samples: 68 units give 1088 lines, and a bottom crop of 4
    // removes 8, leaving 1080. A crop as large as the picture gives 0.
    uint64_t cw = 2 * (l + r), ch = 2 * (t + bo);
    w = cw < w ? w - cw : 0;
    h = ch < h ? h - ch : 0;
  }
  bs_read(b, 1);  // vui_parameters_present_flag
  if (width) *width = w > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(w);
  if (height) *height = h > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(h);
  return 1;
}
