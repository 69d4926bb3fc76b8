// The tables of this file are laid out by hand, a row a line.
// clang-format off
// wsdevd's media service end to end: the real daemon behind the front end,
// with the real streamer where media must play, and curl, xmllint, ffprobe,
// djpeg and the npm onvif client as the peers.
#include "wsdevd_harness.h"

#include <map>
#include <random>

#include "kandor_web.h"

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

// Profiles created and composed by npm onvif and by crafted requests: five
// listed, a created profile's stream, audio switched with its encoder, the
// metadata slot, the profile faults, and eight profiles answered whole.
TEST(WsdevdMediaE2E, CreateComposeAndDeleteProfiles) {
  if (!media_peers()) PEER_MISSING("curl, xmllint and node are needed");
  Camera::Options o;
  o.setup = [](GlobalSetting* g) {
    g->audio.codec = 5;
    g->audio.en = 0;
    g->network.rtsp_port = 554;
  };
  Camera cam(o);
  const auto lines = npm(cam, {"createProfile={\"name\":\"mine\",\"token\":\"p1\"}",
                               "addVideoEncoderConfiguration={\"profileToken\":\"p1\",\"configurationToken\":\"4\"}",
                               "getProfiles", "getStreamUri={\"protocol\":\"RTSP\",\"profileToken\":\"p1\"}",
                               "addAudioEncoderConfiguration={\"profileToken\":\"p1\",\"configurationToken\":\"1\"}",
                               "removeAudioEncoderConfiguration=\"p1\"", "deleteProfile=\"p1\"", "getProfiles"});
  for (const std::string& l : lines) EXPECT_EQ(l.find(" error "), std::string::npos) << l;
  ASSERT_GE(lines.size(), 9u);
  EXPECT_NE(lines[1].find("\"token\":\"p1\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"fixed\":false"), std::string::npos) << lines[1];
  size_t n = 0;
  for (size_t at = 0; (at = lines[3].find("\"fixed\":", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 5u) << lines[3];
  EXPECT_NE(lines[3].find("\"name\":\"H264_3\""), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("/ch1/stream3\""), std::string::npos) << lines[4];
  n = 0;
  for (size_t at = 0; (at = lines[8].find("\"fixed\":", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 4u) << lines[8];
  // Audio on with the encoder, off with its removal: 607 with the audio section each time.
  std::vector<uint32_t> audio;
  for (const Change& c : cam.changes())
    if (c.h.id == WSDEVD_CHG_AUDIO && c.data.size() == sizeof(AudioSetting)) {
      AudioSetting a;
      std::memcpy(&a, c.data.data(), sizeof(a));
      audio.push_back(a.en);
    }
  EXPECT_EQ(audio, (std::vector<uint32_t>{1, 0}));
  EXPECT_TRUE(cam.logged("wsdevd 607 -> 224"));

  // Crafted: the fault of each refusal, metadata in slot 4 (618), removal (619).
  std::string body;
  const auto create = [&](const std::string& token) {
    return call(cam, "<trt:CreateProfile><trt:Name>n_" + token + "</trt:Name><trt:Token>" + token +
                         "</trt:Token></trt:CreateProfile>", &body);
  };
  EXPECT_EQ(create("3"), 400);
  expect_fault(cam, 18, "token 3");
  EXPECT_EQ(call(cam, "<trt:DeleteProfile><trt:ProfileToken>3</trt:ProfileToken></trt:DeleteProfile>", &body), 400);
  expect_fault(cam, 19, "delete 3");
  EXPECT_EQ(create("a"), 200) << body;
  EXPECT_EQ(create("a"), 400);
  expect_fault(cam, 18, "duplicate a");
  EXPECT_EQ(call(cam, "<trt:AddMetadataConfiguration><trt:ProfileToken>a</trt:ProfileToken><trt:ConfigurationToken>1"
                      "</trt:ConfigurationToken></trt:AddMetadataConfiguration>", &body), 200) << body;
  EXPECT_EQ(call(cam, "<trt:RemoveMetadataConfiguration><trt:ProfileToken>a</trt:ProfileToken>"
                      "</trt:RemoveMetadataConfiguration>", &body), 200) << body;
  bool meta_add = false, meta_remove = false;
  for (const Change& c : cam.changes()) {
    meta_add |= c.h.id == WSDEVD_CHG_META_ADD && c.param == 4;
    meta_remove |= c.h.id == WSDEVD_CHG_META_REMOVE && c.param == 4;
  }
  EXPECT_TRUE(meta_add);
  EXPECT_TRUE(meta_remove);
  EXPECT_TRUE(cam.logged("wsdevd 618 recorded"));
  for (const char* t : {"b", "c", "d"}) EXPECT_EQ(create(t), 200) << t << body;
  EXPECT_EQ(create("e"), 400);
  expect_fault(cam, 17, "fifth created profile");
  for (const char* t : {"a", "b", "c", "d"})
    EXPECT_EQ(call(cam, std::string("<trt:AddVideoEncoderConfiguration><trt:ProfileToken>") + t +
                            "</trt:ProfileToken><trt:ConfigurationToken>1</trt:ConfigurationToken>"
                            "</trt:AddVideoEncoderConfiguration>", &body), 200) << body;
  // Eight profiles, answered whole through the front end and the tunnel.
  EXPECT_EQ(call(cam, "<trt:GetProfiles/>", &body), 200);
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"Profiles\"])"), "8");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Profiles\"][8]/@token)"), "d");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Profiles\"][1]/@fixed)"), "true");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Profiles\"][5]/@fixed)"), "false");
  std::printf("GetProfiles with eight profiles: %zu bytes\n", body.size());
  // Use counts follow: H264_1 is held by its fixed profile and four created ones.
  EXPECT_EQ(call(cam, "<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>1</trt:ConfigurationToken>"
                      "</trt:GetVideoEncoderConfiguration>", &body), 200);
  EXPECT_EQ(value(cam, "UseCount"), "5");
}

