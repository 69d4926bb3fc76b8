// wsdevd's media service end to end: the real daemon behind the front end,
// with the real streamer where media must play, and curl, xmllint, ffprobe,
// djpeg and the npm onvif client as the peers.
#include "wsdevd_harness.h"

#include <map>

namespace {

constexpr const char* kOper = "oper";
constexpr const char* kOperPw = "operpw";

bool media_peers() { return have_peer("curl") && have_peer("xmllint") && have_peer("node"); }

std::string value(const Camera& cam, const std::string& leaf) {
  return cam.xpath("string(//*[local-name()=\"" + leaf + "\"])");
}

// One operation as the operator; the status, with the answer checked well-formed.
int call(const Camera& cam, const std::string& body, std::string* rsp = nullptr, const Token& who = {kOper, kOperPw}) {
  const int status = cam.soap(envelope(body, security(who)), rsp);
  EXPECT_TRUE(cam.wellformed()) << body;
  return status;
}

struct FaultWant {
  const char *code, *subcode, *reason, *detail;
};
// The fault texts of the media service, by number.
const std::map<int, FaultWant> kFault = {
    {1, {"ter:InvalidArgVal", "ter:NoProfile", "No Profile", "The requested profile token ProfileToken does not exist."}},
    {2, {"ter:InvalidArgVal", "ter:NoProfile", "The requested profile token ProfileToken does not exist", ""}},
    {3, {"ter:InvalidArgVal", "ter:NoProfile", "The requested profile token ProfileToken does not exist.", ""}},
    {4, {"ter:InvalidArgVal", "ter:NoProfile", "No config", "The requested profile token ProfileToken does not exist."}},
    {5, {"ter:InvalidArgVal", "ter:NoConfig", "No Config",
         "The requested configuration indicated with ConfigurationToken does not exist."}},
    {6, {"ter:InvalidArgVal", "ter:NoConfig", "The requested configuration does not exist.", ""}},
    {7, {"ter:InvalidArgVal", "ter:NoConfig", "No Config", "The configuration does not exist."}},
    {8, {"ter:InvalidArgVal", "ter:NoConfig", "No config", "The configuration does not exist."}},
    {10, {"ter:InvalidArgVal", "ter:NoConfig",
          "The VideoSourceConfiguration indicated by the ConfigurationToken does not exist", ""}},
    {11, {"ter:InvalidArgVal", "ter:NoConfig",
          "The AudioSourceConfiguration indicated by the ConfigurationToken does not exist", ""}},
    {12, {"ter:InvalidArgVal", "ter:ConfigModify", "Err Config", "The configuration parameters are not possible to set."}},
    {13, {"ter:InvalidArgVal", "ter:ConfigModify", "No modify", "The configuration parameters are not possible to set."}},
    {14, {"ter:InvalidArgVal", "ter:ConfigModify", "The configuration parameters are not possible to set.", ""}},
    {15, {"ter:InvalidArgVal", "ter:ConfigModify", "he configuration parameters are not possible to set.", ""}},
    {16, {"ter:Action", "ter:ConfigurationConflict", "Err Config",
          "The new settings conflicts with other uses of the configuration."}},
    {17, {"ter:Action", "ter:MaxNVTProfiles", "Err profile", "The maximum number of supported profiles has been reached."}},
    {18, {"ter:InvalidArgVal", "ter:ProfileExists", "Err profile", "A profile with the token ProfileToken already exists."}},
    {19, {"ter:Action", "ter:DeletionOfFixedProfile", "Err profile", "The fixed profile cannot be deleted."}},
    {20, {"ter:InvalidArgVal", "ter:NoProfileConfig", "The profile or configuration are not exist.", ""}},
};

// The answer in rsp.xml is media fault n: Sender, both subcodes, reason, detail.
void expect_fault(const Camera& cam, int n, const std::string& what) {
  const FaultWant& f = kFault.at(n);
  const std::string code = "/*[local-name()=\"Code\"]";
  const std::string sub = code + "/*[local-name()=\"Subcode\"]";
  EXPECT_EQ(cam.xpath(fault_path((code + "/*[local-name()=\"Value\"]").c_str())), "SOAP-ENV:Sender") << what;
  EXPECT_EQ(cam.xpath(fault_path((sub + "/*[local-name()=\"Value\"]").c_str())), f.code) << what;
  EXPECT_EQ(cam.xpath(fault_path((sub + "/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]").c_str())), f.subcode)
      << what;
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), f.reason) << what;
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")), f.detail) << what;
}

