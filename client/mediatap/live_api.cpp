// The flat interface: each Live_ function forwards to the object behind the
// handle; a null handle gives the function's fixed result.
#include "media_tap.h"

namespace {

// Gives C callers a media tap behind an opaque handle. Live_Initialize creates the CMediaTap and
// returns it as the handle, most other functions cast the handle back here and pass their
// arguments on, and Live_Destroy deletes the object, after which the handle must not be used. The
// cast checks nothing, so only a handle from Live_Initialize fits. Apart from the tap itself no
// state is kept here.
CMediaTap* Tap(LIVE_HANDLE handle)
{
    return static_cast<CMediaTap*>(handle);
}

} // namespace

extern "C" {

LIVE_HANDLE Live_Initialize(std::uint32_t slotCount, std::uint32_t workerCount)
{
    auto* tap = new CMediaTap;
    if (!tap->Initialize(slotCount, workerCount)) {
        // A tap that failed to initialize is deleted here, so the caller gets null and has nothing
        // to destroy.
        delete tap;
        return nullptr;
    }
    return tap;
}

void Live_Destroy(LIVE_HANDLE handle)
{
    // Deleting null does nothing, so a null handle needs no test.
    delete Tap(handle);
}

int Live_Connect(LIVE_HANDLE handle, const char* url, std::uint16_t port, std::uint32_t slot,
                 _IStreamReceiver* receiver, LiveWindow window, const char* user, const char* password,
                 LIVE_CONNECTION_METHOD method, int async, std::uint32_t threadId)
{
    if (!handle)
        return 0;
    // The last two arguments are fixed here; callers of this interface cannot set them.
    return Tap(handle)->Connect(url, port, slot, receiver, window, user, password, method, async, threadId, nullptr, 1);
}

int Live_ConnectEx(LIVE_HANDLE handle, _LiveConnectionT* connection)
{
    return handle ? Tap(handle)->ConnectEx(connection, 1) : 0;
}

void Live_Disconnect(LIVE_HANDLE handle, std::uint32_t slot)
{
    if (handle)
        Tap(handle)->Disconnect(slot);
}

int Live_InitializeSendAudio(LIVE_HANDLE handle, std::uint32_t slot, std::uint16_t bits)
{
    return handle ? Tap(handle)->InitializeSendAudio(slot, bits) : 0;
}

void Live_SendAudio(LIVE_HANDLE handle, std::uint32_t slot, char* data, std::uint32_t length)
{
    if (handle)
        Tap(handle)->SendAudio(slot, data, length);
}

int Live_GetVideoInfo(LIVE_HANDLE handle, std::uint32_t slot, std::uint16_t* frames, std::uint32_t* bytes)
{
    if (!handle) {
        // Clears the outputs so that a caller who ignores the result does not read unset values;
        // either pointer may be null here.
        if (frames)
            *frames = 0;
        if (bytes)
            *bytes = 0;
        return 0;
    }
    return Tap(handle)->GetVideoInfo(slot, frames, bytes);
}

int Live_GetMediaInfo(LIVE_HANDLE handle, std::uint32_t slot, MEDIA_STREAM_TYPE type, _AVMEDIA_INFO* info)
{
    return handle ? Tap(handle)->GetMediaInfo(slot, type, info) : 0;
}

const char* Live_GRGetCameraInfo(LIVE_HANDLE handle, std::uint32_t slot)
{
    return handle ? Tap(handle)->GetGRCameraInfo(slot) : nullptr;
}

int Live_SendGRMsg(LIVE_HANDLE handle, std::uint32_t slot, int type, void* payload, std::uint32_t length, int wait)
{
    // The null-handle result differs within the GR functions: -1 here, -3 for receiving and for
    // streams.
    return handle ? Tap(handle)->SendGRMsg(slot, type, payload, length, wait) : -1;
}

int Live_RecvGRMsg(LIVE_HANDLE handle, std::uint32_t slot, _GR_HEADER_T* header, void* buffer, std::uint32_t size,
                   std::uint32_t timeoutMs)
{
    return handle ? Tap(handle)->RecvGRMsg(slot, header, buffer, size, timeoutMs) : -3;
}

int Live_SendGRStream(LIVE_HANDLE handle, std::uint32_t slot, _GR_SENDSTREAM_INFO_T* info, void* data,
                      std::uint32_t length)
{
    return handle ? Tap(handle)->SendGRStream(slot, info, data, length) : -3;
}

void Live_SetItemData(LIVE_HANDLE handle, std::uint32_t slot, std::int32_t value)
{
    if (handle)
        Tap(handle)->SetItemData(slot, value);
}

std::int32_t Live_GetItemData(LIVE_HANDLE handle, std::uint32_t slot)
{
    // A null handle gives 0, which a caller cannot tell from a stored 0.
    return handle ? Tap(handle)->GetItemData(slot) : 0;
}

int Live_SendRTSPGetParameter(LIVE_HANDLE)
{
    // Reports 1 for any handle, null included, and sends nothing.
    return 1;
}

int Live_SendRTSPSetParameter(LIVE_HANDLE)
{
    return 1;
}

int Live_IsConnected(LIVE_HANDLE handle, std::uint32_t slot)
{
    return handle ? Tap(handle)->IsConnected(slot) : 0;
}

void Live_SetNoCheckKeepAlive(LIVE_HANDLE handle, std::uint32_t slot, int on)
{
    if (handle)
        Tap(handle)->SetNoCheckKeepAlive(slot, on);
}

} // extern "C"