// Crafted requests for the media faults: both subcodes, reason and detail.
// (Fault 9, "request missing" of SetMetadataConfiguration, cannot be sent:
// without its element the dispatcher calls no handler.) 17 is shown above.
TEST(WsdevdMediaE2E, FaultTable) {
  if (!media_peers()) PEER_MISSING("curl, xmllint and node are needed");
  Camera cam;
  const std::string vsc_bounds = "<tt:Name>v</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>1</tt:SourceToken>";
  const std::string h264_1280 = "<tt:Name>H264_1</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>JPEG</tt:Encoding>"
                                "<tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution>"
                                "<tt:Quality>50</tt:Quality>";
  const struct {
    int fault;
    std::string body;
  } cases[] = {
      {1, "<trt:GetProfile><trt:ProfileToken>nope</trt:ProfileToken></trt:GetProfile>"},
      {2, "<trt:AddVideoEncoderConfiguration><trt:ProfileToken>1</trt:ProfileToken><trt:ConfigurationToken>1"
          "</trt:ConfigurationToken></trt:AddVideoEncoderConfiguration>"},
      {3, "<trt:GetVideoSourceConfigurationOptions><trt:ProfileToken>nope</trt:ProfileToken>"
          "</trt:GetVideoSourceConfigurationOptions>"},
      {4, "<trt:RemoveMetadataConfiguration><trt:ProfileToken>nope</trt:ProfileToken>"
          "</trt:RemoveMetadataConfiguration>"},
      {5, "<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>9</trt:ConfigurationToken>"
          "</trt:GetVideoEncoderConfiguration>"},
      {6, "<trt:GetVideoSourceConfigurationOptions><trt:ConfigurationToken>9</trt:ConfigurationToken>"
          "</trt:GetVideoSourceConfigurationOptions>"},
      {7, "<trt:SetVideoSourceConfiguration><trt:Configuration token=\"9\">" + vsc_bounds +
          "<tt:Bounds x=\"0\" y=\"0\" width=\"640\" height=\"480\"/></trt:Configuration><trt:ForcePersistence>true"
          "</trt:ForcePersistence></trt:SetVideoSourceConfiguration>"},
      {8, "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"9\">" + h264_1280 +
          "</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>"},
      {8, "<trt:SetVideoEncoderConfiguration><trt:Configuration><tt:Name>x</tt:Name><tt:UseCount>1</tt:UseCount>"
          "<tt:Encoding>MPEG4</tt:Encoding></trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>"
          "</trt:SetVideoEncoderConfiguration>"},
      {10, "<trt:AddVideoSourceConfiguration><trt:ProfileToken>1</trt:ProfileToken><trt:ConfigurationToken>9"
           "</trt:ConfigurationToken></trt:AddVideoSourceConfiguration>"},
      {11, "<trt:AddAudioSourceConfiguration><trt:ProfileToken>1</trt:ProfileToken><trt:ConfigurationToken>9"
           "</trt:ConfigurationToken></trt:AddAudioSourceConfiguration>"},
      {12, "<trt:SetAudioEncoderConfiguration><trt:Configuration token=\"1\"><tt:Name>a</tt:Name><tt:UseCount>1"
           "</tt:UseCount><tt:Encoding>G711</tt:Encoding><tt:Bitrate>128</tt:Bitrate><tt:SampleRate>8</tt:SampleRate>"
           "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.1.1.1</tt:IPv4Address></tt:Address>"
           "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
           "<tt:SessionTimeout>PT0S</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>true"
           "</trt:ForcePersistence></trt:SetAudioEncoderConfiguration>"},
      {12, "<trt:SetAudioSourceConfiguration><trt:Configuration token=\"2\"><tt:Name>a</tt:Name><tt:UseCount>1"
           "</tt:UseCount><tt:SourceToken>1</tt:SourceToken></trt:Configuration><trt:ForcePersistence>true"
           "</trt:ForcePersistence></trt:SetAudioSourceConfiguration>"},
      {12, "<trt:CreateProfile><trt:Name>n</trt:Name><trt:Token>" + std::string(128, 't') +
           "</trt:Token></trt:CreateProfile>"},
      {13, "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"1\">" + h264_1280 +
           "</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>"},
      {14, "<trt:SetMetadataConfiguration><trt:Configuration><tt:Name>m</tt:Name><tt:UseCount>0</tt:UseCount>"
           "<tt:Multicast/><tt:SessionTimeout>PT10S</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>"
           "true</trt:ForcePersistence></trt:SetMetadataConfiguration>"},
      {15, "<trt:SetMetadataConfiguration><trt:Configuration token=\"1\"><tt:Name>m</tt:Name><tt:UseCount>0"
           "</tt:UseCount><tt:SessionTimeout>10S</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>true"
           "</trt:ForcePersistence></trt:SetMetadataConfiguration>"},
      {16, "<trt:SetVideoSourceConfiguration><trt:Configuration token=\"1\">" + vsc_bounds +
           "<tt:Bounds x=\"5\" y=\"0\" width=\"640\" height=\"480\"/></trt:Configuration><trt:ForcePersistence>true"
           "</trt:ForcePersistence></trt:SetVideoSourceConfiguration>"},
      {18, "<trt:CreateProfile><trt:Name>n</trt:Name><trt:Token>2</trt:Token></trt:CreateProfile>"},
      {19, "<trt:DeleteProfile><trt:ProfileToken>1</trt:ProfileToken></trt:DeleteProfile>"},
      {20, "<trt:GetVideoSourceConfigurationOptions/>"},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(call(cam, c.body, &body), 400) << c.body << "\n" << body;
    expect_fault(cam, c.fault, c.body);
  }
  // The successes next to them change nothing.
  const std::string shm_before = stream_bytes(cam);
  std::string body;
  EXPECT_EQ(call(cam, "<trt:SetMetadataConfiguration><trt:Configuration token=\"1\"><tt:Name>m</tt:Name><tt:UseCount>0"
                      "</tt:UseCount><tt:SessionTimeout>PT10S</tt:SessionTimeout></trt:Configuration>"
                      "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetMetadataConfiguration>", &body),
            200) << body;
  EXPECT_EQ(call(cam, "<trt:SetVideoSourceConfiguration><trt:Configuration token=\"1\">" + vsc_bounds +
                          "<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/></trt:Configuration>"
                          "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoSourceConfiguration>", &body),
            200) << body;
  EXPECT_EQ(stream_bytes(cam), shm_before);
  EXPECT_TRUE(cam.changes().empty());
  // Reads are a guest's; changes are not.
  EXPECT_EQ(call(cam, "<trt:GetProfiles/>", &body, {"guest", "guestpw"}), 200);
  EXPECT_EQ(call(cam, "<trt:CreateProfile><trt:Name>g</trt:Name></trt:CreateProfile>", &body, {"guest", "guestpw"}),
            400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "NotAuthorized");
  EXPECT_EQ(cam.soap(envelope("<trt:GetProfiles/>")), 400);
}

