// CRTSPClient: RTSP 1.0 for one session (DESCRIBE, OPTIONS, SETUP, PLAY), the
// HTTP tunnel's two halves, the session header and the parsed description.
// Before PLAY every request waits for its response on the caller's thread;
// afterwards requests go out without waiting and their responses reach the
// receive handlers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/socket.h"
#include "rtp_packet.h"
#include "sdp.h"

#pragma GCC visibility push(hidden)

// Request states.
enum : int {
    kRtspSendFailed = 0,
    kRtspIdle = 1,
    kRtspDescribe = 2,
    kRtspOptions = 4,
    kRtspPlay = 6,
    kRtspSetup = 7,
    kRtspPause = 9,
};

// ParseResponse results.
enum : int { kResponseComplete = 0, kResponseIncomplete = 1, kResponseBasic = 3, kResponseRefused = -1 };

constexpr int kMaxResponse = 4095;

class CRTSPClient {
public:
    CRTSPClient(pc::SockHandle socket, const char* urlText, std::uint16_t port);
    ~CRTSPClient() = default;
    CRTSPClient(const CRTSPClient&) = delete;
    CRTSPClient& operator=(const CRTSPClient&) = delete;

    void SetCredentials(const char* user, const char* password);
    // 0, -1 failure, 3 the login was refused (a 401 the credentials did not
    // satisfy, or a challenge other than Basic).
    int Describe(int direction);
    int Options();
    int Setup(MediaTrack* track, std::uint16_t clientPort);
    int Play();
    void SetPlayStarted();
    void SetInterleaved() { interleaved_ = 1; }
    int OpenTunnelGet();
    int OpenTunnelPost(pc::SockHandle postSocket);

    int GetState() const { return state_.load(); }
    void SetState(int s) { state_ = s; }
    void SetIdle() { state_ = kRtspIdle; }
    int GetStatus() const { return lastStatus_; }
    const std::string& GetBody() const { return body_; }
    SdpDescription* GetSdp() { return &sdp_; }
    RTPPacket* ParseRTP(const void* data, int length);
    int ParseResponse(const char* text, int length, MediaTrack* track);

    const std::string& url() const { return url_; }
    const std::string& sessionHeader() const { return sessionHeader_; }
    const std::string& sessionCookie() const { return sessionCookie_; }
    std::uint32_t cseq() const { return cseq_; }
    int interleaved() const { return interleaved_; }
    int playStarted() const { return playStarted_; }
    pc::SockHandle socket() const { return socket_; }
    pc::SockHandle postSocket() const { return postSocket_; }
    // Keep-alive period in timer ticks: 32, or half the session timeout when
    // the server announces one below 40 s.
    int KeepAliveTicks() const;
    void SetPlaybackClient(int on) { playbackClient_ = on; }
    int playbackClient() const { return playbackClient_; }

    // Recorded playback (ONVIF replay). SetUrl takes the recording part of url
    // (from the character before "/to/recording") when it differs from the
    // current one; a url without "/to/recording" is ignored. The requests
    // below are only sent (their responses come through the interleaved
    // stream); each PLAY leaves the state 6, the PAUSE 9. 0, or -1 when the
    // send failed. Null texts count as empty.
    void SetUrl(const char* url);
    int PlayReplay(int direction, const char* start, const char* end, const char* refresh);
    int PlayReplayFull(int direction, const char* start, const char* end, const char* refresh);
    int PlayReplayScaled(int direction, const char* start, const char* end, const char* scale, const char* refresh);
    int PlayReplayNoRate(int direction, const char* start, const char* end, const char* refresh);
    int PlayImmediate(const char* start);
    int PauseReplay(const char* start);

    // After PLAY requests go out through this (the engine's overlapped send);
    // a nonzero result marks the state 0. Without one they are sent blocking.
    std::function<int(pc::SockHandle, const char*, std::size_t)> overlappedSend;

private:
    int Exchange(MediaTrack* track);
    std::string CurrentUrl();
    int ReplayPlay(bool rateControl, const char* start, const char* end, const char* refresh, const char* frames,
                   const std::string& scale);
    int SendPlaybackRequest(const std::string& text, int state);
    int SendText(const std::string& text);
    int SendBlocking(const std::string& text);
    int ReadResponse(MediaTrack* track);
    std::string TunnelPath() const;

    int lastStatus_ = 0;
    std::string url_;
    std::string userAgent_ = "axo-client";
    std::string sessionHeader_;
    int sessionTimeout_ = 0;
    std::string user_, password_;
    std::string authHeader_;
    std::mutex lock_;
    int playbackClient_ = 0;
    std::uint32_t cseq_ = 1;
    pc::SockHandle socket_;
    pc::SockHandle postSocket_ = pc::kInvalidSocket;
    std::string requestText_;
    char responseText_[kMaxResponse + 1];
    std::string body_;
    std::atomic<int> state_{kRtspIdle}; // also set by the receive handlers
    std::mutex urlLock_;
    SdpDescription sdp_;
    int playStarted_ = 0;
    int base64Requests_ = 0;
    int interleaved_ = 0;
    std::string sessionCookie_;
    RTPPacket packet_;
};

#pragma GCC visibility pop
