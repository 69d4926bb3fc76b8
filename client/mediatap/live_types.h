// What the live-session library and its host share: the frame descriptor, the
// connection record, the media and GR records, the receiver interfaces, the
// connection methods and the window messages.
//
// These records cross the boundary between separately built libraries:
// field order and widths are fixed, pointers are pointer-sized. The offsets
// are pinned below for x86_64 and for 32-bit targets (the ARM cross build
// compiles this header to check them). This header needs nothing but the
// standard integer types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {
class MsgWindow;
}

// A window that receives the library's notifications (the layer's window
// handle; null for none).
using LiveWindow = pc::MsgWindow*;

// --- window messages posted to the host ----------------------------------------

enum : std::uint32_t {
    WM_LIVE_CONNECT_RESULT = 1094,  // wParam slot, lParam 0 or the failure
    WM_LIVE_CLOSED = 1095,          // wParam slot, lParam the close reason
    WM_LIVE_PLAYBACK_STATUS = 1224, // wParam the command, lParam 0
    WM_LIVE_PLAYBACK_READY = 1234,  // wParam slot, lParam 0
    WM_LIVE_PLAYBACK_CLOSED = 1235, // wParam slot, lParam 0
};

// Close reasons (lParam of WM_LIVE_CLOSED).
enum : std::uint32_t {
    LIVE_CLOSE_BY_HOST = 0,
    LIVE_CLOSE_SILENCE = 1,
    LIVE_CLOSE_ENDED = 2,
    LIVE_CLOSE_FAILED = 4,
    LIVE_CLOSE_REFUSED = 6,
    LIVE_CLOSE_HTTP_STATUS = 9,
};

// --- connection methods ----------------------------------------------------------

enum LIVE_CONNECTION_METHOD : std::uint32_t {
    LIVE_METHOD_RTSP_UDP = 1,
    LIVE_METHOD_RTSP_TCP = 2,
    LIVE_METHOD_RTSP_HTTP = 3,
    LIVE_METHOD_HTTP_EVENT = 5,
    LIVE_METHOD_HTTP = 6,
    LIVE_METHOD_GR = 10,
    LIVE_METHOD_GR_TUNNEL = 11,
    LIVE_METHOD_GR_TUNNEL_CMD = 12,
    LIVE_METHOD_KX7000 = 20,
    LIVE_METHOD_DOME = 21,
    LIVE_METHOD_SONY_UDP = 31,
};

enum MEDIA_STREAM_TYPE : std::uint32_t {
    MEDIA_STREAM_VIDEO = 0,
    MEDIA_STREAM_AUDIO = 1,
};

// Frame types (FrameDescriptor::frameType).
enum : std::int32_t {
    LIVE_FRAME_MPEG4 = 0,
    LIVE_FRAME_H264 = 1,
    LIVE_FRAME_PCM = 2,
    LIVE_FRAME_JPEG = 3,
    LIVE_FRAME_G711U = 4,
    LIVE_FRAME_G711A = 5,
    LIVE_FRAME_G726_16 = 6,
    LIVE_FRAME_G726_24 = 7,
    LIVE_FRAME_G726_32 = 8,
    LIVE_FRAME_G726_40 = 9,
    LIVE_FRAME_AAC = 10,
    LIVE_FRAME_HTTP_OTHER = 200,
    LIVE_FRAME_XML = 201,
    LIVE_FRAME_EVENT_TEXT = 202,
    LIVE_FRAME_ONVIF_METADATA = 203,
};

// Media kinds (FrameDescriptor::mediaKind).
enum : std::int32_t {
    LIVE_MEDIA_VIDEO = 0,
    LIVE_MEDIA_AUDIO = 1,
    LIVE_MEDIA_H264_NON_PICTURE = 2,
    LIVE_MEDIA_METADATA = 3,
};

// Source kinds (FrameDescriptor::sourceKind).
enum : std::uint8_t {
    LIVE_SOURCE_RTSP = 0,
    LIVE_SOURCE_HTTP_STREAM = 4,
};

// --- records ---------------------------------------------------------------------

