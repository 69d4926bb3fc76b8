// Reader type "jpeg": cuts a file or named pipe of back-to-back JPEG pictures
// at their SOI and EOI markers and gives each picture as a version-1 QBox of
// stream type 13 (g_jpegReaderOps in readstreamer.h).
#pragma once
#include <cstdint>

constexpr uint32_t JPGR_PIECE = 32768;
constexpr int JPGR_MAX_PIECES = 256;  // read per call, and the largest picture in pieces
constexpr int JPGR_BOXES = 32;

// Results of get block besides a box: 0 nothing yet (or looped back),
// -1 end of the source, -3 byte limit passed, -4 out of memory.
constexpr int32_t JPGR_END = -1;
constexpr int32_t JPGR_LIMIT = -3;
constexpr int32_t JPGR_NO_MEMORY = -4;

void* jpgReaderCreate(const int32_t* first_ids, const int32_t* second_ids, int count);
int jpgReaderOpen(void* handle, const char* name);
int jpgReaderClose(void* handle);
int jpgMakeQBox(void* handle, uint8_t** data, int32_t* size, int32_t* au_count, int32_t* stream_id, int32_t* kind);
int jpgReaderCommand(void* handle, int code, int32_t value, int32_t extra);
int jpgReaderSwitchSource(void* handle, const int32_t* first_ids, const int32_t* second_ids, int count,
                          int name_changed);
int jpgReaderQuery(void* handle, int code, int64_t* value);