// GetStreamUri over the profiles, setups and HTTP ports; a created profile on
// H264_3, "Dynamic", missing and unknown tokens; GetSnapshotUri for any token.
TEST(WsdevdMediaE2E, UriTable) {
  if (!media_peers()) PEER_MISSING("curl, xmllint and node are needed");
  Camera::Options o;
  o.setup = [](GlobalSetting* g) {
    g->network.rtsp_port = 554;
    g->network.http_port = 80;
  };
  Camera cam(o);
  const std::string ip = get_my_ip("eth0");
  std::string body;
  for (uint32_t http : {80u, 8080u}) {
    cam.shm->network.http_port = http;
    const std::string hp = http == 80 ? "" : ":8080";
    for (int p = 1; p <= 4; ++p) {
      const std::string tok = std::to_string(p), s = std::to_string(p - 1);
      const struct {
        const char *stream, *protocol;
        std::string uri;
      } rows[] = {
          {"RTP-Unicast", "UDP", "rtsp://" + ip + ":554/ch1/stream" + s},
          {"RTP-Unicast", "TCP", "rtsp://" + ip + ":554/ch1/stream" + s},
          {"RTP-Unicast", "RTSP", "rtsp://" + ip + ":554/ch1/stream" + s},
          {"RTP-Multicast", "UDP", "rtsp://" + ip + ":554/ch1/stream" + s + "?multicast=1"},
          {"RTP-Unicast", "HTTP", "http://" + ip + hp + "/ch1/stream" + s},
      };
      for (const auto& r : rows) {
        EXPECT_EQ(call(cam, stream_uri_body(tok, r.stream, r.protocol), &body, {"guest", "guestpw"}), 200) << body;
        EXPECT_EQ(value(cam, "Uri"), r.uri) << tok << " " << r.stream << " " << r.protocol;
        EXPECT_EQ(value(cam, "Timeout"), "PT0S");
        EXPECT_EQ(value(cam, "InvalidAfterConnect"), "false");
      }
    }
    EXPECT_EQ(call(cam, "<trt:GetSnapshotUri><trt:ProfileToken>no-such</trt:ProfileToken></trt:GetSnapshotUri>", &body),
              200);
    EXPECT_EQ(value(cam, "Uri"), "http://" + ip + hp + "/snapshot.jpg");
  }
  // No StreamSetup at all: the unicast form.
  EXPECT_EQ(call(cam, "<trt:GetStreamUri><trt:ProfileToken>2</trt:ProfileToken></trt:GetStreamUri>", &body), 200);
  EXPECT_EQ(value(cam, "Uri"), "rtsp://" + ip + ":554/ch1/stream1");
  EXPECT_EQ(call(cam, "<trt:CreateProfile><trt:Name>c</trt:Name><trt:Token>c3</trt:Token></trt:CreateProfile>", &body),
            200);
  EXPECT_EQ(call(cam, "<trt:AddVideoEncoderConfiguration><trt:ProfileToken>c3</trt:ProfileToken><trt:ConfigurationToken>"
                      "4</trt:ConfigurationToken></trt:AddVideoEncoderConfiguration>", &body), 200);
  EXPECT_EQ(call(cam, stream_uri_body("c3", "RTP-Unicast", "RTSP"), &body), 200);
  EXPECT_EQ(value(cam, "Uri"), "rtsp://" + ip + ":554/ch1/stream3");
  EXPECT_EQ(call(cam, stream_uri_body("Dynamic", "RTP-Unicast", "RTSP"), &body), 200);
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"Uri\"])"), "1");
  EXPECT_EQ(value(cam, "Uri"), "");
  EXPECT_EQ(call(cam, stream_uri_body("", "RTP-Unicast", "RTSP"), &body), 400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "No Profile");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")), "The media profile does not exist.");
  EXPECT_EQ(call(cam, stream_uri_body("zz", "RTP-Unicast", "RTSP"), &body), 400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")),
            "The requested profile token ProfileToken does not exist");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/"
                                 "*[local-name()=\"Value\"]")), "ter:NoProfile");
  // Multicast on "Dynamic" (not a profile of FindProfile) and on an unknown token.
  EXPECT_EQ(call(cam, "<trt:StartMulticastStreaming><trt:ProfileToken>Dynamic</trt:ProfileToken>"
                      "</trt:StartMulticastStreaming>", &body), 400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")),
            "The requested profile token ProfileToken does not exist.");
  EXPECT_EQ(call(cam, "<trt:StopMulticastStreaming><trt:ProfileToken>zz</trt:ProfileToken></trt:StopMulticastStreaming>",
                 &body), 400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")), "The media profile does not exist.");
  // SetSynchronizationPoint: 614, recorded.
  EXPECT_EQ(call(cam, "<trt:SetSynchronizationPoint><trt:ProfileToken>1</trt:ProfileToken>"
                      "</trt:SetSynchronizationPoint>", &body), 200);
  EXPECT_TRUE(cam.logged("wsdevd 614 recorded"));
}

