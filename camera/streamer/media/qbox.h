// QBox and qmed boxes: the framing of every compressed sample between the
// codec, the writers and the readers. All fields are big-endian; every user
// goes through these accessors.
//
// QBox header (offsets from the box start):
//   0 u32 box size (header, sample, padding)   4 "qbox"
//   8 u8 version (0 or 1)   9 u24 box flags
//  12 u16 sample stream type   14 u16 sample stream id   16 u32 sample flags
//  20 u32 composition time (version 0) or its high word (version 1)
//  24 u32 low word of the composition time (version 1)
// Inline samples (flag 0x01) start at 24 (version 0) or 28 (version 1).
// Otherwise two more words follow: sample address and size (header 32 or 36).
//
// qmed box (first in the sample data when sample flag 0x200 is set):
//   0 u32 size   4 "qmed"   8 u8 version   9 u24 flags
//  12 u32 major media type   16 u32 minor media type
//  20..55 version 1 only: further header words
//  payload at 20 (version 0) or 56 (version 1): big-endian words by codec.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t QBOX_TYPE = 0x71626f78;  // "qbox"
constexpr uint32_t QMED_TYPE = 0x716d6564;  // "qmed"
constexpr uint32_t QBOX_HEADER_V0 = 24;
constexpr uint32_t QBOX_HEADER_V1 = 28;

constexpr uint32_t QBOX_FLAG_INLINE = 0x01;
constexpr uint32_t QBOX_FLAG_PADDED = 0x04;
constexpr uint32_t QBOX_FLAG_FILLER = 0x20;

constexpr uint32_t QBOX_SAMPLE_QMED = 0x200;
constexpr uint32_t QBOX_SAMPLE_LOSS = 0x800;
constexpr uint32_t QBOX_SAMPLE_LOSS_CUT = 0xC00;
constexpr uint32_t QBOX_SAMPLE_SYNC = 0x40;

enum : uint16_t {
  QBOX_STREAM_FILLER = 0,
  QBOX_STREAM_AAC = 1,
  QBOX_STREAM_H264 = 2,
  QBOX_STREAM_H264_B = 5,
  QBOX_STREAM_G711 = 9,
  QBOX_STREAM_G726 = 11,
  QBOX_STREAM_JPEG = 13,
};
enum : int { QBOX_CLASS_NONE = 0, QBOX_CLASS_AUDIO = 1, QBOX_CLASS_VIDEO = 2, QBOX_CLASS_JPEG = 3 };

// Big-endian helpers.
inline uint32_t qbox_be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint16_t qbox_be16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t((b[0] << 8) | b[1]);
}
inline void qbox_put_be32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}
inline void qbox_put_be16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}

// ---- QBox accessors ------------------------------------------------------
uint32_t QBox_GetBoxSize(const void* box);
void QBox_SetBoxSize(void* box, uint32_t size);
uint32_t QBox_GetBoxType(const void* box);
void QBox_SetBoxType(void* box);
uint8_t QBox_GetVersion(const void* box);
void QBox_SetVersion(void* box, uint8_t version);
// Version and flags together (the word at offset 8).
uint32_t QBox_GetBoxFlags(const void* box);
// Sets the 24-bit flags keeping the version; without the inline flag the box
// is a bare header with address and size words, so its size becomes that
// header's size (32 for version 0, 36 for version 1).
void QBox_SetBoxFlags(void* box, uint32_t flags);
int QBox_IsPadded(const void* box);
void QBox_SetPadded(void* box);
uint16_t QBox_GetStreamType(const void* box);
void QBox_SetStreamType(void* box, uint16_t type);
uint16_t QBox_GetStreamId(const void* box);
void QBox_SetStreamId(void* box, uint16_t id);
int QBox_GetStreamClass(const void* box);
int QBox_StreamTypeClass(uint32_t type);
uint32_t QBox_GetSampleFlags(const void* box);
void QBox_SetSampleFlags(void* box, uint32_t flags);
uint32_t QBox_GetSampleCTS(const void* box);
uint64_t QBox_GetSampleCTS64(const void* box);
void QBox_SetSampleCTS64(void* box, uint32_t high, uint32_t low);
uint32_t QBox_GetHeaderSize(const void* box);
// Inline: the bytes after the header. Otherwise the stored address, which is a
// 32-bit codec address: null on hosts whose pointers are wider.
const uint8_t* QBox_GetSampleData(const void* box);
uint32_t QBox_GetSampleAddress(const void* box);
uint32_t QBox_GetSampleDataSize(const void* box);

// Checks a box received from outside against the bytes that hold it: type
// "qbox", version 0 or 1, an inline sample, header <= box size <= length.
// Returns the header size, or 0 for a box that must not be read.
uint32_t QBox_Check(const void* box, uint32_t length);

