// QBox and qmed accessors.
#include "qbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads and writes the fields of QBox and qmed boxes in place, through big-endian word helpers at
// fixed byte offsets. The version byte at offset 8 decides the layout: it moves the time, sample
// and payload positions, so it has to be set before any accessor that depends on it. The accessors
// neither check pointers nor lengths; a box from outside goes through QBox_Check first. Writers
// fill a buffer they own with QBox_WriteHeaderV1, while qmed boxes are heap blocks from
// Qmed_CreateKind that the caller ends with Qmed_Destroy.
uint8_t* b8(void* p) { return static_cast<uint8_t*>(p); }
const uint8_t* b8(const void* p) { return static_cast<const uint8_t*>(p); }

// Payload bytes indexed by QmedKind, so the order must follow that enum. Each value is a multiple
// of 4 because payloads are addressed as 32-bit words: 20 for AAC means words 0 to 4.
constexpr uint32_t kQmedPayload[QMED_KIND_COUNT] = {24, 20, 12, 16, 20, 12, 16, 16, 8};

}  // namespace

uint32_t QBox_GetBoxSize(const void* box) { return qbox_be32(box); }
void QBox_SetBoxSize(void* box, uint32_t size) { qbox_put_be32(box, size); }
uint32_t QBox_GetBoxType(const void* box) { return qbox_be32(b8(box) + 4); }
void QBox_SetBoxType(void* box) { qbox_put_be32(b8(box) + 4, QBOX_TYPE); }
uint8_t QBox_GetVersion(const void* box) { return b8(box)[8]; }
void QBox_SetVersion(void* box, uint8_t version) { b8(box)[8] = version; }
// The version sits in the top byte of the result, so a version-1 inline box reads 0x01000001. Mask
// with 0xffffff before passing the value on as flags.
uint32_t QBox_GetBoxFlags(const void* box) { return qbox_be32(b8(box) + 8); }

// The version is read back from the box, so it must already be set. Clearing the inline flag also
// overwrites the box size, so a caller that wants another size has to set it afterwards.
void QBox_SetBoxFlags(void* box, uint32_t flags) {
  uint32_t word = (uint32_t(QBox_GetVersion(box)) << 24) | (flags & 0xffffff);
  qbox_put_be32(b8(box) + 8, word);
  if (!(flags & QBOX_FLAG_INLINE)) QBox_SetBoxSize(box, QBox_GetVersion(box) == 1 ? 36 : 32);
}

int QBox_IsPadded(const void* box) { return (QBox_GetBoxFlags(box) & QBOX_FLAG_PADDED) ? 1 : 0; }
// Goes through QBox_SetBoxFlags, so on a box without the inline flag this resets the box size as
// well.
void QBox_SetPadded(void* box) { QBox_SetBoxFlags(box, (QBox_GetBoxFlags(box) & 0xffffff) | QBOX_FLAG_PADDED); }

uint16_t QBox_GetStreamType(const void* box) { return qbox_be16(b8(box) + 12); }
void QBox_SetStreamType(void* box, uint16_t type) { qbox_put_be16(b8(box) + 12, type); }
uint16_t QBox_GetStreamId(const void* box) { return qbox_be16(b8(box) + 14); }
void QBox_SetStreamId(void* box, uint16_t id) { qbox_put_be16(b8(box) + 14, id); }

// Maps the stream type to the class that decides how a sample is handled. Types 3, 6, 10 and 12
// count as audio although the enum has no name for them; filler (0) and unlisted types give
// QBOX_CLASS_NONE.
int QBox_StreamTypeClass(uint32_t type) {
  switch (type) {
    case 1:
    case 3:
    case 6:
    case 9:
    case 10:
    case 11:
    case 12: return QBOX_CLASS_AUDIO;
    case 2:
    case 5: return QBOX_CLASS_VIDEO;
    case 13: return QBOX_CLASS_JPEG;
    default: return QBOX_CLASS_NONE;
  }
}
int QBox_GetStreamClass(const void* box) { return QBox_StreamTypeClass(QBox_GetStreamType(box)); }