namespace {
// A model-table fixture for the demo's model: main 1920x1080, 1280x720 and
// 640x480 with their sub-stream limits and rates; 1600x1200 not available.
constexpr const char* kModelTables =
    "# fixture\n"
    "[QDX-1080 QDX-2M]\n"
    "sub 10 9 7\n"
    "row 12 7 7 5 30 25 20 15\n"
    "row 7 7 7 5 30 25 20 15\n"
    "row 4 4 4 1 25 15 10 5\n"
    "row 11 4 4 1 0 0 0 0\n";

std::string sizes(const Camera& cam, const std::string& part) {
  std::string out;
  const std::string n = cam.xpath("count(//*[local-name()=\"" + part + "\"]/*[local-name()=\"ResolutionsAvailable\"])");
  for (int i = 1; i <= std::atoi(n.c_str()); ++i) {
    const std::string at = "//*[local-name()=\"" + part + "\"]/*[local-name()=\"ResolutionsAvailable\"][" +
                           std::to_string(i) + "]/*[local-name()=";
    out += (out.empty() ? "" : " ") + cam.xpath("string(" + at + "\"Width\"])") + "x" +
           cam.xpath("string(" + at + "\"Height\"])");
  }
  return out;
}
std::string range_of(const Camera& cam, const std::string& part, const std::string& name) {
  const std::string at = "//*[local-name()=\"" + part + "\"]/*[local-name()=\"" + name + "\"]/*[local-name()=";
  return cam.xpath("string(" + at + "\"Min\"])") + ".." + cam.xpath("string(" + at + "\"Max\"])");
}
}  // namespace

// Encoder options from the model-table fixture, per stream and for all streams.
TEST(WsdevdMediaE2E, OptionsFromTheModelTable) {
  if (!media_peers()) PEER_MISSING("curl, xmllint and node are needed");
  Camera::Options o;
  o.model_tables = kModelTables;
  Camera cam(o);
  ASSERT_EQ(cam.shm->stream[0].width, 1920u);
  const std::string req = "<trt:GetVideoEncoderConfigurationOptions>";
  const std::string end = "</trt:GetVideoEncoderConfigurationOptions>";
  std::string body;
  // Stream 0 (by profile "1"): the H.264 list as its rows, rates of the last row.
  ASSERT_EQ(call(cam, req + "<trt:ProfileToken>1</trt:ProfileToken>" + end, &body), 200) << body;
  EXPECT_EQ(sizes(cam, "H264"), "1920x1080 1280x720 640x480");
  EXPECT_EQ(range_of(cam, "Options", "QualityRange"), "1..100");
  EXPECT_EQ(range_of(cam, "H264", "GovLengthRange"), "1..50");
  EXPECT_EQ(range_of(cam, "H264", "FrameRateRange"), "1..25");
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"JPEG\"])"), "0");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"H264ProfilesSupported\"][3])"), "High");
  // Stream 1 (by configuration "2"): sizes of index 7 down to 1, JPEG only.
  ASSERT_EQ(call(cam, req + "<trt:ConfigurationToken>2</trt:ConfigurationToken>" + end, &body), 200) << body;
  EXPECT_EQ(sizes(cam, "JPEG"), "1280x720 720x576 720x480 640x480 352x288 352x240 320x240");
  EXPECT_EQ(range_of(cam, "JPEG", "FrameRateRange"), "1..25");
  EXPECT_EQ(range_of(cam, "JPEG", "EncodingIntervalRange"), "1..1");
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"H264\"])"), "0");
  // Stream 3 (by profile "4"): index 5 down to 1, GOV up to twice its rate.
  ASSERT_EQ(call(cam, req + "<trt:ProfileToken>4</trt:ProfileToken>" + end, &body), 200) << body;
  EXPECT_EQ(sizes(cam, "H264"), "720x480 640x480 352x288 352x240 320x240");
  EXPECT_EQ(range_of(cam, "H264", "GovLengthRange"), "1..30");
  EXPECT_EQ(range_of(cam, "H264", "FrameRateRange"), "1..15");
  // All streams: each JPEG size once, largest first; the rows' H.264 sizes; the largest rate.
  ASSERT_EQ(call(cam, req + end, &body), 200) << body;
  EXPECT_EQ(sizes(cam, "JPEG"), "1280x720 640x480");
  EXPECT_EQ(sizes(cam, "H264"), "1920x1080 1280x720 640x480");
  EXPECT_EQ(range_of(cam, "JPEG", "FrameRateRange"), "1..30");
  EXPECT_EQ(range_of(cam, "H264", "GovLengthRange"), "1..60");
  // "Dynamic" names stream 4, which has no options.
  EXPECT_NE(call(cam, req + "<trt:ProfileToken>Dynamic</trt:ProfileToken>" + end, &body), 200);
  // The model's frame-rate limit of the table's sizes: 640x480 is allowed on stream 0, 1600x1200 is not.
  EXPECT_EQ(call(cam, "<trt:GetVideoSourceConfigurationOptions><trt:ProfileToken>1</trt:ProfileToken>"
                      "</trt:GetVideoSourceConfigurationOptions>", &body), 200);
  EXPECT_EQ(range_of(cam, "BoundsRange", "WidthRange"), "0..1920");
  EXPECT_EQ(call(cam, "<trt:GetVideoSources/>", &body), 200);
  EXPECT_EQ(value(cam, "Width"), "1920");
}