// One received frame, handed to the receiver; the pointers are valid only
// during the call.
struct FrameDescriptor {
    std::uint32_t slot;
    std::int32_t frameType;
    std::int32_t mediaKind;
    const unsigned char* data;
    std::uint32_t length;
    std::uint32_t tickCount;
    std::uint32_t rtpTimestamp;
    std::int32_t width;
    std::int32_t height;
    std::int32_t clockRate;
    std::int32_t bitsOrRate;
    std::int32_t videoKind;
    std::int64_t receiveTime;
    std::uint32_t receiveSeconds;
    std::uint32_t receiveMicroseconds;
    const unsigned char* config;
    std::uint32_t configLength;
    std::uint32_t extensionId;
    const unsigned char* extension;
    std::uint32_t extensionLength;
    std::uint32_t reserved1;
    std::int32_t timeRecord[9]; // broken-down time (struct tm's nine fields)
    std::int32_t keyByte;
    char key[8];
    std::uint8_t lossFlag;
    std::uint8_t sourceKind;
    std::uint8_t eventFlags;
    std::uint8_t reserved2[5];
};

// The connection record of ConnectEx.
struct _LiveConnectionT {
    std::uint32_t slot;
    const char* url;
    std::uint16_t port;
    LIVE_CONNECTION_METHOD method;
    class _IStreamReceiver* receiver;
    const char* user;
    const char* password;
    std::int32_t async;
    LiveWindow window;
    std::uint32_t threadId;
    std::uint32_t optionWord;
    std::uint32_t reserved1;
    char key[8];
    std::uint32_t reserved2;
};

// A track's description (GetMediaInfo).
struct _AVMEDIA_INFO {
    std::int32_t codec;
    std::int32_t value1; // video: width; audio: clock rate
    std::int32_t value2; // video: height; audio: bitsOrRate
    const unsigned char* config;
    std::uint32_t configLength;
};

// A GR message header in host order.
struct _GR_HEADER_T {
    std::uint8_t version;
    std::uint8_t flags;
    std::uint16_t type;
    std::uint16_t payloadLength;
    std::uint16_t channel;
    std::uint16_t sessionId;
    std::uint8_t status;
    std::uint8_t reserved;
};

// What SendGRStream sends before its data.
struct _GR_SENDSTREAM_INFO_T {
    char key[8];
    std::uint32_t kind;
    std::uint32_t length;
};

// --- the host's receiver -------------------------------------------------------

// The order of the virtual functions is the binary interface; there is no
// virtual destructor (the library never deletes a receiver).
class _IStreamReceiver {
public:
    virtual void OnLiveFrame(FrameDescriptor* frame) = 0;     // slot 0
    virtual void OnPlaybackFrame(FrameDescriptor* frame) = 0; // slot 1
    virtual void StartPlayback() = 0;                         // slot 2
    virtual void CreatePlaybackEvent() = 0;                   // slot 3
    virtual void PausePlayback(int hold) = 0;                 // slot 4
    virtual void StopPlayback() = 0;                          // slot 5
    virtual void FlushLiveFrames() = 0;                       // slot 6
    virtual int IsPlaybackActive() = 0;                       // slot 7

protected:
    ~_IStreamReceiver() = default;
};

class _IStreamReceiver2 : public _IStreamReceiver {
public:
    virtual void OnGRMessage(std::uint32_t slot, _GR_HEADER_T* header, void* payload,
                             std::uint32_t length) = 0; // slot 8

protected:
    ~_IStreamReceiver2() = default;
};

// Stored by SetRecorder, never called.
class _IRecorder;

