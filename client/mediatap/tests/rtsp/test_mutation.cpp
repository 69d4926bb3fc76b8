// Random mutations of valid input through every parser: nothing may crash or
// read outside its input (the sanitizers watch), whatever the result.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "byte_buffer.h"
#include "rtsp_client.h"
#include "sdp.h"
#include "test_support.h"

namespace {

// Feeds damaged copies of valid input to the parsers, text in the first test and packets in the
// second. Mutate makes one to six random edits; after that the parsers run and few results are
// checked, since memory errors are for the sanitizers to report. The generators have fixed seeds,
// so a failing iteration comes back on the next run as long as the number and order of draws stay
// the same.
template <typename T>
void Mutate(std::mt19937& rng, T* v)
{
    // An empty input would make the modulo below divide by zero; the return after erase prevents
    // the same for the next edit.
    if (v->empty())
        return;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        std::size_t at = rng() % v->size();
        switch (rng() % 4) {
            case 0:
                (*v)[at] = static_cast<typename T::value_type>(rng());
                break;
            case 1:
                v->erase(v->begin() + static_cast<long>(at));
                if (v->empty())
                    return;
                break;
            case 2:
                v->insert(v->begin() + static_cast<long>(at), static_cast<typename T::value_type>(rng()));
                break;
            case 3:
                // Cuts behind the chosen element, so at least one stays.
                v->resize(at + 1);
                break;
        }
    }
}

const char kSdp[] =
    "v=0\r\ns=S\r\nc=IN IP4 239.0.0.1/8/2\r\nt=0 0\r\na=control:rtsp://h/x/\r\ni=current:Quad\r\n"
    "m=video 5000/2 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=42;sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==;packetization-mode=1\r\n"
    "a=control:/t1\r\nm=audio 0 RTP/AVP 98 0\r\na=rtpmap:98 mpeg4-generic/16000\r\n"
    "a=fmtp:98 config=1210;sizelength=13;bitrate=1\r\na=control:t2\r\n";

} // namespace

TEST(MediaTapMutation, SdpTransportRtpInfoAndResponses)
{
    std::mt19937 rng(1234);
    std::string response =
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 1234;timeout=30\r\n"
        "Transport: RTP/AVP;unicast;client_port=8000-8001;server_port=1-2;ssrc=12345678;interleaved=0-1\r\n"
        "RTP-Info: url=rtsp://h/x/t1;seq=1,url=t2;seq=9\r\nContent-Length: 10\r\n\r\n0123456789";
    for (int i = 0; i < 20000; ++i) {
        std::string s = kSdp;
        Mutate(rng, &s);
        SdpDescription sdp;
        sdp.baseUrl = "rtsp://h:1/x";
        sdp.Parse(s.c_str());
        for (int k = 0; k < sdp.GetTrackCount(); ++k)
            EXPECT_LE(sdp.GetTrack(k)->mediaType.size(), 11u);
        std::string r = response;
        Mutate(rng, &r);
        // No socket is needed, as the test only calls parsing methods.
        CRTSPClient client(pc::kInvalidSocket, "h/x", 554);
        // The SDP is not mutated here, so track 0 is there for the Transport and RTP-Info values.
        client.GetSdp()->Parse(kSdp);
        client.ParseResponse(r.data(), static_cast<int>(r.size()), client.GetSdp()->GetTrack(0));
        // An edit can raise Content-Length above 10; the body still may not exceed the bytes that
        // were given.
        EXPECT_LE(client.GetBody().size(), r.size());
    }
}