uint32_t QBox_GetSampleFlags(const void* box) { return qbox_be32(b8(box) + 16); }
void QBox_SetSampleFlags(void* box, uint32_t flags) { qbox_put_be32(b8(box) + 16, flags); }

// For version 1 this is the low word at 24 alone, so it wraps where the 64-bit time carries into
// the high word.
uint32_t QBox_GetSampleCTS(const void* box) { return qbox_be32(b8(box) + (QBox_GetVersion(box) == 1 ? 24 : 20)); }
uint64_t QBox_GetSampleCTS64(const void* box) {
  if (QBox_GetVersion(box) != 1) return qbox_be32(b8(box) + 20);
  return (uint64_t(qbox_be32(b8(box) + 20)) << 32) | qbox_be32(b8(box) + 24);
}
// A version-0 box has one time word, so the high half is dropped there. With version 1 unset, a
// later read would look for the time in the wrong place.
void QBox_SetSampleCTS64(void* box, uint32_t high, uint32_t low) {
  if (QBox_GetVersion(box) == 1) {
    qbox_put_be32(b8(box) + 20, high);
    qbox_put_be32(b8(box) + 24, low);
  } else {
    qbox_put_be32(b8(box) + 20, low);
  }
}

uint32_t QBox_GetHeaderSize(const void* box) { return QBox_GetVersion(box) == 1 ? QBOX_HEADER_V1 : QBOX_HEADER_V0; }

const uint8_t* QBox_GetSampleData(const void* box) {
  if (QBox_GetBoxFlags(box) & QBOX_FLAG_INLINE) return b8(box) + QBox_GetHeaderSize(box);
  // A stored address is 32 bits wide and can be turned into a pointer only where pointers have
  // that width; elsewhere the caller gets null and must use QBox_GetSampleAddress.
  if constexpr (sizeof(void*) == 4) {
    return reinterpret_cast<const uint8_t*>(uintptr_t(QBox_GetSampleAddress(box)));
  }
  return nullptr;
}
// Meaningful for boxes without the inline flag; in an inline box the same offset holds the first
// sample bytes.
uint32_t QBox_GetSampleAddress(const void* box) { return qbox_be32(b8(box) + QBox_GetHeaderSize(box)); }

// For an inline box the result includes the padding, since it is derived from the padded box size:
// a 5-byte sample written by QBox_WriteHeaderV1 gives a box of 36 and a data size of 8.
uint32_t QBox_GetSampleDataSize(const void* box) {
  uint32_t header = QBox_GetHeaderSize(box);
  if (QBox_GetBoxFlags(box) & QBOX_FLAG_INLINE) {
    uint32_t size = QBox_GetBoxSize(box);
    // A box size below the header would wrap to a huge unsigned value, so it yields 0.
    return size > header ? size - header : 0;
  }
  return qbox_be32(b8(box) + header + 4);
}

uint32_t QBox_Check(const void* box, uint32_t length) {
  // The smallest header must fit before the type, version and flags are read; the version-1 header
  // is checked again below once the version is known.
  if (!box || length < QBOX_HEADER_V0) return 0;
  if (QBox_GetBoxType(box) != QBOX_TYPE) return 0;
  uint8_t version = QBox_GetVersion(box);
  if (version > 1) return 0;
  uint32_t header = version == 1 ? QBOX_HEADER_V1 : QBOX_HEADER_V0;
  if (length < header || !(QBox_GetBoxFlags(box) & QBOX_FLAG_INLINE)) return 0;
  uint32_t size = QBox_GetBoxSize(box);
  // After this the sample data, box + header up to box + size, lies inside the given length, so
  // QBox_GetSampleData and QBox_GetSampleDataSize agree with the buffer.
  if (size < header || size > length) return 0;
  return header;
}