// Malformed requests get their codes, write nothing and leave the daemon serving.
TEST(WsdevdMediaE2E, BadInputWritesNothing) {
  if (!media_peers()) PEER_MISSING("curl, xmllint and node are needed");
  Camera cam;
  const auto vec = [](const std::string& token, const std::string& enc, const std::string& w, const std::string& h,
                      const std::string& extra) {
    return "<trt:SetVideoEncoderConfiguration><trt:Configuration" + (token.empty() ? "" : " token=\"" + token + "\"") +
           "><tt:Name>x</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>" + enc + "</tt:Encoding><tt:Resolution>"
           "<tt:Width>" + w + "</tt:Width><tt:Height>" + h + "</tt:Height></tt:Resolution><tt:Quality>50</tt:Quality>"
           "<tt:RateControl><tt:FrameRateLimit>10</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
           "<tt:BitrateLimit>1024</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>10</tt:GovLength>"
           "<tt:H264Profile>Main</tt:H264Profile></tt:H264>" + extra + "<tt:SessionTimeout>PT0S</tt:SessionTimeout>"
           "</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>";
  };
  const auto mc = [](const std::string& type, const std::string& ip) {
    return "<tt:Multicast><tt:Address><tt:Type>" + type + "</tt:Type><tt:IPv4Address>" + ip +
           "</tt:IPv4Address></tt:Address><tt:Port>5000</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
           "</tt:Multicast>";
  };
  const std::string big(300, 'x');
  const struct {
    const char* what;
    std::string body;
    int fault;  // media fault number, 0: any refusal
  } cases[] = {
      {"no Configuration", "<trt:SetVideoEncoderConfiguration/>", 0},
      {"over-long token", vec(big, "H264", "1280", "720", ""), 12},
      {"zero width", vec("1", "H264", "0", "720", ""), 13},
      {"zero height", vec("1", "H264", "1280", "0", ""), 13},
      {"huge size", vec("1", "H264", "99999", "99999", ""), 13},
      {"negative size", vec("1", "H264", "-1280", "720", ""), 13},
      {"size the model does not know", vec("1", "H264", "1000", "700", ""), 13},
      {"1600x1200 on a 1080 capture", vec("1", "H264", "1600", "1200", ""), 13},
      {"unknown encoding", vec("1", "H265", "1280", "720", ""), 13},
      {"unknown encoding, no token", vec("", "H265", "1280", "720", ""), 8},
      {"JPEG on stream 0", vec("1", "JPEG", "1280", "720", ""), 13},
      {"multicast octet 300", vec("1", "H264", "1280", "720", mc("IPv4", "300.1.1.1")), 13},
      {"multicast not an address", vec("1", "H264", "1280", "720", mc("IPv4", "abc")), 13},
      {"multicast address too long", vec("1", "H264", "1280", "720", mc("IPv4", "239.100.100.100.1")), 13},
      {"multicast IPv6", vec("1", "H264", "1280", "720", mc("IPv6", "239.1.1.1")), 0},
      {"width not a number", vec("1", "H264", "wide", "720", ""), 0},
      {"over-long profile name", "<trt:CreateProfile><trt:Name>" + big + "</trt:Name></trt:CreateProfile>", 12},
      {"over-long metadata token", "<trt:AddMetadataConfiguration><trt:ProfileToken>1</trt:ProfileToken>"
                                   "<trt:ConfigurationToken>" + big + "</trt:ConfigurationToken>"
                                   "</trt:AddMetadataConfiguration>", 12},
      {"missing profile token", "<trt:AddVideoEncoderConfiguration><trt:ConfigurationToken>1</trt:ConfigurationToken>"
                                "</trt:AddVideoEncoderConfiguration>", 0},
      {"missing multicast token", "<trt:StartMulticastStreaming/>", 0},
      {"unknown multicast profile", "<trt:StartMulticastStreaming><trt:ProfileToken>zz</trt:ProfileToken>"
                                    "</trt:StartMulticastStreaming>", 0},
  };
  const std::string before = stream_bytes(cam);
  for (const auto& c : cases) {
    std::string body;
    const int status = cam.soap(envelope(c.body, security({kOper, kOperPw})), &body);
    EXPECT_TRUE(status == 400 || status == 500) << c.what << " " << status << "\n" << body;
    EXPECT_TRUE(cam.wellformed()) << c.what;
    if (c.fault) expect_fault(cam, c.fault, c.what);
  }
  EXPECT_EQ(stream_bytes(cam), before);
  EXPECT_TRUE(cam.changes().empty());
  std::string body;
  EXPECT_EQ(call(cam, "<trt:GetProfiles/>", &body), 200);
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"Profiles\"])"), "4");
}

