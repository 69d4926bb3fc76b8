// The imaging service end to end: npm onvif and curl through the front end;
// levels and white balance as change messages 604/605 in the stand-in's
// record, focus moves as PTZ records, the FCB dome's blocks through the
// scripted box-237 responder.
#include "dome_responder.h"
#include "wsdevd_ptz_support.h"

namespace {

#define NEED_NPM()                                                                                      \
  do {                                                                                                  \
    if (!have_npm_onvif()) PEER_MISSING("node and the npm onvif client (npm ci in tests/) are needed"); \
  } while (0)

constexpr const char* kNs = "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"";

std::string timg(const std::string& op, const std::string& inner) {
  return "<timg:" + op + " " + kNs + ">" + inner + "</timg:" + op + ">";
}

int32_t word(const std::string& data, size_t n) {
  int32_t v = 0;
  if (data.size() >= 4 * n + 4) std::memcpy(&v, data.data() + 4 * n, 4);
  return v;
}

}  // namespace

TEST(WsdevdImaging, LevelsOptionsFocusAndRefusals) {
  NEED_NPM();
  Camera cam(model("sensor_type=1\nptz=0\nfocus=1\n"));
  RecordServer server(cam.root);
  const std::string out =
      npm(cam, {R"(getImagingSettings={})", R"(setImagingSettings={"brightness":50})",
                R"(setImagingSettings={"brightness":50})", R"(setImagingSettings={"brightness":500})",
                R"(getImagingSettings={})", R"(getVideoSourceOptions={})", R"(imagingGetMoveOptions={})",
                R"(imagingGetStatus={})", R"(imagingMove={"continuous":{"speed":1.0}})",
                R"(imagingMove={"continuous":{"speed":1.5}})", R"(imagingStop={})",
                R"(setImagingSettings={"exposure":{"mode":"AUTO"}})", R"(getImagingSettings={"token":"2"})"});
  EXPECT_NE(step_line(out, "getImagingSettings", 0).find("\"brightness\":"), std::string::npos) << out;
  EXPECT_EQ(step_line(out, "setImagingSettings", 0).rfind("setImagingSettings ok", 0), 0u) << out;
  EXPECT_EQ(step_line(out, "setImagingSettings", 1).rfind("setImagingSettings ok", 0), 0u) << "a repeat is accepted";
  EXPECT_NE(step_line(out, "setImagingSettings", 2).find("error ONVIF SOAP Fault: SettingsInvalid"), std::string::npos)
      << "500 % is refused: " << out;
  // Read back from the shared image: 127 of 255 in whole percent; the other
  // levels kept their words.
  const std::string before = step_line(out, "getImagingSettings", 0), after = step_line(out, "getImagingSettings", 1);
  EXPECT_NE(after.find("\"brightness\":49,"), std::string::npos) << out;
  EXPECT_EQ(before.substr(before.find("\"colorSaturation\"")), after.substr(after.find("\"colorSaturation\"")));
  EXPECT_NE(step_line(out, "getVideoSourceOptions").find("\"brightness\":{\"min\":1,\"max\":100}"), std::string::npos)
      << out;
  EXPECT_NE(step_line(out, "getVideoSourceOptions").find("\"autoFocusModes\":[\"AUTO\",\"MANUAL\"]"),
            std::string::npos);
  EXPECT_NE(step_line(out, "imagingGetMoveOptions").find("\"continuous\":{\"speed\":{\"min\":-1,\"max\":1}}"),
            std::string::npos)
      << out;
  EXPECT_NE(step_line(out, "imagingGetStatus").find("\"moveStatus\":\"IDLE\""), std::string::npos) << out;
  EXPECT_EQ(step_line(out, "imagingMove", 0).rfind("imagingMove ok", 0), 0u) << out;
  EXPECT_NE(step_line(out, "imagingMove", 1).find("error"), std::string::npos) << out;
  EXPECT_NE(step_line(out, "setImagingSettings", 3).find("error"), std::string::npos) << "exposure is refused";
  EXPECT_NE(step_line(out, "getImagingSettings", 2).find("The requested VideoSource does not exist"), std::string::npos)
      << out;
  // One 604 with word 0 = 50 % of 255; the repeat changed nothing and sent nothing.
  const std::vector<Change> c604 = changes_of(cam, WSDEVD_CHG_IMAGE);
  ASSERT_EQ(c604.size(), 1u);
  EXPECT_EQ(word(c604[0].data, 0), 127);
  EXPECT_TRUE(changes_of(cam, WSDEVD_CHG_AEAWB).empty()) << "no white balance in the requests";
  EXPECT_TRUE(cam.logged("wsdevd 604 -> 215"));
  // Focus: command 1 with the speed at 28 (model number not 4), then the stop.
  ASSERT_TRUE(server.wait_records(2));
  const std::vector<Record> got = server.records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Expect(1).d(28, 1.0).r) << hex(got[0]);
  EXPECT_EQ(got[1], Expect(1).r);
  // A level below 1 and an unsupported item are refused too.
  for (const std::string& s :
       {std::string("<tt:Brightness>0</tt:Brightness>"), std::string("<tt:IrCutFilter>ON</tt:IrCutFilter>"),
        std::string("<tt:Sharpness>NaN</tt:Sharpness>")}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(admin_soap(cam, timg("SetImagingSettings",
                                   "<timg:VideoSourceToken>1</timg:VideoSourceToken>"
                                   "<timg:ImagingSettings>" +
                                       s + "</timg:ImagingSettings>")),
              400);
    EXPECT_EQ(
        cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
        "ter:SettingsInvalid");
  }
  EXPECT_EQ(changes_of(cam, WSDEVD_CHG_IMAGE).size(), 1u);
  // Guests read, operators change.
  EXPECT_EQ(cam.soap(envelope(timg("GetOptions", "<timg:VideoSourceToken>1</timg:VideoSourceToken>"),
                              security(Token("guest", "guestpw")))),
            200);
  EXPECT_EQ(cam.soap(envelope(timg("Stop", "<timg:VideoSourceToken>1</timg:VideoSourceToken>"),
                              security(Token("guest", "guestpw")))),
            400);
}