uint32_t QBox_WriteHeaderV1(void* box, uint32_t sample_size, uint16_t stream_type, uint16_t stream_id,
                            uint32_t sample_flags, uint64_t cts) {
  uint32_t size = QBOX_HEADER_V1 + sample_size;
  // Rounds up to a multiple of 4. A sample of 5 bytes gives 28 + 5 = 33, padded to 36 with the
  // padded flag; 8 bytes give 36 exactly, without it. The sum is 32 bits wide, so sample_size must
  // leave room for header and padding.
  uint32_t padded = (size + 3) & ~3u;
  std::memset(box, 0, QBOX_HEADER_V1);
  QBox_SetBoxSize(box, padded);
  QBox_SetBoxType(box);
  QBox_SetVersion(box, 1);
  uint32_t flags = QBOX_FLAG_INLINE | (padded != size ? QBOX_FLAG_PADDED : 0);
  qbox_put_be32(b8(box) + 8, (1u << 24) | flags);
  QBox_SetStreamType(box, stream_type);
  QBox_SetStreamId(box, stream_id);
  QBox_SetSampleFlags(box, sample_flags);
  // Must follow QBox_SetVersion: with version 0 in the box the setter would store only the low
  // word, at offset 20.
  QBox_SetSampleCTS64(box, uint32_t(cts >> 32), uint32_t(cts));
  return padded;
}

// ---- qmed ----------------------------------------------------------------

uint32_t Qmed_GetBoxSize(const void* qmed) { return qbox_be32(qmed); }
void Qmed_SetBoxSize(void* qmed, uint32_t size) { qbox_put_be32(qmed, size); }
uint32_t Qmed_GetBoxType(const void* qmed) { return qbox_be32(b8(qmed) + 4); }
void Qmed_SetBoxType(void* qmed) { qbox_put_be32(b8(qmed) + 4, QMED_TYPE); }
uint8_t Qmed_GetVersion(const void* qmed) { return b8(qmed)[8]; }
// Payload words are located through the version, so after this they are looked up at offset 20
// instead of 56. The box size is left as it was.
void Qmed_ClearVersion(void* qmed) { b8(qmed)[8] = 0; }
uint32_t Qmed_GetFlags(const void* qmed) { return qbox_be32(b8(qmed) + 8) & 0xffffff; }
void Qmed_SetVersionFlags(void* qmed, uint8_t version, uint32_t flags) {
  qbox_put_be32(b8(qmed) + 8, (uint32_t(version) << 24) | (flags & 0xffffff));
}
void Qmed_SetFlags(void* qmed, uint32_t flags) { Qmed_SetVersionFlags(qmed, Qmed_GetVersion(qmed), flags); }
uint32_t Qmed_GetMajorMediaType(const void* qmed) { return qbox_be32(b8(qmed) + 12); }
void Qmed_SetMajorMediaType(void* qmed, uint32_t type) { qbox_put_be32(b8(qmed) + 12, type); }
uint32_t Qmed_GetMinorMediaType(const void* qmed) { return qbox_be32(b8(qmed) + 16); }
void Qmed_SetMinorMediaType(void* qmed, uint32_t type) { qbox_put_be32(b8(qmed) + 16, type); }
uint32_t Qmed_GetV1Word(const void* qmed) { return Qmed_GetVersion(qmed) == 1 ? qbox_be32(b8(qmed) + 20) : 0; }
// Any version other than 1 is treated as the short layout.
uint32_t Qmed_GetHeaderSize(uint8_t version) { return version == 1 ? 56 : 20; }

// In a version-1 box word 2 is at 56 + 8 = 64. n has to stay within the payload of the box's kind,
// for example 0 to 4 for AAC.
uint32_t Qmed_GetPayloadWord(const void* qmed, int n) {
  return qbox_be32(b8(qmed) + Qmed_GetHeaderSize(Qmed_GetVersion(qmed)) + 4 * n);
}
void Qmed_SetPayloadWord(void* qmed, int n, uint32_t value) {
  qbox_put_be32(b8(qmed) + Qmed_GetHeaderSize(Qmed_GetVersion(qmed)) + 4 * n, value);
}

void Qmed_Destroy(void* qmed) { std::free(qmed); }