// Multicast in a network namespace: StartMulticastStreaming of profile 1
// sends 617 with parameter 1 and both words set, and RTP reaches the group
// with no viewer; StopMulticastStreaming sends 617 with 0 and the packets end.
TEST(WsdevdMediaE2E, MulticastStartsAndStopsInANamespace) {
  if (!have_peer("unshare") || !have_peer("python3") || !have_peer("openssl") || !have_peer("curl"))
    PEER_MISSING("unshare, python3, openssl and curl are needed");
  if (run("unshare -rn true 2>&1 && echo ok").find("ok") == std::string::npos) PEER_MISSING("no network namespaces here");
  char dir[] = "/tmp/wsdevd_mcast.XXXXXX";
  const std::string root = mkdtemp(dir);
  run("mkdir -p '" + root + "/mnt/user/conf.d' '" + root + "/var/run' '" + root + "/etc' && printf "
      "'2:oper:operpw\\n' >'" + root + "/mnt/user/conf.d/users' && chmod 600 '" + root + "/mnt/user/conf.d/users'");
  const std::string env = "CAMERA_ROOT='" + root + "' CAMERA_IPC_BASE=" +
                          std::to_string(0x37000000L + (getpid() % 4096) * 0x1000) + " SOAP_PORT=" +
                          std::to_string(30000 + getpid() % 20000);
  const std::string out = run(env + " timeout 200 unshare -rn '" + std::string(TESTS_DIR) + "/wsdevd/media_netns.sh' '" +
                              SYSMGR_BIN + "' '" + READYD_BIN + "' '" + FRONTEND_BIN + "' '" + STREAMER_BIN + "' '" +
                              WSDEVD_BIN + "' 2>&1");
  const std::string text = "\n" + out;
  const auto n = [&](const std::string& key) {
    const size_t at = text.find("\n" + key + " ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 2);
  };
  EXPECT_EQ(n("baseline"), 0) << out;
  EXPECT_EQ(n("start"), 200) << out;
  EXPECT_GE(n("started"), 50) << out << slurp(root + "/streamer.out").substr(0, 3000);
  EXPECT_EQ(n("stop"), 200) << out;
  EXPECT_EQ(n("stopped"), 0) << out;
  // The messages as the stand-in recorded them: 617, then the RTP section.
  std::vector<std::pair<uint32_t, RtpSetting>> seen;
  const std::string bin = slurp(root + "/var/log/sysmgr_wsdevd.bin");
  for (size_t at = 0; at + 24 <= bin.size();) {
    QueueMsgHeader h;
    uint32_t param;
    std::memcpy(&h, bin.data() + at, 20);
    std::memcpy(&param, bin.data() + at + 20, 4);
    const size_t len = h.kind == 2 ? h.length : 0;
    if (h.id == WSDEVD_CHG_MULTICAST && len == sizeof(RtpSetting)) {
      RtpSetting r;
      std::memcpy(&r, bin.data() + at + 24, sizeof(r));
      seen.emplace_back(param, r);
    }
    at += 24 + len;
  }
  ASSERT_EQ(seen.size(), 2u) << out;
  EXPECT_EQ(seen[0].first, 1u);
  EXPECT_EQ(seen[0].second.rtp_mcast_enable[0], 1u);
  EXPECT_EQ(seen[0].second.rtp_mcast_always_enable[0], 1u);
  EXPECT_EQ(seen[0].second.rtp_mcast_enable[1], 0u);
  EXPECT_EQ(seen[1].first, 0u);
  EXPECT_EQ(seen[1].second.rtp_mcast_enable[0], 0u);
  EXPECT_EQ(seen[1].second.rtp_mcast_always_enable[0], 0u);
  EXPECT_NE(slurp(root + "/var/log/sysmgr.log").find("wsdevd 617 -> 293"), std::string::npos);
  run("rm -rf '" + root + "'");
}

// Every media operation once, as the operator, with the smallest request:
// each answer is well-formed, none is "method not found", and the answers
// that carry the header's types (attributes, element order) read as such.
TEST(WsdevdMediaE2E, EveryOperationAnswersWellFormed) {
  if (!media_peers()) PEER_MISSING("curl, xmllint and node are needed");
  Camera::Options o;
  o.setup = [](GlobalSetting* g) { g->audio.codec = 5; };
  Camera cam(o);
  const std::string p1 = "<trt:ProfileToken>1</trt:ProfileToken>", c1 = "<trt:ConfigurationToken>1</trt:ConfigurationToken>";
  const std::vector<std::pair<std::string, std::string>> ops = {
      {"GetServiceCapabilities", ""}, {"GetVideoSources", ""}, {"GetAudioSources", ""}, {"GetProfiles", ""},
      {"GetProfile", p1}, {"CreateProfile", "<trt:Name>n</trt:Name><trt:Token>sweep</trt:Token>"},
      {"AddVideoEncoderConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>" + c1},
      {"AddVideoSourceConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>" + c1},
      {"AddAudioEncoderConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>" + c1},
      {"AddAudioSourceConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>" + c1},
      {"AddPTZConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>" + c1},
      {"AddMetadataConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>" + c1},
      {"GetProfile", "<trt:ProfileToken>sweep</trt:ProfileToken>"},
      {"RemoveVideoSourceConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>"},
      {"RemoveAudioEncoderConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>"},
      {"RemoveAudioSourceConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>"},
      {"RemovePTZConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>"},
      {"RemoveMetadataConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>"},
      {"RemoveVideoEncoderConfiguration", "<trt:ProfileToken>sweep</trt:ProfileToken>"},
      {"DeleteProfile", "<trt:ProfileToken>sweep</trt:ProfileToken>"},
      {"GetVideoSourceConfigurations", ""}, {"GetVideoEncoderConfigurations", ""},
      {"GetAudioSourceConfigurations", ""}, {"GetAudioEncoderConfigurations", ""}, {"GetMetadataConfigurations", ""},
      {"GetVideoSourceConfiguration", c1}, {"GetVideoEncoderConfiguration", c1},
      {"GetAudioSourceConfiguration", c1}, {"GetAudioEncoderConfiguration", c1}, {"GetMetadataConfiguration", c1},
      {"GetCompatibleVideoEncoderConfigurations", p1}, {"GetCompatibleVideoSourceConfigurations", p1},
      {"GetCompatibleAudioEncoderConfigurations", p1}, {"GetCompatibleAudioSourceConfigurations", p1},
      {"GetCompatibleMetadataConfigurations", p1},
      {"GetVideoSourceConfigurationOptions", p1}, {"GetVideoEncoderConfigurationOptions", ""},
      {"GetAudioSourceConfigurationOptions", p1}, {"GetAudioEncoderConfigurationOptions", p1},
      {"GetMetadataConfigurationOptions", p1}, {"GetGuaranteedNumberOfVideoEncoderInstances", c1},
      {"SetAudioSourceConfiguration", "<trt:Configuration token=\"1\"><tt:Name>a</tt:Name><tt:UseCount>1</tt:UseCount>"
                                      "<tt:SourceToken>1</tt:SourceToken></trt:Configuration>"
                                      "<trt:ForcePersistence>true</trt:ForcePersistence>"},
      {"GetStreamUri", "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
                       "</tt:Transport></trt:StreamSetup>" + p1},
      {"GetSnapshotUri", p1}, {"StartMulticastStreaming", p1}, {"StopMulticastStreaming", p1},
      {"SetSynchronizationPoint", p1},
  };
  for (const auto& [op, inner] : ops) {
    std::string body;
    const int status = call(cam, "<trt:" + op + ">" + inner + "</trt:" + op + ">", &body);
    EXPECT_EQ(status, 200) << op << "\n" << body;
    EXPECT_EQ(cam.xpath("local-name(//*[local-name()=\"Body\"]/*[1])"), op + "Response") << op << "\n" << body;
  }
  // Attributes where the schema has them, elements where it has those.
  std::string body;
  ASSERT_EQ(call(cam, "<trt:GetProfiles/>", &body), 200);
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Profiles\"][2]/@token)"), "2");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Profiles\"][2]/@fixed)"), "true");
  EXPECT_EQ(cam.xpath("local-name(//*[local-name()=\"Profiles\"][1]/*[1])"), "Name");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"VideoSourceConfiguration\"][1]/*[local-name()=\"Bounds\"]/@width)"),
            "1920");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Profiles\"][2]//*[local-name()=\"Encoding\"][1])"), "JPEG");
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"Profiles\"][1]/*[local-name()=\"VideoEncoderConfiguration\"]/"
                      "*[local-name()=\"Resolution\"]/*[local-name()=\"Width\"])"), "1");
  // Sequence order of a video encoder configuration.
  std::string order;
  for (int i = 1; i <= 10; ++i)
    order += cam.xpath("local-name(//*[local-name()=\"Profiles\"][1]/*[local-name()=\"VideoEncoderConfiguration\"]/*[" +
                       std::to_string(i) + "])") + " ";
  EXPECT_EQ(order, "Name UseCount Encoding Resolution Quality RateControl H264 Multicast SessionTimeout  ");
  order.clear();
  for (int i = 1; i <= 6; ++i)
    order += cam.xpath("local-name(//*[local-name()=\"Profiles\"][1]/*[" + std::to_string(i) + "])") + " ";
  EXPECT_EQ(order, "Name VideoSourceConfiguration AudioSourceConfiguration VideoEncoderConfiguration "
                   "MetadataConfiguration  ");
}

