// livecat: a small host over the Live_ functions of libMediaTapOCX41.
//
//   livecat [-m METHOD] [-u USER] [-p PASSWORD] [-n FRAMES] [-t SECONDS]
//           [-o FILE] [-a FILE] [--sync] [--playback CMD[,CMD...]] [--start TEXT]
//           [--end TEXT] [--scale TEXT] [--refresh TEXT] [--gap MS] [--export]
//           [--talk FILE] [--talk-bits BITS] [--talk-block BYTES]
//           [--talk-rate BYTES_PER_SECOND] URL [PORT]
//
// Opens slot 0 with the method (6, an HTTP stream, by default), prints
// "msg ID WPARAM LPARAM" for every message the library posts and
// "frame SLOT TYPE KIND LENGTH WxH VIDEOKIND SOURCEKIND" for every frame,
// appends the payloads to FILE, and prints "frames N" at the end. With -n it
// disconnects once N frames came and exits 0 when they came within the time
// (-t, 10 s by default); without -n it runs until the session closes or the
// time is up. A GR session (methods 10-12) also prints "grinfo TEXT" once it
// is up and "grmsg TYPE LENGTH" for every message the recorder sends unasked.
//
// Audio frames also print "audio CLOCKRATE BITSORRATE CONFIGLEN TIMESTAMP";
// with -a their payloads go to that file (AAC with an ADTS header each) and
// -o then takes the video only. A frame with an RTP header extension prints
// "ext ID LENGTH HEX" (up to the first 16 bytes).
//
// --playback switches the library into playback mode (--export also into
// export mode) and, once the session is up (1094 with 0, or 1234), gives the
// commands one after the other, --gap ms apart (1000), with the --start,
// --end, --scale and --refresh texts (CMD:SCALE gives one command its own
// scale text), printing "cmd N" before each. The receiver's pacing slots
// print "call NAME" (a close calls StopPlayback too). IsPlaybackActive
// answers 1 between StartPlayback and the next StopPlayback. After the
// commands it prints "connected N" (IsConnected).
//
// --talk sends the file's bytes back to the camera once the session is up:
// "talk init R" (InitializeSendAudio with --talk-bits, 8 by default), then
// blocks of --talk-block bytes (256) paced at --talk-rate bytes a second
// (8000), then "talk sent BLOCKS".
//
// KX7000 and DOME (20, 21) read their device constants from the file that
// MEDIATAP_CONFIG names; they and the Sony push (31) print "videoinfo FPS
// BYTES" before the disconnect.
//
// Exit 1 when the connect failed or too few frames came, 2 for a usage error.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_tap.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "platform/sync.h"

namespace {

std::mutex g_outputLock;
FILE* g_payloads = nullptr;
FILE* g_audio = nullptr;
bool g_playbackActive = false;
bool g_logCalls = false; // with --playback
bool g_ready = false;
unsigned g_frames = 0;
bool g_closed = false;
bool g_connectFailed = false;
bool g_connected = false;
LIVE_HANDLE g_tap = nullptr;
unsigned g_method = 0;

class Receiver final : public _IStreamReceiver2 {
public:
    void OnLiveFrame(FrameDescriptor* f) override { Print(f); }
    void OnPlaybackFrame(FrameDescriptor* f) override { Print(f); }
    void StartPlayback() override
    {
        Call("StartPlayback");
        g_playbackActive = true;
    }
    void CreatePlaybackEvent() override { Call("CreatePlaybackEvent"); }
    void PausePlayback(int hold) override { Call(hold ? "PausePlayback 1" : "PausePlayback 0"); }
    void StopPlayback() override
    {
        Call("StopPlayback");
        g_playbackActive = false;
    }
    void FlushLiveFrames() override { Call("FlushLiveFrames"); }
    int IsPlaybackActive() override
    {
        Call("IsPlaybackActive");
        return g_playbackActive ? 1 : 0;
    }
    void OnGRMessage(std::uint32_t, _GR_HEADER_T* h, void*, std::uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::printf("grmsg %u %u\n", unsigned(h->type), length);
        std::fflush(stdout);
    }

private:
    static void Call(const char* name)
    {
        if (!g_logCalls)
            return;
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::printf("call %s\n", name);
        std::fflush(stdout);
    }
    // An ADTS header for one AAC frame from the AudioSpecificConfig.
    static void WriteAdts(const FrameDescriptor* f)
    {
        if (!f->config || f->configLength < 2)
            return;
        const unsigned object = f->config[0] >> 3;
        const unsigned frequency = ((f->config[0] & 7u) << 1) | (f->config[1] >> 7);
        const unsigned channels = (f->config[1] >> 3) & 15u;
        const unsigned n = f->length + 7;
        unsigned char h[7] = {0xFF,
                              0xF1,
                              static_cast<unsigned char>(((object - 1) << 6) | (frequency << 2) | (channels >> 2)),
                              static_cast<unsigned char>(((channels & 3) << 6) | (n >> 11)),
                              static_cast<unsigned char>(n >> 3),
                              static_cast<unsigned char>(((n & 7) << 5) | 0x1F),
                              0xFC};
        std::fwrite(h, 1, sizeof h, g_audio);
    }
    static void Print(const FrameDescriptor* f)
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::printf("frame %u %d %d %u %dx%d %d %u\n", f->slot, f->frameType, f->mediaKind, f->length, f->width,
                    f->height, f->videoKind, unsigned(f->sourceKind));
        const bool audio = f->mediaKind == LIVE_MEDIA_AUDIO;
        if (audio)
            std::printf("audio %d %d %u %u\n", f->clockRate, f->bitsOrRate, f->configLength, f->rtpTimestamp);
        if (f->extension && f->extensionLength) {
            std::printf("ext 0x%04X %u ", f->extensionId, f->extensionLength);
            for (unsigned i = 0; i < f->extensionLength && i < 16; ++i)
                std::printf("%02x", f->extension[i]);
            std::printf("\n");
        }
        std::fflush(stdout);
        if (audio && g_audio && f->data && f->length) {
            if (f->frameType == LIVE_FRAME_AAC)
                WriteAdts(f);
            std::fwrite(f->data, 1, f->length, g_audio);
        } else if ((!audio || !g_audio) && g_payloads && f->data && f->length) {
            std::fwrite(f->data, 1, f->length, g_payloads);
        }
        ++g_frames;
    }
};

