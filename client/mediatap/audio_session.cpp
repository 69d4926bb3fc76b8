// The audio back-channel of an RTSP session: the host's microphone audio as
// RTP to the camera, on the audio track's server port over UDP or
// interleaved (channel 0) in the RTSP connection or the tunnel's POST.
//
// The packet form is the one the camera's own back-channel reader takes:
// payload type 97, the camera's audio SSRC, sequence numbers from 0;
// timestamps advance by the bytes sent over UDP and stay fixed over TCP and
// the tunnel. 16-bit linear PCM is swapped into network order in the
// caller's buffer. Over the tunnel each packet is Base64-encoded like every
// request on the POST connection.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "audio_depack.h"
#include "base64.h"
#include "media_tap.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "rtsp_client.h"
#include "sdp.h"
#include "session_slot.h"

using namespace MTAPNS;

namespace {

constexpr std::int32_t kSilentMs = 3000; // over TCP: the camera has gone quiet (monotonic)
constexpr int kWaitEvery = 15;           // every 15th pending send waits for itself
constexpr std::uint32_t kSendWaitMs = 5000;

enum class Path { kTcp, kUdp, kTunnel };

// A send record that owns buf (malloc'd).
_PER_IO_DATA* RecordOf(unsigned char* buf, std::uint32_t length, std::uint32_t slot, std::uint32_t generation)
{
    auto* io = new _PER_IO_DATA{};
    io->kind = kIoSend;
    io->buffer = buf;
    io->bufferLength = length;
    io->slot = slot;
    io->generation = generation;
    return io;
}

} // namespace

int CMediaTap::InitializeSendAudio(std::uint32_t slot, std::uint16_t bits)
{
    if (!running_ || !SlotInRange(slot))
        return 0;
    SessionSlot& s = slots_[slot];
    if (!s.active || !s.rtspClient)
        return 0;
    _AVMEDIA_INFO info{};
    if (!GetMediaInfo(slot, MEDIA_STREAM_AUDIO, &info))
        return 0;
    pc::CsLock lock(s.lock);
    auto* client = static_cast<CRTSPClient*>(s.rtspClient);
    if (!client || !s.active || s.handleCount < 1 || !s.handles[0])
        return 0;
    s.audioInfo = info;
    // Only the track right after the selected one, when it is audio.
    const MediaTrack* t = client->GetSdp()->GetTrack(s.selectedTrack + 1);
    if (t && t->mediaType == "audio") {
        s.audioSendBits = bits;
        s.audioSeq = 0;
        s.audioSendTimestamp = 0;
        sockaddr_in to = s.handles[0]->peer;
        to.sin_port = htons(t->serverPort);
        s.audioSendAddress = to;
        s.audioSendEnabled = 1;
    }
    return s.audioSendEnabled;
}

void CMediaTap::SendAudio(std::uint32_t slot, char* data, std::uint32_t length)
{
    if (!running_ || !SlotInRange(slot) || !data || length == 0)
        return;
    SessionSlot& s = slots_[slot];
    if (!s.audioSendEnabled || !s.active)
        return;
    // What the send needs, read under the slot lock (the close frees the
    // handles); the send itself goes out without it.
    Path path;
    pc::SockHandle target;
    sockaddr_in to{};
    std::uint32_t ssrc, generation;
    int codec;
    {
        pc::CsLock lock(s.lock);
        if (!s.audioSendEnabled || !s.active || s.handleCount < 1 || !s.handles[0])
            return;
        _PER_HANDLE_DATA* second = s.handleCount > 1 ? s.handles[1] : nullptr;
        if (!second) {
            path = Path::kTcp;
            target = s.handles[0]->socket;
        } else if (second->kind == kHandleRtp) {
            path = Path::kUdp;
            target = second->socket;
        } else {
            path = Path::kTunnel;
            target = second->socket;
        }
        to = s.audioSendAddress;
        ssrc = s.audioSsrc;
        generation = s.generation;
        codec = s.audioInfo.codec;
    }
    if (target == pc::kInvalidSocket)
        return;
    if (codec == kFramePcm && s.audioSendBits == 16)
        SwapAudioData(data, length);

    unsigned char* packet;
    std::uint32_t size;
    if (path == Path::kUdp) {
        const std::uint32_t timestamp = s.audioSendTimestamp += length;
        packet = BuildAudioPacket(data, length, std::uint16_t(s.audioSeq++), timestamp, ssrc, false);
        size = length + 12;
    } else {
        if (std::int32_t(pc::GetTickCount() - s.lastReceiveTick.load()) > kSilentMs)
            return; // the camera has been silent: it no longer reads
        packet = BuildAudioPacket(data, length, std::uint16_t(s.audioSeq++), s.audioSendTimestamp, ssrc, true);
        size = length + 16;
        if (packet && path == Path::kTunnel) {
            char* text = Base64Encode(packet, int(size));
            std::free(packet);
            packet = reinterpret_cast<unsigned char*>(text);
            size = text ? std::uint32_t(std::strlen(text)) : 0;
        }
    }
    if (!packet)
        return; // too long for one packet, or no memory: this block is dropped

    _PER_IO_DATA* io = RecordOf(packet, size, slot, generation);
    io->refs = 2; // ours, until we know whether we wait
    pc::WsaBuf b{io->bufferLength, reinterpret_cast<char*>(io->buffer)};
    const int r = path == Path::kUdp ? pc::PostSendTo(target, &b, 1, to, &io->overlapped)
                                     : pc::PostSend(target, &b, 1, &io->overlapped);
    const int error = r == 0 ? 0 : pc::WsaGetLastError();
    if (r != 0 && error != pc::kWsaIoPending) {
        // Not started: no completion follows. The back-channel is off.
        FreeIo(io);
        pc::CsLock lock(s.lock);
        if (s.generation == generation) { // not a session that has taken the slot since
            s.audioSendEnabled = 0;
            s.closeReason = LIVE_CLOSE_FAILED;
        }
        return;
    }
    if (r != 0 && path != Path::kUdp && ++s.pendingSendCount % kWaitEvery == 0) {
        for (std::uint32_t waited = 0; !io->completed && waited < kSendWaitMs; ++waited)
            pc::Sleep(1);
    }
    ReleaseIo(io);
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