// What the camera does not have: audio outputs and decoders, video analytics.
TEST(WsdevdMediaE2E, AudioOutputsDecodersAndAnalyticsAreNotCarriedOut) {
  if (!media_peers()) PEER_MISSING("curl, xmllint and node are needed");
  Camera cam;
  std::string body;
  // Open reads: empty answers without credentials.
  for (const char* op : {"GetAudioDecoderConfigurations", "GetVideoAnalyticsConfiguration", "GetAudioDecoderConfiguration",
                         "GetCompatibleVideoAnalyticsConfigurations", "GetCompatibleAudioOutputConfigurations",
                         "GetCompatibleAudioDecoderConfigurations", "GetAudioDecoderConfigurationOptions"}) {
    EXPECT_EQ(cam.soap(envelope(std::string("<trt:") + op + "/>"), &body), 200) << op << body;
    EXPECT_TRUE(cam.wellformed()) << op;
  }
  // The analytics list after the guest check.
  EXPECT_EQ(cam.soap(envelope("<trt:GetVideoAnalyticsConfigurations/>")), 400);
  EXPECT_EQ(call(cam, "<trt:GetVideoAnalyticsConfigurations/>", &body, {"guest", "guestpw"}), 200);
  // Audio outputs: their fault, without credentials.
  for (const char* op : {"GetAudioOutputs", "GetAudioOutputConfigurations", "GetAudioOutputConfiguration",
                         "GetAudioOutputConfigurationOptions"}) {
    EXPECT_EQ(cam.soap(envelope(std::string("<trt:") + op + "/>"), &body), 400) << op;
    EXPECT_TRUE(cam.wellformed()) << op;
    EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/"
                                   "*[local-name()=\"Value\"]")), "ter:AudioOutputNotSupported") << op;
    EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")),
              "Audio or Audio Outputs are not supported by the device") << op;
  }
  // Setters: the operator's check, then the Receiver fault; nothing changes.
  for (const char* op : {"AddAudioOutputConfiguration", "AddAudioDecoderConfiguration", "RemoveAudioOutputConfiguration",
                         "RemoveAudioDecoderConfiguration", "SetVideoAnalyticsConfiguration",
                         "RemoveVideoAnalyticsConfiguration", "SetAudioDecoderConfiguration",
                         "SetAudioOutputConfiguration", "AddVideoAnalyticsConfiguration"}) {
    EXPECT_EQ(call(cam, std::string("<trt:") + op + "/>", &body, {"guest", "guestpw"}), 400) << op;
    EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "NotAuthorized") << op;
    EXPECT_EQ(call(cam, std::string("<trt:") + op + "/>", &body), 500) << op << body;
    EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Value\"]")), "SOAP-ENV:Receiver") << op;
    EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")),
              "Optional Action Not Implemented") << op;
  }
  EXPECT_TRUE(cam.changes().empty());
}