// White-balance mode codes by module type, in AeAwbSetting (605).
TEST(WsdevdImaging, WhiteBalanceCodesPerModuleType) {
  NEED_NPM();
  struct Row {
    int type;
    int32_t manual, automatic;
  };
  for (const Row& row : {Row{1, 3, 0}, Row{3, 1, 4}, Row{4, 4, 3}}) {
    SCOPED_TRACE(row.type);
    Camera cam(model("sensor_type=" + std::to_string(row.type) + "\nptz=0\n"));
    const std::string out =
        npm(cam, {R"(setImagingSettings={"whiteBalance":{"mode":"MANUAL","crGain":40,"cbGain":50}})",
                  R"(getImagingSettings={})", R"(setImagingSettings={"whiteBalance":{"mode":"AUTO"}})",
                  R"(getImagingSettings={})", R"(setImagingSettings={"whiteBalance":{"mode":"MANUAL","crGain":300}})"});
    EXPECT_NE(step_line(out, "getImagingSettings", 0)
                  .find("\"whiteBalance\":{\"mode\":\"MANUAL\",\"crGain\":40,\"cbGain\":50}"),
              std::string::npos)
        << out;
    EXPECT_NE(step_line(out, "getImagingSettings", 1).find("\"mode\":\"AUTO\""), std::string::npos) << out;
    EXPECT_NE(step_line(out, "setImagingSettings", 2).find("error"), std::string::npos) << "gain 300 is outside 0..255";
    const std::vector<Change> c605 = changes_of(cam, WSDEVD_CHG_AEAWB);
    ASSERT_EQ(c605.size(), 2u);
    EXPECT_EQ(word(c605[0].data, 0), row.manual);
    EXPECT_EQ(word(c605[0].data, 2), 40);
    EXPECT_EQ(word(c605[0].data, 4), 50);
    EXPECT_EQ(word(c605[1].data, 0), row.automatic);
  }
}

// The FCB dome: levels into its camera block (622), white balance and the
// exposure level read from the dome (626, 625).
TEST(WsdevdImaging, FcbDomeBlocks) {
  NEED_NPM();
  Camera cam(model(kDomeModel));
  RecordServer server(cam.root);
  const int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  ASSERT_GE(q, 0);
  DomeResponder dome(DomeResponder::StreamerSide(q));
  ASSERT_TRUE(dome.box_open());
  dome.answer(47, 5, std::string{0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  dome.answer(51, 2, std::string{4, 20, 30, 0});
  dome.script(58, [](const DomeGroup& g) -> std::optional<DomeReply> { return DomeReply{{DomePart{32, g.data}}}; });
  const std::string out =
      npm(cam, {R"(getImagingSettings={})", R"(setImagingSettings={"brightness":100,"contrast":40})",
                R"(setImagingSettings={"sharpness":50})", R"(imagingMove={"continuous":{"speed":-0.5}})"});
  EXPECT_NE(
      step_line(out, "getImagingSettings").find("\"whiteBalance\":{\"mode\":\"MANUAL\",\"crGain\":20,\"cbGain\":30}"),
      std::string::npos)
      << "the dome's block, type 4 mode 4: " << out;
  EXPECT_EQ(step_line(out, "setImagingSettings", 0).rfind("setImagingSettings ok", 0), 0u) << out;
  const std::vector<Change> c622 = changes_of(cam, 622);
  ASSERT_EQ(c622.size(), 2u);
  EXPECT_EQ(c622[0].h.kind, 2u);
  EXPECT_EQ(c622[0].param, 2u);
  ASSERT_EQ(c622[0].data.size(), 12u);
  EXPECT_EQ(c622[0].data[3], 15) << "100 % of the maximum 15";
  EXPECT_EQ(c622[1].data[0], 7) << "sharpness 50 % of 15";
  EXPECT_EQ(c622[1].data[3], 15) << "the block as the dome answered it";
  EXPECT_TRUE(changes_of(cam, WSDEVD_CHG_IMAGE).empty()) << "contrast is not applied on the dome";
  EXPECT_TRUE(cam.logged("wsdevd 622 -> 257"));
  EXPECT_EQ(changes_of(cam, 625).size(), 1u) << "the exposure level is read once";
  ASSERT_TRUE(server.wait_records(1));
  EXPECT_EQ(server.records().back(), Expect(1).d(28, -0.5).r) << "model 3: command 1";
}

// Model number 4 moves its focus with command 20.
TEST(WsdevdImaging, FocusOfTheModel4Block) {
  NEED_NPM();
  Camera cam(model("sensor_type=4\nsensor_model_number=4\nptz=0\nfocus=1\n"));
  RecordServer server(cam.root);
  const std::string out = npm(cam, {R"(imagingMove={"continuous":{"speed":1.0}})", R"(imagingStop={})"});
  EXPECT_EQ(step_line(out, "imagingMove").rfind("imagingMove ok", 0), 0u) << out;
  ASSERT_TRUE(server.wait_records(2));
  EXPECT_EQ(server.records()[0], Expect(20).d(28, 1.0).r);
  EXPECT_EQ(server.records()[1], Expect(20).r);
}