// The npm onvif client's lines for these steps (node media_client.js).
std::vector<std::string> npm(const Camera& cam, const std::vector<std::string>& steps,
                             const std::string& user = kOper, const std::string& pw = kOperPw) {
  std::string cmd = "cd '" + std::string(TESTS_DIR) + "' && timeout 120 node wsdevd/media_client.js " +
                    std::to_string(cam.port) + " " + user + " " + pw;
  for (const std::string& s : steps) cmd += " '" + s + "'";
  std::vector<std::string> lines;
  std::istringstream in(run(cmd + " 2>&1"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}
std::string line_of(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& l : lines)
    if (l.rfind(name + " ", 0) == 0) return l;
  return "";
}

std::string probe(const std::string& url, const std::string& want, int tries = 8) {
  std::string out;
  for (int i = 0; i < tries; ++i) {
    out = run("timeout 15 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name,width,height "
              "-of default=nw=1 '" + url + "' 2>&1");
    if (out.find(want) != std::string::npos) return out;
    sleep(1);
  }
  return out;
}

std::string with_credentials(const std::string& uri, const std::string& user, const std::string& pw) {
  const size_t at = uri.find("://");
  return at == std::string::npos ? uri : uri.substr(0, at + 3) + user + ":" + pw + "@" + uri.substr(at + 3);
}

std::string stream_uri_body(const std::string& token, const std::string& stream, const std::string& protocol) {
  return "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>" + stream + "</tt:Stream><tt:Transport><tt:Protocol>" +
         protocol + "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" + token +
         "</trt:ProfileToken></trt:GetStreamUri>";
}

bool media_streamer_peers() { return media_peers() && have_peer("ffprobe"); }

Camera::Options with_streamer(bool audio = false) {
  Camera::Options o;
  o.streamer = true;
  if (audio) o.setup = [](GlobalSetting* g) { g->audio.codec = 5; };
  return o;
}

std::string stream_bytes(const Camera& cam) {
  return std::string(reinterpret_cast<const char*>(cam.shm->stream), sizeof(cam.shm->stream)) +
         std::string(reinterpret_cast<const char*>(&cam.shm->rtp), sizeof(cam.shm->rtp));
}

}  // namespace

// The whole connect() of npm onvif, the active source of stream 0, and the
// stream URIs it gets playing from the real streamer.
TEST(WsdevdMediaE2E, NpmConnectAndStreamUrisPlay) {
  if (!media_streamer_peers()) PEER_MISSING("curl, xmllint, node and ffprobe are needed");
  Camera cam(with_streamer());
  ASSERT_GT(cam.rtsp_port, 0);
  cam.shm->network.http_port = static_cast<uint32_t>(cam.port);
  const StreamRecord s0 = cam.shm->stream[0];
  const auto lines = npm(cam, {"getStreamUri={\"protocol\":\"RTSP\"}",
                               "getStreamUri={\"protocol\":\"RTSP\",\"profileToken\":\"2\"}", "getSnapshotUri"});
  const std::string connect = line_of(lines, "connect");
  ASSERT_EQ(connect.rfind("connect ok", 0), 0u) << connect << "\n" << slurp(cam.root + "/wsdevd.out").substr(0, 3000);
  EXPECT_EQ(line_of(lines, "warning"), "");
  char want[512];
  std::snprintf(want, sizeof(want),
                "\"activeSource\":{\"sourceToken\":1,\"profileToken\":1,\"videoSourceConfigurationToken\":1,"
                "\"encoding\":\"H264\",\"width\":%u,\"height\":%u,\"fps\":%u,\"bitrate\":%u",
                s0.width, s0.height, s0.fps, s0.br / 1024);
  EXPECT_NE(connect.find(want), std::string::npos) << connect;
  EXPECT_NE(connect.find("\"profiles\":4"), std::string::npos) << connect;

  const std::string base = "rtsp://127.0.0.2:" + std::to_string(cam.rtsp_port) + "/ch1/stream";
  const std::string uri0 = base + "0", uri1 = base + "1";
  EXPECT_NE(lines.size() > 1 ? lines[1].find("\"uri\":\"" + uri0 + "\"") : std::string::npos, std::string::npos)
      << (lines.size() > 1 ? lines[1] : "");
  EXPECT_NE(lines.size() > 2 ? lines[2].find("\"uri\":\"" + uri1 + "\"") : std::string::npos, std::string::npos)
      << (lines.size() > 2 ? lines[2] : "");
  const std::string h264 = "codec_name=h264\nwidth=" + std::to_string(s0.width) + "\nheight=" + std::to_string(s0.height);
  std::string out = probe(with_credentials(uri0, "admin", "adminpw"), h264);
  EXPECT_NE(out.find(h264), std::string::npos) << out;
  out = probe(with_credentials(uri1, "admin", "adminpw"), "codec_name=mjpeg");
  EXPECT_NE(out.find("codec_name=mjpeg"), std::string::npos) << out;

  // The snapshot URI through the front end (which listens on 127.0.0.1 here):
  // a JPEG that djpeg decodes. npm onvif reads tokens "1" as numbers.
  const std::string snap = "http://127.0.0.2:" + std::to_string(cam.port) + "/snapshot.jpg";
  EXPECT_NE(line_of(lines, "getSnapshotUri").find("\"uri\":\"" + snap + "\""), std::string::npos)
      << line_of(lines, "getSnapshotUri");
  std::string code;
  for (int i = 0; i < 20 && code != "200"; ++i) {
    code = run("curl -s -o '" + cam.root + "/snap.jpg' -w '%{http_code}' --max-time 10 --connect-to 127.0.0.2:" +
               std::to_string(cam.port) + ":127.0.0.1:" + std::to_string(cam.port) + " '" + snap + "'");
    if (code != "200") sleep(1);
  }
  EXPECT_EQ(code, "200");
  if (have_peer("djpeg")) {
    const std::string ppm = run("djpeg -pnm '" + cam.root + "/snap.jpg' 2>/dev/null | head -c 2");
    EXPECT_TRUE(ppm == "P6" || ppm == "P5") << ppm;
  } else if (std::getenv("CI")) {
    ADD_FAILURE() << "djpeg is needed";
  }
}

