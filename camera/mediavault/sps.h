// H.264 sequence parameter set reader: the picture size of the recorded stream.
#pragma once
#include <cstdint>

// MSB-first bit reader; bits past the end read as 0 and nothing past end is touched.
struct BitReader {
  const uint8_t* start;
  const uint8_t* p;
  const uint8_t* end;
  int bits_left;  // bits left in *p (8 at a fresh byte)
};

void bs_init(BitReader* b, const uint8_t* data, int len);
uint32_t bs_read(BitReader* b, int n);  // n up to 32
void bs_skip(BitReader* b, int n);
uint32_t bs_read_ue(BitReader* b);
int32_t bs_read_se(BitReader* b);

// SPS work record: scaling lists met while reading (4124 bytes).
struct SpsWork {
  int32_t scaling_4x4[6][16];
  int32_t scaling_8x8[6][64];
  int32_t use_default[12];
  uint8_t reserved[4124 - (6 * 16 + 6 * 64 + 12) * 4];
};
static_assert(sizeof(SpsWork) == 4124);

struct PpsWork {
  uint8_t fields[2208 - sizeof(void*)];
  void* slice_groups;  // optional slice-group table
};

SpsWork* AllocSPS();
void FreeSPS(SpsWork** sps);
PpsWork* AllocPPS();
void FreePPS(PpsWork** pps);

void Scaling_List(int32_t* list, int size, int32_t* use_default, BitReader* b);

// sps: the bytes after the NAL header byte (profile_idc first), as carried in
// the stream (emulation-prevention bytes are removed here). Always 1.
int find_sps_dimensions(const uint8_t* sps, int length, SpsWork* work, uint32_t* width, uint32_t* height);