TEST(MediaTapMutation, RtpInterleavedAndVideoPaths)
{
    std::mt19937 rng(99);
    Bytes sps = MakeSps(100, 20, 15, 2);
    MediaTrack h264;
    h264.codec = kFrameH264;
    h264.config = {0, 0, 0, 1};
    h264.config.insert(h264.config.end(), sps.begin(), sps.end());
    MediaTrack jpeg;
    jpeg.codec = kFrameJpeg;
    MediaTrack mp4;
    mp4.codec = kFrameMpeg4;
    Bytes stap = {0x18, 0, static_cast<unsigned char>(sps.size())};
    stap.insert(stap.end(), sps.begin(), sps.end());
    Bytes jpegFirst = {0, 0, 0, 0, 65, 255, 40, 30, 0, 4, 0, 0, 0, 0, 0, 128};
    for (int i = 0; i < 128; ++i)
        jpegFirst.push_back(static_cast<unsigned char>(i + 1));
    jpegFirst.insert(jpegFirst.end(), {1, 2, 3});
    // Start and end fragments are separate seeds drawn at random, so ends also arrive without a
    // start and starts without an end.
    std::vector<std::pair<Bytes, MediaTrack*>> seeds = {
        {stap, &h264},
        {{0x7c, 0x85, 1, 2, 3}, &h264},
        {{0x7c, 0x45, 4}, &h264},
        {{0x65, 1, 2}, &h264},
        {jpegFirst, &jpeg},
        {{0, 0, 0, 9, 1, 50, 40, 30, 5, 6}, &jpeg},
        {{0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20, 0x08, 0xC8, 0x0D, 0x88, 0x9E, 0, 0, 1, 0xB6, 0x10}, &mp4},
    };
    struct Sink : InterleavedSink {
        bool Active() override { return true; }
        void OnResponse(const char*, int) override {}
        int OnPacket(int, const unsigned char* d, int n) override
        {
            RTPPacket p;
            if (!ParseRtpPacket(d, n, &p))
                return 0;
            if (p.version != 2)
                return -1;
            // An edited payload type that is neither 26 nor 97 is taken as H.264, so one
            // depacketiser also gets data of the wrong codec and changes codec between packets.
            MediaTrack* t = p.payloadType == 26 ? jpeg : p.payloadType == 97 ? mp4 : h264;
            depack.OnPacket(p, *t, false, true, &frames);
            return 0;
        }
        MediaTrack *h264, *jpeg, *mp4;
        VideoDepacketiser depack;
        Collector frames;
    } sink;
    // A local class cannot use the variables of the enclosing function, so the tracks are handed
    // over as pointers.
    sink.h264 = &h264;
    sink.jpeg = &jpeg;
    sink.mp4 = &mp4;
    VideoDepacketiser udp;
    Collector udpFrames;
    CByteBuffer buffer(kInterleavedInitial);
    std::uint16_t seq = 0;
    for (int i = 0; i < 30000; ++i) {
        auto& seed = seeds[rng() % seeds.size()];
        int pt = seed.second == &jpeg ? 26 : seed.second == &mp4 ? 97 : 96;
        Bytes pkt = RtpPacketBytes(pt, seq++, 0, rng() % 3 == 0, seed.first);
        // About half of the packets stay intact, so that the depacketisers also reach states that
        // need several good packets.
        if (rng() % 2)
            Mutate(rng, &pkt);
        RTPPacket p;
        if (ParseRtpPacket(pkt.data(), static_cast<int>(pkt.size()), &p))
            udp.OnPacket(p, *seed.second, true, true, &udpFrames);
        Bytes framed = Interleave(0, pkt);
        // Damage before framing keeps the interleaved length correct; damage here can break the
        // prefix or the length, and what remains in the buffer then runs into the next frame.
        if (rng() % 4 == 0)
            Mutate(rng, &framed);
        // A negative result ends the session, so the buffer starts again as for a new connection.
        // The depacketiser in the sink keeps its state.
        if (DemuxInterleaved(&buffer, framed.data(), static_cast<std::uint32_t>(framed.size()), true, &sink) < 0)
            buffer.Reset(kInterleavedInitial);
        // Only finished frames are dropped, to limit memory; partly assembled ones carry over to
        // the next packet.
        udpFrames.frames.clear();
        sink.frames.frames.clear();
    }
}