// An encoder change by npm onvif: 606 with the four records, routed as 222;
// the stream plays at the new size and the values read back. A frame rate
// above the model's maximum is refused and writes nothing.
TEST(WsdevdMediaE2E, EncoderChangeReachesTheStream) {
  if (!media_streamer_peers()) PEER_MISSING("curl, xmllint, node and ffprobe are needed");
  Camera cam(with_streamer());
  ASSERT_EQ(cam.shm->stream[0].width, 1920u);
  const auto lines = npm(cam, {"setVideoEncoderConfiguration={\"token\":\"1\",\"encoding\":\"H264\",\"resolution\":"
                               "{\"width\":1280,\"height\":720},\"quality\":60,\"rateControl\":{\"frameRateLimit\":15,"
                               "\"encodingInterval\":1,\"bitrateLimit\":2048},\"H264\":{\"govLength\":30,"
                               "\"profile\":\"Main\"}}"});
  const std::string set = line_of(lines, "setVideoEncoderConfiguration");
  ASSERT_EQ(set.rfind("setVideoEncoderConfiguration ok", 0), 0u) << set;
  // npm onvif reads the configuration back after the change.
  EXPECT_NE(set.find("\"resolution\":{\"width\":1280,\"height\":720}"), std::string::npos) << set;
  EXPECT_NE(set.find("\"frameRateLimit\":15"), std::string::npos) << set;
  EXPECT_NE(set.find("\"bitrateLimit\":2048"), std::string::npos) << set;
  EXPECT_NE(set.find("\"quality\":60"), std::string::npos) << set;
  EXPECT_NE(set.find("\"H264Profile\":\"Main\""), std::string::npos) << set;
  bool saw = false;
  for (const Change& c : cam.changes())
    if (c.h.id == WSDEVD_CHG_STREAMS) {
      saw = true;
      EXPECT_EQ(c.param, 0u);
      ASSERT_EQ(c.data.size(), 4 * sizeof(StreamRecord));
      StreamRecord r[4];
      std::memcpy(r, c.data.data(), sizeof(r));
      EXPECT_EQ(r[0].width, 1280u);
      EXPECT_EQ(r[0].height, 720u);
      EXPECT_EQ(r[0].fps, 15u);
      EXPECT_EQ(r[0].gop, 15u);  // the new frame rate, whatever GovLength said
      EXPECT_EQ(r[0].br, 2048u * 1024);
      EXPECT_EQ(r[0].maxbr, 6144000u);
      EXPECT_EQ(r[0].maxfps, 30u);
      EXPECT_EQ(r[0].quality, 32u);
      EXPECT_EQ(r[0].pf, 1u);
      for (int n = 1; n < 4; ++n) EXPECT_LE(r[n].fps, 15u) << n;  // never above stream 0
    }
  EXPECT_TRUE(saw);
  EXPECT_TRUE(cam.logged("wsdevd 606 -> 222"));
  const std::string uri = "rtsp://admin:adminpw@127.0.0.2:" + std::to_string(cam.rtsp_port) + "/ch1/stream0";
  const std::string want = "codec_name=h264\nwidth=1280\nheight=720";
  const std::string out = probe(uri, want, 20);
  EXPECT_NE(out.find(want), std::string::npos) << out;

  // Above the model's maximum (30): fault 13, the image byte-identical.
  const std::string before = stream_bytes(cam);
  const size_t changes = cam.changes().size();
  std::string body;
  EXPECT_EQ(call(cam, "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"1\"><tt:Name>H264_1</tt:Name>"
                      "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1280"
                      "</tt:Width><tt:Height>720</tt:Height></tt:Resolution><tt:Quality>60</tt:Quality><tt:RateControl>"
                      "<tt:FrameRateLimit>60</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
                      "<tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>30</tt:GovLength>"
                      "<tt:H264Profile>Main</tt:H264Profile></tt:H264></trt:Configuration><trt:ForcePersistence>true"
                      "</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>", &body),
            400)
      << body;
  expect_fault(cam, 13, "frame rate 60");
  EXPECT_EQ(stream_bytes(cam), before);
  EXPECT_EQ(cam.changes().size(), changes);
}