pc::LResult WindowProc(pc::WindowHandle, std::uint32_t message, pc::WParam wParam, pc::LParam lParam)
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    std::printf("msg %u %lu %ld\n", message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
    std::fflush(stdout);
    if (message == WM_LIVE_PLAYBACK_READY) {
        g_connected = true;
        g_ready = true;
    } else if (message == WM_LIVE_PLAYBACK_CLOSED) {
        g_closed = true;
    } else if (message == WM_LIVE_CONNECT_RESULT) {
        if (lParam == 0) {
            g_connected = true;
            g_ready = true;
            if (g_method >= LIVE_METHOD_GR && g_method <= LIVE_METHOD_GR_TUNNEL_CMD) {
                const char* info = Live_GRGetCameraInfo(g_tap, 0);
                std::printf("grinfo %s\n", info ? info : "");
                std::fflush(stdout);
            }
        } else
            g_connectFailed = true;
    } else if (message == WM_LIVE_CLOSED) {
        g_closed = true;
    }
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: livecat [-m METHOD] [-u USER] [-p PASSWORD] [-n FRAMES] [-t SECONDS] "
                 "[-o FILE] [-a FILE] [--sync] [--playback CMD[,CMD...]] [--start TEXT] [--end TEXT] "
                 "[--scale TEXT] [--refresh TEXT] [--gap MS] [--export] [--talk FILE] [--talk-bits BITS] "
                 "[--talk-block BYTES] [--talk-rate BYTES_PER_SECOND] URL [PORT]\n");
    return 2;
}

