// Members of the audio and playback sessions. Until those sessions exist no
// slot has an audio back-channel or a playback connector, and these give
// their "no session" results.
#include <cstdint>

#include "media_tap.h"
#include "session_slot.h"

int CMediaTap::InitializeSendAudio(std::uint32_t, std::uint16_t)
{
    return 0;   // no slot has an audio track to talk back on
}

void CMediaTap::SendAudio(std::uint32_t, char*, std::uint32_t)
{
}

void CMediaTap::SendRTSPCmdOfPlayback(const char*, std::uint32_t slot, std::uint32_t,
                                      const char*, const char*, const char*, const char*)
{
    if (!running_ || !SlotInRange(slot))
        return;
    if (!slots_[slot].rtspClient)
        PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 10);
}

void CMediaTap::SetNetworkPlaybackMode(int on)
{
    networkPlaybackMode_ = on;
}

void CMediaTap::SetNetworkPlaybackExport(int on)
{
    networkPlaybackExport_ = on;
}

void CMediaTap::SwapAudioData(char* data, std::uint32_t length)
{
    if (!data)
        return;
    for (std::uint32_t i = 0; i + 1 < length; i += 2) {
        char t = data[i];
        data[i] = data[i + 1];
        data[i + 1] = t;
    }
}
