// The RTSP client and the depacketisers against GStreamer's RTSP server: a
// session over RTP/UDP and over interleaved TCP for H.264 (one and several
// slices), MPEG-4 and Motion JPEG; the frames written out must decode with
// ffmpeg -xerror to the count received.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "byte_buffer.h"
#include "peer_check.h"
#include "platform/port_counter.h"
#include "port_pair.h"
#include "rtsp_client.h"
#include "video_depack.h"

namespace {

// Plays a stream from a real RTSP server in a child process and checks that the received pictures
// decode. The session runs in a fixed order: connect, Describe, parse the SDP, Options, Setup,
// Play. RTP packets then go through a VideoDepacketiser into a FrameFile, read from a UDP socket
// or taken out of the RTSP connection by DemuxInterleaved. At the end the bytes are written to a
// temporary file and the frame count from ffmpeg must equal the pictures counted on receipt.
bool HaveGstServer()
{
    return access("/usr/bin/python3", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' 2>/dev/null") ==
               0 &&
           std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

class GstServer {
public:
    // Starts the script with its standard output on a pipe and waits for the first line, so a test
    // that sees ready() can connect at once. If the pipe or the fork fails, ready() stays false.
    GstServer(int port, const char* kind)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            std::string p = std::to_string(port);
            execl("/usr/bin/python3", "python3", RTSP_SERVER_SCRIPT, p.c_str(), kind, "40", (char*)nullptr);
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // and stream flushes copied from the test process.
            _exit(127);
        }
        // The parent must give up its write end; otherwise fgets would not see end of file when
        // the child dies early, and would wait forever.
        close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        char line[256];
        ready_ = f && fgets(line, sizeof line, f) && std::strstr(line, "serving");
        if (f)
            fclose(f);
    }
    ~GstServer()
    {
        // pid_ is -1 when no child was started, and kill with -1 would signal every process it may
        // reach. Waiting afterwards reaps the child before the next case starts.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct FrameFile : VideoFrameSink {
    void OnVideoFrame(const VideoFrame& f) override
    {
        // Setup data is stored too, because the decoder needs it, but only frames of mediaKind 0
        // count as pictures.
        out.append(reinterpret_cast<const char*>(f.data), f.length);
        if (f.mediaKind == 0)
            ++pictures;
        width = f.width;
        height = f.height;
    }
    std::string out;
    int pictures = 0, width = 0, height = 0;
};

// The framecrc output has one line per frame plus header lines starting with "#", so counting the
// other lines gives the frames. Returns -1 when the command cannot be started or prints no number.
int DecodedFrames(const std::string& path, const char* format)
{
    std::string cmd = std::string("ffmpeg -v error -xerror -f ") + format + " -i " + path +
                      " -f framecrc - 2>/dev/null | grep -vc '^#'";
    FILE* p = popen(cmd.c_str(), "r");
    int n = -1;
    if (p) {
        if (fscanf(p, "%d", &n) != 1)
            n = -1;
        pclose(p);
    }
    return n;
}

struct Case {
    const char* kind;
    bool tcp;
    const char* format;
    int codec;
};

class GstSession : public ::testing::TestWithParam<Case> {};

TEST_P(GstSession, HundredFramesDecode)
{
    if (!HaveGstServer())
        PEER_MISSING("GstRtspServer through /usr/bin/python3, or ffmpeg, is missing");
    const Case c = GetParam();
    // Derived from the process id so that parallel runs seldom collide, with the odd port for TCP.
    // Process 12345 gives 20000 + 2345 x 2 = 24690, or 24691 for TCP.
    int port = 20000 + (getpid() % 5000) * 2 + (c.tcp ? 1 : 0);
    GstServer server(port, c.kind);
    ASSERT_TRUE(server.ready());
    pc::SockHandle s = pc::SocketOpen(SOCK_STREAM);
    sockaddr_in peer{};
    ASSERT_TRUE(pc::ResolveIPv4("127.0.0.1", static_cast<std::uint16_t>(port), &peer));
    ASSERT_EQ(pc::SocketConnect(s, peer, 5000), 0);
    // Limits how long a receive can block; the deadline in the loops is checked only between
    // receives.
    pc::SocketSetTimeouts(s, 10000, 10000);
    CRTSPClient client(s, "127.0.0.1/ch1/test", static_cast<std::uint16_t>(port));
    ASSERT_EQ(client.Describe(1), 0);
    // Setup needs a track, and tracks exist only once the SDP is parsed.
    client.GetSdp()->Parse(client.GetBody().c_str());
    ASSERT_EQ(client.Options(), 0);
    ASSERT_GE(client.GetSdp()->GetTrackCount(), 1);
    MediaTrack* track = client.GetSdp()->GetTrack(0);
    EXPECT_EQ(track->codec, c.codec);
    if (c.codec == kFrameH264) {
        EXPECT_GT(track->config.size(), 8u);
    }

    pc::PortCounterNames names;
    // The process id in the names keeps this counter apart from those of other processes.
    names.lockName = "MediaTapGst" + std::to_string(getpid());
    names.mappingName = "MediaTapGstMem" + std::to_string(getpid());
    pc::SockHandle rtp = pc::kInvalidSocket, rtcp = pc::kInvalidSocket;
    std::uint16_t clientPort = 0;
    {
        pc::PortCounter counter(names);
        // Starts at an even port from 30000 to 49998, above the range of the server ports.
        counter.Write(static_cast<std::uint16_t>(30000 + (getpid() % 10000) * 2));
        if (!c.tcp) {
            ASSERT_EQ(AllocatePortPair(&counter, &clientPort, false, &rtp, &rtcp), 1);
        }
    }
    // The names are removed only after the block has destroyed the counter that uses them.
    pc::PortCounter::Remove(names);
    // Must precede Setup, where the transport is agreed. No ports are allocated for TCP, so
    // clientPort stays 0.
    if (c.tcp)
        client.SetInterleaved();
    ASSERT_EQ(client.Setup(track, clientPort), 0);
    EXPECT_EQ(track->setupOk, 1);
    ASSERT_EQ(client.Play(), 0);
    client.SetPlayStarted();

    VideoDepacketiser depack;
    // Over UDP the RTP-Info sequence is known by now. Over TCP the sink's OnResponse sets it,
    // since the reply to Play arrives in the same stream as the packets.
    if (!c.tcp && track->rtpInfoSeqSeen)
        depack.SetFirstSequence(track->rtpInfoSeq);
    FrameFile file;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    if (!c.tcp) {
        sockaddr_in cam = peer;
        unsigned char buf[2048];
        bool first = true;
        while (file.pictures < 100 && std::chrono::steady_clock::now() < deadline) {
            // Waits in short steps so that the deadline is still checked when nothing arrives.
            if (pc::SocketWaitReadable(rtp, 1000) != 1)
                continue;
            sockaddr_in from{};
            int n = pc::SocketRecvFrom(rtp, buf, sizeof buf, &from);
            if (n <= 0 || from.sin_addr.s_addr != cam.sin_addr.s_addr)
                continue;
            RTPPacket p;
            if (!ParseRtpPacket(buf, n, &p))
                continue;
            MediaTrack* t = client.GetSdp()->FindTrack(p.payloadType);
            if (!t)
                continue;
            // Without a sequence number from RTP-Info, the first packet of a known track sets the
            // start.
            if (first && !track->rtpInfoSeqSeen)
                depack.SetFirstSequence(p.sequenceNumber);
            first = false;
            depack.OnPacket(p, *t, true, true, &file);
        }
    } else {
        struct Sink : InterleavedSink {
            bool Active() override { return true; }
            void OnResponse(const char* text, int n) override
            {
                client->ParseResponse(text, n, nullptr);
                MediaTrack* t = client->GetSdp()->GetTrack(0);
                if (t->rtpInfoSeqSeen)
                    depack->SetFirstSequence(t->rtpInfoSeq);
                client->SetIdle();
            }
            int OnPacket(int, const unsigned char* d, int n) override
            {
                RTPPacket p;
                if (!ParseRtpPacket(d, n, &p))
                    return 0;
                if (p.version != 2)
                    return -1;
                MediaTrack* t = client->GetSdp()->FindTrack(p.payloadType);
                if (t)
                    depack->OnPacket(p, *t, false, true, file);
                return 0;
            }
            CRTSPClient* client;
            VideoDepacketiser* depack;
            FrameFile* file;
        } sink;
        sink.client = &client;
        sink.depack = &depack;
        sink.file = &file;
        CByteBuffer buffer(kInterleavedInitial);
        unsigned char buf[8192];
        while (file.pictures < 100 && std::chrono::steady_clock::now() < deadline) {
            int n = pc::SocketRecv(s, buf, sizeof buf);
            ASSERT_GT(n, 0);
            // A read can end in the middle of a frame; the buffer keeps the rest for the next
            // call.
            ASSERT_EQ(DemuxInterleaved(&buffer, buf, static_cast<std::uint32_t>(n), true, &sink), 0);
        }
    }
    pc::SocketClose(s);
    if (rtp != pc::kInvalidSocket)
        pc::SocketClose(rtp);
    if (rtcp != pc::kInvalidSocket)
        pc::SocketClose(rtcp);
    // One TCP read can complete more than one picture, so the count may pass 100. The decoder's
    // count is therefore compared with file.pictures.
    ASSERT_GE(file.pictures, 100);
    EXPECT_EQ(file.width, 320);
    EXPECT_EQ(file.height, 240);
    char path[] = "/tmp/mtap-gst-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used just to reserve a unique name; the file is opened again by that name.
    close(fd);
    std::string out = file.out;
    if (c.codec == kFrameMpeg4)
        out.insert(0, std::string(track->config.begin(), track->config.end()));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // ffmpeg reads the file.
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    EXPECT_EQ(DecodedFrames(path, c.format), file.pictures);
    unlink(path);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, GstSession,
    ::testing::Values(Case{"h264", false, "h264", kFrameH264}, Case{"h264", true, "h264", kFrameH264},
                      Case{"h264slices", false, "h264", kFrameH264}, Case{"h264stap", true, "h264", kFrameH264},
                      Case{"mjpeg", false, "mjpeg", kFrameJpeg}, Case{"mjpeg", true, "mjpeg", kFrameJpeg}));
// MPEG-4 ("mpeg4" in the server script) is not listed yet: the server's
// avenc_mpeg4 pipeline delivers no media to any client here (ffmpeg
// included), so the case would only test the fixture.

} // namespace