// Runs the window's messages until done() or the deadline (tick count).
template <typename Done>
void Pump(std::uint32_t deadline, Done done)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g_outputLock);
            if (done())
                return;
        }
        std::int64_t left = std::int64_t(deadline) - std::int64_t(pc::GetTickCount());
        if (left <= 0)
            return;
        if (pc::MsgWaitForMessage(left > 50 ? 50 : std::uint32_t(left))) {
            pc::Msg m;
            while (pc::PeekMessage(&m, nullptr, 0, 0, true))
                pc::DispatchMessage(&m);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    unsigned method = LIVE_METHOD_HTTP;
    const char* user = "";
    const char* password = "";
    unsigned wanted = 0;
    unsigned seconds = 10;
    const char* outPath = nullptr;
    const char* audioPath = nullptr;
    bool sync = false;
    std::vector<std::pair<unsigned, std::string>> commands; // command, its scale text ("" for --scale)
    bool playback = false, exportMode = false;
    std::string start, end, scale, refresh;
    unsigned gap = 1000;
    const char* talkPath = nullptr;
    unsigned talkBits = 8, talkBlock = 256, talkRate = 8000;
    const char* url = nullptr;
    unsigned port = 80;
    bool portGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--playback" || a == "--start" || a == "--end" || a == "--scale" || a == "--refresh" || a == "--gap" ||
            a == "--talk" || a == "--talk-bits" || a == "--talk-block" || a == "--talk-rate" || a == "-a") {
            const char* v = value();
            if (!v)
                return Usage();
            if (a == "--playback") {
                playback = true;
                for (const char* p = v; *p;) {
                    char* e = nullptr;
                    unsigned c = unsigned(std::strtoul(p, &e, 10));
                    if (e == p)
                        return Usage();
                    std::string own;
                    if (*e == ':') { // CMD:SCALE
                        const char* t = e + 1;
                        e = const_cast<char*>(t + std::strcspn(t, ","));
                        own.assign(t, std::size_t(e - t));
                    }
                    commands.emplace_back(c, own);
                    p = *e == ',' ? e + 1 : e;
                }
            } else if (a == "--start") {
                start = v;
            } else if (a == "--end") {
                end = v;
            } else if (a == "--scale") {
                scale = v;
            } else if (a == "--refresh") {
                refresh = v;
            } else if (a == "--gap") {
                gap = unsigned(std::strtoul(v, nullptr, 10));
            } else if (a == "--talk") {
                talkPath = v;
            } else if (a == "--talk-bits") {
                talkBits = unsigned(std::strtoul(v, nullptr, 10));
            } else if (a == "--talk-block") {
                talkBlock = unsigned(std::strtoul(v, nullptr, 10));
            } else if (a == "--talk-rate") {
                talkRate = unsigned(std::strtoul(v, nullptr, 10));
            } else {
                audioPath = v;
            }
        } else if (a == "--export") {
            exportMode = true;
        } else if (a == "-m" || a == "-u" || a == "-p" || a == "-n" || a == "-t" || a == "-o") {
            const char* v = value();
            if (!v)
                return Usage();
            if (a == "-m")
                method = unsigned(std::strtoul(v, nullptr, 10));
            else if (a == "-u")
                user = v;
            else if (a == "-p")
                password = v;
            else if (a == "-n")
                wanted = unsigned(std::strtoul(v, nullptr, 10));
            else if (a == "-t")
                seconds = unsigned(std::strtoul(v, nullptr, 10));
            else
                outPath = v;
        } else if (a == "--sync") {
            sync = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else if (!url) {
            url = argv[i];
        } else if (!portGiven) {
            port = unsigned(std::strtoul(argv[i], nullptr, 10));
            portGiven = true;
        } else {
            return Usage();
        }
    }
    if (!url || port > 65535 || talkBlock == 0 || talkRate == 0)
        return Usage();
    std::vector<char> talk;
    if (talkPath) {
        FILE* f = std::fopen(talkPath, "rb");
        if (!f) {
            std::perror(talkPath);
            return 2;
        }
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            talk.insert(talk.end(), buf, buf + n);
        std::fclose(f);
    }
    if (audioPath && !(g_audio = std::fopen(audioPath, "wb"))) {
        std::perror(audioPath);
        return 2;
    }
    if (outPath && !(g_payloads = std::fopen(outPath, "ab"))) {
        std::perror(outPath);
        return 2;
    }

    Receiver receiver;
    pc::WindowHandle window = pc::CreateMessageWindow(WindowProc);
    LIVE_HANDLE tap = Live_Initialize(16, 0);
    g_tap = tap;
    g_method = method;
    if (!tap || !window) {
        std::fprintf(stderr, "livecat: the library did not start\n");
        return 1;
    }
    const std::uint32_t deadline = pc::GetTickCount() + seconds * 1000;
    g_logCalls = playback;
    if (playback) {
        // The library's own object: the mode holds for every session of it.
        static_cast<CMediaTap*>(tap)->SetNetworkPlaybackMode(1);
        static_cast<CMediaTap*>(tap)->SetNetworkPlaybackExport(exportMode ? 1 : 0);
    }
    int started = Live_Connect(tap, url, std::uint16_t(port), 0, &receiver, window, user, password,
                               LIVE_CONNECTION_METHOD(method), sync ? 0 : 1, 0);
    if (!started) {
        std::printf("connect 0\n");
        Live_Destroy(tap);
        pc::DestroyMessageWindow(window);
        return 1;
    }
    std::atomic<bool> talkStop{false};
    std::thread talker;
    if (playback || talkPath)
        Pump(deadline, [&] { return g_closed || g_connectFailed || g_ready; });
    if (talkPath && g_ready && !g_closed) {
        int r = Live_InitializeSendAudio(tap, 0, std::uint16_t(talkBits));
        {
            std::lock_guard<std::mutex> lock(g_outputLock);
            std::printf("talk init %d\n", r);
            std::fflush(stdout);
        }
        talker = std::thread([&, tap] {
            unsigned blocks = 0;
            const std::uint32_t begin = pc::GetTickCount();
            for (std::size_t at = 0; at < talk.size() && !talkStop; at += talkBlock) {
                std::uint32_t n = std::uint32_t(std::min<std::size_t>(talkBlock, talk.size() - at));
                std::vector<char> block(talk.begin() + long(at), talk.begin() + long(at + n));
                Live_SendAudio(tap, 0, block.data(), n);
                ++blocks;
                // Real time: the next block is due when the bytes so far have played.
                const std::uint64_t due = begin + (std::uint64_t(at + n) * 1000) / talkRate;
                while (!talkStop && pc::GetTickCount() < due)
                    pc::Sleep(2);
            }
            std::lock_guard<std::mutex> lock(g_outputLock);
            std::printf("talk sent %u\n", blocks);
            std::fflush(stdout);
        });
    }
    if (playback && g_ready) {
        for (const auto& [c, own] : commands) {
            {
                std::lock_guard<std::mutex> lock(g_outputLock);
                if (g_closed)
                    break;
                std::printf("cmd %u\n", c);
                std::fflush(stdout);
            }
            static_cast<CMediaTap*>(tap)->SendRTSPCmdOfPlayback(
                url, 0, c, start.c_str(), end.c_str(), own.empty() ? scale.c_str() : own.c_str(), refresh.c_str());
            Pump(pc::GetTickCount() + gap, [&] { return g_closed; });
        }
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::printf("connected %d\n", Live_IsConnected(tap, 0));
        std::fflush(stdout);
    }
    Pump(deadline, [&] { return g_closed || g_connectFailed || (wanted && g_frames >= wanted); });
    talkStop = true;
    if (talker.joinable())
        talker.join();
    bool enough;
    {
        std::lock_guard<std::mutex> lock(g_outputLock);
        enough = wanted ? g_frames >= wanted : (g_connected && !g_connectFailed);
    }
    if (method >= LIVE_METHOD_RTSP_UDP && method <= LIVE_METHOD_RTSP_HTTP) {
        // The session's description: codec, size (rate) and set-up data length
        // per kind, then the last whole second's frame and byte counts.
        for (int kind = 0; kind < 2; ++kind) {
            _AVMEDIA_INFO info{};
            if (Live_GetMediaInfo(tap, 0, MEDIA_STREAM_TYPE(kind), &info)) {
                std::lock_guard<std::mutex> lock(g_outputLock);
                std::printf("mediainfo %s %d %d %d %u\n", kind == 0 ? "video" : "audio", info.codec, info.value1,
                            info.value2, info.configLength);
            }
        }
        std::uint16_t fps = 0;
        std::uint32_t bytes = 0;
        if (Live_GetVideoInfo(tap, 0, &fps, &bytes)) {
            std::lock_guard<std::mutex> lock(g_outputLock);
            std::printf("videoinfo %u %u\n", unsigned(fps), bytes);
        }
        std::fflush(stdout);
    }
    if (method == LIVE_METHOD_KX7000 || method == LIVE_METHOD_DOME || method == LIVE_METHOD_SONY_UDP) {
        // Vendor sessions (their device constants come from the file that
        // MEDIATAP_CONFIG names): the last whole second's frame and byte counts.
        std::uint16_t fps = 0;
        std::uint32_t bytes = 0;
        if (Live_GetVideoInfo(tap, 0, &fps, &bytes)) {
            std::lock_guard<std::mutex> lock(g_outputLock);
            std::printf("videoinfo %u %u\n", unsigned(fps), bytes);
            std::fflush(stdout);
        }
    }
    Live_Disconnect(tap, 0);
    // Show what the close posts (no frame may follow it).
    Pump(pc::GetTickCount() + 1000, [&] { return g_closed || !g_connected; });
    Live_Destroy(tap);
    {
        pc::Msg m;
        while (pc::PeekMessage(&m, nullptr, 0, 0, true))
            pc::DispatchMessage(&m);
    }
    pc::DestroyMessageWindow(window);
    if (g_payloads)
        std::fclose(g_payloads);
    if (g_audio)
        std::fclose(g_audio);
    std::printf("frames %u\n", g_frames);
    return enough ? 0 : 1;
}