// An unknown kind has payload 0, so Qmed_GetKindSize returns the bare header size for it.
uint32_t Qmed_GetKindPayloadSize(int kind) { return kind >= 0 && kind < QMED_KIND_COUNT ? kQmedPayload[kind] : 0; }
uint32_t Qmed_GetKindSize(int kind, uint8_t version) {
  return Qmed_GetHeaderSize(version) + Qmed_GetKindPayloadSize(kind);
}

// An AAC box of version 1 takes 56 + 20 = 76 bytes. The caller owns the result; media types and
// the remaining payload words stay 0 until set.
void* Qmed_CreateKind(int kind, uint8_t version, uint32_t word0) {
  if (kind < 0 || kind >= QMED_KIND_COUNT) return nullptr;
  uint32_t size = Qmed_GetKindSize(kind, version);
  void* qmed = std::calloc(1, size);
  if (!qmed) {
    std::printf("cannot allocate for Qmed");
    return nullptr;
  }
  // Written before Qmed_SetPayloadWord, which finds word 0 through the version.
  b8(qmed)[8] = version;
  Qmed_SetBoxSize(qmed, size);
  Qmed_SetBoxType(qmed);
  Qmed_SetPayloadWord(qmed, 0, word0);
  return qmed;
}

uint32_t Qmed_GetH264Size(uint8_t version) { return Qmed_GetKindSize(QMED_KIND_H264, version); }
void* Qmed_CreateH264(uint8_t version, uint32_t word0) { return Qmed_CreateKind(QMED_KIND_H264, version, word0); }

uint32_t Qmed_GetAACSize(uint8_t version) { return Qmed_GetKindSize(QMED_KIND_AAC, version); }
void* Qmed_CreateAAC(uint8_t version, uint32_t word0) { return Qmed_CreateKind(QMED_KIND_AAC, version, word0); }
// The AAC fields are payload words 1 to 4, in a version-0 box at offsets 24, 28, 32 and 36; word 0
// is the creator's word0.
uint32_t QmedAAC_GetSampleRate(const void* q) { return Qmed_GetPayloadWord(q, 1); }
void QmedAAC_SetSampleRate(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 1, v); }
uint32_t QmedAAC_GetChannels(const void* q) { return Qmed_GetPayloadWord(q, 2); }
void QmedAAC_SetChannels(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 2, v); }
uint32_t QmedAAC_GetSampleSize(const void* q) { return Qmed_GetPayloadWord(q, 3); }
void QmedAAC_SetSampleSize(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 3, v); }
uint32_t QmedAAC_GetConfigSize(const void* q) { return Qmed_GetPayloadWord(q, 4); }
void QmedAAC_SetConfigSize(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 4, v); }

uint32_t Qmed_GetG711Size(uint8_t version) { return Qmed_GetKindSize(QMED_KIND_G711, version); }
void* Qmed_CreateG711(uint8_t version, uint32_t word0) { return Qmed_CreateKind(QMED_KIND_G711, version, word0); }
uint32_t QmedG711_GetDataSize(const void* q) { return Qmed_GetPayloadWord(q, 1); }
void QmedG711_SetDataSize(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 1, v); }
uint32_t QmedG711_GetSampleSize(const void* q) { return Qmed_GetPayloadWord(q, 2); }
void QmedG711_SetSampleSize(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 2, v); }

uint32_t Qmed_GetG726Size(uint8_t version) { return Qmed_GetKindSize(QMED_KIND_G726, version); }
void* Qmed_CreateG726(uint8_t version, uint32_t word0) { return Qmed_CreateKind(QMED_KIND_G726, version, word0); }
uint32_t QmedG726_GetBitRate(const void* q) { return Qmed_GetPayloadWord(q, 1); }
void QmedG726_SetBitRate(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 1, v); }
uint32_t QmedG726_GetPayloadWord2(const void* q) { return Qmed_GetPayloadWord(q, 2); }
void QmedG726_SetPayloadWord2(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 2, v); }
uint32_t QmedG726_GetSampleSize(const void* q) { return Qmed_GetPayloadWord(q, 3); }
void QmedG726_SetSampleSize(void* q, uint32_t v) { Qmed_SetPayloadWord(q, 3, v); }