// Writes a version-1 inline header for a sample of sample_size bytes (plus
// extra bytes of a qmed box in front) and returns the padded box size; the
// caller copies the sample to box + 28 and zeroes the padding. Sets the
// padded flag when padding is needed.
uint32_t QBox_WriteHeaderV1(void* box, uint32_t sample_size, uint16_t stream_type, uint16_t stream_id,
                            uint32_t sample_flags, uint64_t cts);

// ---- qmed accessors ------------------------------------------------------
uint32_t Qmed_GetBoxSize(const void* qmed);
void Qmed_SetBoxSize(void* qmed, uint32_t size);
uint32_t Qmed_GetBoxType(const void* qmed);
void Qmed_SetBoxType(void* qmed);
uint8_t Qmed_GetVersion(const void* qmed);
void Qmed_ClearVersion(void* qmed);
uint32_t Qmed_GetFlags(const void* qmed);
void Qmed_SetVersionFlags(void* qmed, uint8_t version, uint32_t flags);
void Qmed_SetFlags(void* qmed, uint32_t flags);
uint32_t Qmed_GetMajorMediaType(const void* qmed);
void Qmed_SetMajorMediaType(void* qmed, uint32_t type);
uint32_t Qmed_GetMinorMediaType(const void* qmed);
void Qmed_SetMinorMediaType(void* qmed, uint32_t type);
// The first word after the minor media type of a version-1 box; 0 for version 0.
uint32_t Qmed_GetV1Word(const void* qmed);
uint32_t Qmed_GetHeaderSize(uint8_t version);  // 20 or 56
// Payload word n (from 0), found at 20 (version 0) or 56 (version 1).
uint32_t Qmed_GetPayloadWord(const void* qmed, int n);
void Qmed_SetPayloadWord(void* qmed, int n, uint32_t value);
// Frees a box made by a creator.
void Qmed_Destroy(void* qmed);

// Codec kinds. The five further kinds belong to the codec's firmware; they have
// sizes, creators and word accessors but no user here.
enum QmedKind : int {
  QMED_KIND_H264 = 0,
  QMED_KIND_AAC = 1,
  QMED_KIND_G711 = 2,
  QMED_KIND_G726 = 3,
  QMED_KIND_EXT1 = 4,  // 20-byte payload
  QMED_KIND_EXT2 = 5,  // 12
  QMED_KIND_EXT3 = 6,  // 16
  QMED_KIND_EXT4 = 7,  // 16
  QMED_KIND_EXT5 = 8,  // 8
  QMED_KIND_COUNT = 9,
};
uint32_t Qmed_GetKindPayloadSize(int kind);
uint32_t Qmed_GetKindSize(int kind, uint8_t version);
// Allocates header + payload (zeroed), writes version, size and "qmed" and
// stores word0 as payload word 0. Null with "cannot allocate for Qmed".
void* Qmed_CreateKind(int kind, uint8_t version, uint32_t word0);

constexpr uint32_t QMED_MAJOR_AAC = 1;
constexpr uint32_t QMED_MAJOR_G711 = 9;
constexpr uint32_t QMED_MINOR_G711_ALAW = 0;
constexpr uint32_t QMED_MINOR_G711_ULAW = 1;
constexpr uint32_t QMED_MAJOR_G726 = 12;

uint32_t Qmed_GetH264Size(uint8_t version);
void* Qmed_CreateH264(uint8_t version, uint32_t word0);

uint32_t Qmed_GetAACSize(uint8_t version);
void* Qmed_CreateAAC(uint8_t version, uint32_t word0);
uint32_t QmedAAC_GetSampleRate(const void* qmed);
void QmedAAC_SetSampleRate(void* qmed, uint32_t rate);
uint32_t QmedAAC_GetChannels(const void* qmed);
void QmedAAC_SetChannels(void* qmed, uint32_t channels);
uint32_t QmedAAC_GetSampleSize(const void* qmed);
void QmedAAC_SetSampleSize(void* qmed, uint32_t bits);
uint32_t QmedAAC_GetConfigSize(const void* qmed);
void QmedAAC_SetConfigSize(void* qmed, uint32_t bytes);

uint32_t Qmed_GetG711Size(uint8_t version);
void* Qmed_CreateG711(uint8_t version, uint32_t word0);
uint32_t QmedG711_GetDataSize(const void* qmed);
void QmedG711_SetDataSize(void* qmed, uint32_t bytes);
uint32_t QmedG711_GetSampleSize(const void* qmed);
void QmedG711_SetSampleSize(void* qmed, uint32_t bits);

uint32_t Qmed_GetG726Size(uint8_t version);
void* Qmed_CreateG726(uint8_t version, uint32_t word0);
uint32_t QmedG726_GetBitRate(const void* qmed);
void QmedG726_SetBitRate(void* qmed, uint32_t rate);
uint32_t QmedG726_GetPayloadWord2(const void* qmed);
void QmedG726_SetPayloadWord2(void* qmed, uint32_t value);
uint32_t QmedG726_GetSampleSize(const void* qmed);
void QmedG726_SetSampleSize(void* qmed, uint32_t bits);