// Randomly mutated media requests (the body only, so that they pass the
// token check and reach the handlers) leave the daemon answering and its
// sanitizers quiet. The encoder request asks for 60 fps (refused), so that
// few mutants wait out a stream change.
TEST(WsdevdMediaE2E, MutatedMediaRequestsLeaveTheDaemonServing) {
  if (!media_peers()) PEER_MISSING("curl, xmllint and node are needed");
  Camera cam;
  const std::string sock = cam.root + "/tmp/sckonvif.0", file = cam.root + "/mut.xml";
  const std::vector<std::string> bodies = {
      "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"3\"><tt:Name>H264_2</tt:Name><tt:UseCount>1"
      "</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>640</tt:Width><tt:Height>480</tt:Height>"
      "</tt:Resolution><tt:Quality>50</tt:Quality><tt:RateControl><tt:FrameRateLimit>60</tt:FrameRateLimit>"
      "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>512</tt:BitrateLimit></tt:RateControl><tt:H264>"
      "<tt:GovLength>10</tt:GovLength><tt:H264Profile>Baseline</tt:H264Profile></tt:H264><tt:Multicast><tt:Address>"
      "<tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.1.3</tt:IPv4Address></tt:Address><tt:Port>40004</tt:Port>"
      "<tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT0S</tt:SessionTimeout>"
      "</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>",
      "<trt:CreateProfile><trt:Name>m</trt:Name><trt:Token>m1</trt:Token></trt:CreateProfile>",
      "<trt:AddVideoEncoderConfiguration><trt:ProfileToken>m1</trt:ProfileToken><trt:ConfigurationToken>2"
      "</trt:ConfigurationToken></trt:AddVideoEncoderConfiguration>",
      stream_uri_body("m1", "RTP-Multicast", "UDP"),
      "<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>4</trt:ConfigurationToken>"
      "</trt:GetVideoEncoderConfigurationOptions>",
      "<trt:SetVideoSourceConfiguration><trt:Configuration token=\"1\"><tt:Name>v</tt:Name><tt:UseCount>1</tt:UseCount>"
      "<tt:SourceToken>1</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"640\" height=\"480\"/></trt:Configuration>"
      "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoSourceConfiguration>",
      "<trt:DeleteProfile><trt:ProfileToken>m1</trt:ProfileToken></trt:DeleteProfile>",
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 140; ++i) {
    std::string b = bodies[static_cast<size_t>(i) % bodies.size()];
    const int edits = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < edits; ++k) {
      const size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0: b[at] = "0123456789<>/\"x-"[rng() % 16]; break;
        case 1: b.erase(at, 1 + rng() % 12); break;
        case 2: b.insert(at, b.substr(rng() % b.size(), 1 + rng() % 40)); break;
        default: b.insert(at, std::string(1 + rng() % 200, "9a<"[rng() % 3])); break;
      }
      if (b.empty()) b = "x";
    }
    std::ofstream(file, std::ios::binary) << envelope(b, security({kOper, kOperPw}));
    // An envelope left open at its end waits out the server's 10-s I/O limit:
    // 5 s here, then the next one.
    run("curl -s -o /dev/null --max-time 5 --unix-socket '" + sock + "' -H 'Content-Type: application/soap+xml' "
        "--data-binary @'" + file + "' http://cam/onvif/device_service");
  }
  std::string body;
  EXPECT_EQ(call(cam, "<trt:GetProfiles/>", &body), 200);
  const int profiles = std::atoi(cam.xpath("count(//*[local-name()=\"Profiles\"])").c_str());
  EXPECT_GE(profiles, 4);
  EXPECT_LE(profiles, 8);
  EXPECT_EQ(cam.soap(envelope("<tds:GetSystemDateAndTime/>")), 200);
}