// --- the layouts ---------------------------------------------------------------

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FrameDescriptor) == 144);
static_assert(offsetof(FrameDescriptor, data) == 12);
static_assert(offsetof(FrameDescriptor, length) == 16);
static_assert(offsetof(FrameDescriptor, videoKind) == 44);
static_assert(offsetof(FrameDescriptor, receiveTime) == 48);
static_assert(offsetof(FrameDescriptor, receiveMicroseconds) == 60);
static_assert(offsetof(FrameDescriptor, config) == 64);
static_assert(offsetof(FrameDescriptor, extension) == 76);
static_assert(offsetof(FrameDescriptor, timeRecord) == 88);
static_assert(offsetof(FrameDescriptor, keyByte) == 124);
static_assert(offsetof(FrameDescriptor, key) == 128);
static_assert(offsetof(FrameDescriptor, lossFlag) == 136);
static_assert(offsetof(FrameDescriptor, sourceKind) == 137);
static_assert(offsetof(FrameDescriptor, eventFlags) == 138);
static_assert(sizeof(_LiveConnectionT) == 60);
static_assert(offsetof(_LiveConnectionT, url) == 4);
static_assert(offsetof(_LiveConnectionT, port) == 8);
static_assert(offsetof(_LiveConnectionT, method) == 12);
static_assert(offsetof(_LiveConnectionT, receiver) == 16);
static_assert(offsetof(_LiveConnectionT, async) == 28);
static_assert(offsetof(_LiveConnectionT, window) == 32);
static_assert(offsetof(_LiveConnectionT, threadId) == 36);
static_assert(offsetof(_LiveConnectionT, optionWord) == 40);
static_assert(offsetof(_LiveConnectionT, key) == 48);
static_assert(sizeof(_AVMEDIA_INFO) == 20);
static_assert(offsetof(_AVMEDIA_INFO, config) == 12);
static_assert(offsetof(_AVMEDIA_INFO, configLength) == 16);
#elif defined(__x86_64__)
static_assert(sizeof(FrameDescriptor) == 160);
static_assert(offsetof(FrameDescriptor, data) == 16);
static_assert(offsetof(FrameDescriptor, length) == 24);
static_assert(offsetof(FrameDescriptor, videoKind) == 52);
static_assert(offsetof(FrameDescriptor, receiveTime) == 56);
static_assert(offsetof(FrameDescriptor, receiveMicroseconds) == 68);
static_assert(offsetof(FrameDescriptor, config) == 72);
static_assert(offsetof(FrameDescriptor, extension) == 88);
static_assert(offsetof(FrameDescriptor, timeRecord) == 104);
static_assert(offsetof(FrameDescriptor, keyByte) == 140);
static_assert(offsetof(FrameDescriptor, key) == 144);
static_assert(offsetof(FrameDescriptor, lossFlag) == 152);
static_assert(offsetof(FrameDescriptor, sourceKind) == 153);
static_assert(offsetof(FrameDescriptor, eventFlags) == 154);
static_assert(sizeof(_LiveConnectionT) == 88);
static_assert(offsetof(_LiveConnectionT, url) == 8);
static_assert(offsetof(_LiveConnectionT, port) == 16);
static_assert(offsetof(_LiveConnectionT, method) == 20);
static_assert(offsetof(_LiveConnectionT, receiver) == 24);
static_assert(offsetof(_LiveConnectionT, async) == 48);
static_assert(offsetof(_LiveConnectionT, window) == 56);
static_assert(offsetof(_LiveConnectionT, threadId) == 64);
static_assert(offsetof(_LiveConnectionT, optionWord) == 68);
static_assert(offsetof(_LiveConnectionT, key) == 76);
static_assert(sizeof(_AVMEDIA_INFO) == 32);
static_assert(offsetof(_AVMEDIA_INFO, config) == 16);
static_assert(offsetof(_AVMEDIA_INFO, configLength) == 24);
#endif
static_assert(sizeof(_GR_HEADER_T) == 12);
static_assert(offsetof(_GR_HEADER_T, type) == 2);
static_assert(offsetof(_GR_HEADER_T, payloadLength) == 4);
static_assert(offsetof(_GR_HEADER_T, channel) == 6);
static_assert(offsetof(_GR_HEADER_T, sessionId) == 8);
static_assert(offsetof(_GR_HEADER_T, status) == 10);
static_assert(sizeof(_GR_SENDSTREAM_INFO_T) == 16);
static_assert(offsetof(_GR_SENDSTREAM_INFO_T, kind) == 8);
static_assert(offsetof(_GR_SENDSTREAM_INFO_T, length) == 12);
