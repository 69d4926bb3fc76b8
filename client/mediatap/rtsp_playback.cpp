// Recorded playback over RTSP: the object-wide playback and export modes and
// the playback commands, which become ONVIF replay requests and calls of the
// receiver's pacing slots.
//
// The receiver's slots are called on the host's thread with no library lock
// held; they must not call back into the library. The requests are sent
// under the object and slot locks, so the timer's keep-alive and a close
// never meet them. Playback state (buffered mode, the last command) is
// object-wide: two playback slots share it.
#include <cstdint>

#include "media_tap.h"
#include "platform/sync.h"
#include "rtsp_client.h"
#include "session_slot.h"

namespace {

enum : std::uint32_t {
    kCmdReverseSlow = 2,
    kCmdReverseScaled = 3,
    kCmdReverse = 4,
    kCmdStop = 6,
    kCmdPlay = 7,
    kCmdForwardScaled = 8,
    kCmdPause = 9,
    kCmdMore = 99,
    kCmdPlayNoRate = 100,
    kCmdImmediate = 110,
};

} // namespace

void CMediaTap::SetNetworkPlaybackMode(int on)
{
    networkPlaybackMode_ = on;
}

void CMediaTap::SetNetworkPlaybackExport(int on)
{
    networkPlaybackExport_ = on;
}

void CMediaTap::SendRTSPCmdOfPlayback(const char* url, std::uint32_t slot, std::uint32_t command, const char* start,
                                      const char* end, const char* scale, const char* refresh)
{
    if (!running_ || !SlotInRange(slot))
        return;
    SessionSlot& s = slots_[slot];
    if (!s.rtspClient) {
        PostMsg(slot, WM_LIVE_CONNECT_RESULT, slot, 10);
        return;
    }
    // One request on the slot's client, while it is there.
    auto request = [&](auto send) {
        pc::CsLock objectLock(*objectLock_);
        pc::CsLock slotLock(s.lock);
        if (auto* c = static_cast<CRTSPClient*>(s.rtspClient))
            send(c);
    };
    request([&](CRTSPClient* c) { c->SetUrl(url); });
    _IStreamReceiver* r = s.receiver.load();
    auto stop = [&] {
        if (r) {
            pc::CsLock hold(*receiverLock_);
            r->StopPlayback();
        }
    };
    if (command != lastPlaybackCommand_ && command != kCmdStop && command != kCmdMore) {
        stop();
        bufferedPlayback_ = 0;
    }
    switch (command) {
        case kCmdReverseSlow:
            request([&](CRTSPClient* c) { c->PlayReplay(-1, start, end, refresh); });
            break;
        case kCmdReverseScaled:
            request([&](CRTSPClient* c) { c->PlayReplayScaled(-1, start, end, scale, refresh); });
            break;
        case kCmdReverse:
            request([&](CRTSPClient* c) { c->PlayReplayFull(-1, start, end, refresh); });
            break;
        case kCmdStop:
            if (r) {
                flushing_ = 1;
                r->FlushLiveFrames();
                flushing_ = 0;
            }
            stop();
            bufferedPlayback_ = 0;
            request([&](CRTSPClient* c) { c->PauseReplay(start); });
            break;
        case kCmdPlay:
            request([&](CRTSPClient* c) { c->PlayReplayFull(1, start, end, refresh); });
            break;
        case kCmdForwardScaled:
            request([&](CRTSPClient* c) { c->PlayReplayScaled(1, start, end, scale, refresh); });
            break;
        case kCmdPause:
            if (bufferedPlayback_) {
                if (r)
                    r->PausePlayback(0);
            } else if (r && r->IsPlaybackActive()) {
                r->PausePlayback(0);
            } else {
                if (r) {
                    r->CreatePlaybackEvent();
                    r->StartPlayback();
                }
                request([&](CRTSPClient* c) { c->PlayReplay(1, start, end, refresh); });
            }
            break;
        case kCmdMore:
            bufferedPlayback_ = 1;
            request([&](CRTSPClient* c) { c->PlayReplay(1, start, end, refresh); });
            PostMsg(slot, WM_LIVE_PLAYBACK_STATUS, kCmdPause, 0);
            return;
        case kCmdPlayNoRate:
            request([&](CRTSPClient* c) { c->PlayReplayNoRate(1, start, end, refresh); });
            return;
        case kCmdImmediate:
            request([&](CRTSPClient* c) { c->PlayImmediate(start); });
            return;
        default:
            break;
    }
    lastPlaybackCommand_ = command;
    PostMsg(slot, WM_LIVE_PLAYBACK_STATUS, command, 0);
}
