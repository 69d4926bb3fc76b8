// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The PTZ service end to end: npm onvif and curl through the front end, a
// test record server in the streamer's place, the scripted box-237
// responder in the dome's; the stand-in system manager routes 621-632.
#include <random>

#include "dome_responder.h"
#include "wsdevd_ptz_support.h"

namespace {

// Only the tptz prefix is declared here. The tt elements used in the inner texts rely on the
// declaration made by the envelope around them.
constexpr const char* kNs = "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"";

// Wraps the inner text in one PTZ operation, ready to be the body of an envelope. The inner text
// is pasted in unescaped, which the tests need for nested elements, so a plain value with special
// characters must be escaped by the caller.
std::string tptz(const std::string& op, const std::string& inner) {
  return "<tptz:" + op + " " + kNs + ">" + inner + "</tptz:" + op + ">";
}

// The do/while(0) makes the check a single statement that takes a semicolon. Being a macro, it
// puts PEER_MISSING into the body of the test itself and not into a helper.
#define NEED_NPM()                                                                              \
  do {                                                                                          \
    if (!have_npm_onvif()) PEER_MISSING("node and the npm onvif client (npm ci in tests/) are needed"); \
  } while (0)

}  // namespace

// Every record of a table of npm onvif calls, byte for byte.
TEST(WsdevdPtz, RecordTableOfNpmCalls) {
  NEED_NPM();
  // The camera comes first because the record server works in its root directory. Locals are
  // destroyed in reverse order, so the server also goes before the camera it depends on.
  Camera cam(model(kDomeModel));
  RecordServer server(cam.root);
  struct Row {
    std::string step;
    std::function<std::vector<Record>()> expect;
    // Only the rows whose expected records begin with the query 254 need these; the others leave
    // them 0.
    int32_t pan = 0, tilt = 0, zoom = 0;  // units the position query answers
  };
  // Mind the names: p08 stands for -0.8 and p_08 for +0.8. These are positions in dome units,
  // which the server reports for the two relative moves.
  const int32_t p08 = pan_units(-0.8), p_08 = pan_units(0.8), t0 = tilt_units(0.3);
  // Builds the two records expected of a relative move. The arithmetic is done in float on purpose
  // of equality: the records are compared byte for byte, and a sum made in double could land on a
  // neighbouring unit. The tilt is not moved in either row, yet it still goes from units to a
  // position and back, since the daemon's record carries it too.
  auto relative = [&](int32_t from, float x, int32_t tilt_from) {
    float pan = static_cast<float>(pan_of_units(from)) + x;
    if (pan < -1) pan = x + 1.0f;
    else if (pan > 1) pan = x - 1.0f;
    const double tilt = static_cast<double>(1.0f + (-2.0f * static_cast<float>(tilt_from)) / 42666.0f);
    // First the position query, then the absolute move with pan at 204 and tilt at 208. The zoom
    // field is not set, as the request has no zoom.
    return std::vector<Record>{Expect(254).r, Expect(255).i(204, pan_units(pan)).i(208, tilt_units(tilt)).r};
  };
  // Expect takes the command and then values by byte offset, d for the eight-byte and i for the
  // four-byte fields. Speeds are float literals because 0.3f widened to double is not 0.3, and the
  // bytes must match. A move without a timeout must carry 10000, one with 5000 exactly that. In
  // the row with onlySendZoom the daemon has to ask first: it keeps the reported pan 0 and tilt
  // 42666 and replaces the zoom 100 with 8191, half of 16383 cut to an integer.
  const std::vector<Row> rows = {
      {R"(continuousMove={"x":0.3,"y":0})", [] { return std::vector<Record>{Expect(1).d(4, 0.3f).d(44, 10000).r}; }},
      {R"(continuousMove={"x":0.3,"y":0,"timeout":5000})",
       [] { return std::vector<Record>{Expect(1).d(4, 0.3f).d(44, 5000).r}; }},
      {R"(continuousMove={"x":0,"y":-0.5,"zoom":0.25,"timeout":1500})",
       [] { return std::vector<Record>{Expect(1).d(12, -0.5f).d(20, 0.25f).d(44, 1500).r}; }},
      {"stop", [] { return std::vector<Record>{Expect(1).r}; }},
      {R"(absoluteMove={"x":1,"y":-1,"zoom":0})",
       [] { return std::vector<Record>{Expect(255).i(204, 0).i(208, 42666).i(212, 0).r}; }},
      {R"(absoluteMove={"x":0,"y":0,"zoom":1})",
       [] { return std::vector<Record>{Expect(255).i(204, 76799).i(208, 21333).i(212, 16383).r}; }},
      {R"(absoluteMove={"zoom":0.5,"onlySendZoom":true})",
       [] { return std::vector<Record>{Expect(254).r, Expect(255).i(204, 0).i(208, 42666).i(212, 8191).r}; }, 0, 42666,
       100},
      {R"(relativeMove={"x":-0.4,"y":0})", [&] { return relative(p08, -0.4f, t0); }, p08, t0, 0},
      {R"(relativeMove={"x":0.4,"y":0})", [&] { return relative(p_08, 0.4f, t0); }, p_08, t0, 0},
  };
  // The pan comes round: -0.8 - 0.4 to 0.6, 0.8 + 0.4 to -0.6.
  EXPECT_EQ(pan_units(0.6f), 30719);
  // Pan units run against x: 0 at x = 1, 76799 at x = 0, and so 122879 at x = -0.6. Fixed numbers
  // here keep pan_units itself honest, as the rows above use it to build their expectations.
  EXPECT_EQ(pan_units(-0.6f), 122879);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    // Drop the records of the row before, so that the counts and positions below belong to this
    // row alone.
    server.clear();
    // This must be set before the call, because the daemon may ask for the position while the step
    // is running.
    server.position(row.pan, row.tilt, row.zoom);
    const std::string out = npm(cam, {row.step});
    // The step name is the text before the equals sign. For stop there is none: find gives npos
    // and substr then returns the whole string.
    const std::string name = row.step.substr(0, row.step.find('='));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // What the client prints after ok is left open.
    EXPECT_EQ(step_line(out, name).rfind(name + " ok", 0), 0u) << out;
    const std::vector<Record> want = row.expect();
    // Wait for the number of records first, then compare the number exactly, so that a surplus
    // record is caught too. The size must agree before the loop indexes both lists.
    ASSERT_TRUE(server.wait_records(want.size())) << out;
    const std::vector<Record> got = server.records();
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << hex(got[k]) << " / " << hex(want[k]);
  }

  // Out of bounds: the fault and no record.
  server.clear();
  // pos is the content of the Position element and detail the text expected in the fault. It is
  // compared letter for letter, so the table has to spell it just as the daemon does.
  struct Bad {
    std::string pos, detail;
  };
  // The NaN row matters because each ordering comparison with NaN is false: a check that only asks
  // whether a value is below -1 or above 1 would let it through.
  for (const Bad& b : {Bad{"<tt:PanTilt x=\"1.01\" y=\"0\"/>", "exeed pan position"},
                       Bad{"<tt:PanTilt x=\"0\" y=\"-1.5\"/>", "exeed tilt position"},
                       Bad{"<tt:PanTilt x=\"NaN\" y=\"0\"/>", "exeed pan position"},
                       Bad{"<tt:Zoom x=\"1.2\"/>", "The requested position is out of bounds."}}) {
    SCOPED_TRACE(b.pos);
    EXPECT_EQ(admin_soap(cam, tptz("AbsoluteMove", "<tptz:ProfileToken>Profile_1</tptz:ProfileToken><tptz:Position>" +
                                                         b.pos + "</tptz:Position>")),
              400);
    EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")), b.detail);
    EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
              "ter:InvalidPosition");
  }
  usleep(200000);
  // Checked once for the four requests together, after a short pause in which a late record could
  // still arrive.
  EXPECT_TRUE(server.records().empty());

  // Without an answer to the position query nothing is made up: no move,
  // the Receiver fault, and GetStatus says so.
  server.answer254 = false;
  // Cleared after the switch is thrown, so the loop below sees only what was sent while queries
  // went unanswered.
  server.clear();
  // A relative move is worked out from the current position, so without one there is nothing to
  // add the translation to.
  EXPECT_EQ(admin_soap(cam, tptz("RelativeMove", "<tptz:ProfileToken>Profile_1</tptz:ProfileToken><tptz:Translation>"
                                                  "<tt:PanTilt x=\"0.1\" y=\"0\"/></tptz:Translation>")),
            500);
  EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")), "ter:ActionNotSupported");
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Detail\"]")), "The PTZ position cannot be read.");
  const std::string status = npm(cam, {"getStatus"});
  EXPECT_NE(step_line(status, "getStatus").find("position unavailable"), std::string::npos) << status;
  // Position queries may appear here, from both RelativeMove and getStatus, and their number is
  // left open. What must not appear is a move.
  for (const Record& r : server.records()) EXPECT_EQ(ptzOnvif_GetI32(r.data()), PTZ_ONVIF_POSITION_STATUS) << hex(r);
  server.answer254 = true;
  // With answers back, the same call reports a position again. Pan 0 is x = 1, tilt 42666 is y =
  // -1, and zoom 8191 of 16383 is just under a half, which is why only the first digits, 0.4999,
  // are compared.
  server.position(0, 42666, 8191);
  const std::string status2 = npm(cam, {"getStatus"});
  EXPECT_NE(step_line(status2, "getStatus").find("\"position\":{\"x\":1,\"y\":-1,\"zoom\":0.4999"), std::string::npos)
      << status2;
}

// ContinuousMove's Timeout texts through the one duration reader.
TEST(WsdevdPtz, MoveTimeouts) {
  Camera cam(model(kDomeModel));
  RecordServer server(cam.root);
  // Each text is paired with the milliseconds expected in the record. PT1M30S is 60000 + 30000 =
  // 90000, and P1D is 24 hours of 3600000. Texts that cannot be read, such as PTX or PT5X, give
  // 100, while a well-formed PT0S stays 0, so zero and unreadable are told apart.
  const std::pair<const char*, double> table[] = {{"PT5S", 5000}, {"PT1M", 60000},  {"PT2H", 7200000},
                                                  {"PT1.5S", 1500}, {"PT1M30S", 90000}, {"P1D", 86400000},
                                                  {"PT0S", 0},     {"PTX", 100},      {"PT5X", 100}, {"", 100}};
  for (const auto& [text, ms] : table) {
    SCOPED_TRACE(text);
    server.clear();
    // The request succeeds for the unreadable texts too: a bad timeout shortens the move and does
    // not refuse it.
    EXPECT_EQ(admin_soap(cam, tptz("ContinuousMove", std::string("<tptz:ProfileToken>P</tptz:ProfileToken>"
                                                                 "<tptz:Velocity><tt:PanTilt x=\"-1\" y=\"0\"/></tptz:Velocity>"
                                                                 "<tptz:Timeout>") + text + "</tptz:Timeout>")),
              200);
    ASSERT_TRUE(server.wait_records(1));
    // The pan speed -1 at offset 4 stays the same throughout, so only the time at 44 varies from
    // row to row.
    EXPECT_EQ(server.records()[0], Expect(1).d(4, -1).d(44, ms).r) << hex(server.records()[0]);
  }
  // A missing profile token or velocity: nothing moves.
  server.clear();
  // Neither request is followed by a look at the records at once. A move sent by one of them would
  // come before the operator's Stop and make the comparison at the end of this test fail.
  EXPECT_EQ(admin_soap(cam, tptz("ContinuousMove", "<tptz:Velocity><tt:PanTilt x=\"1\" y=\"0\"/></tptz:Velocity>")), 400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")), "No profile");
  // Only success is ruled out here; which fault answers is left open.
  EXPECT_NE(admin_soap(cam, tptz("ContinuousMove", "<tptz:ProfileToken>P</tptz:ProfileToken>")), 200);
  // Guests read, operators move.
  EXPECT_EQ(cam.soap(envelope(tptz("Stop", "<tptz:ProfileToken>P</tptz:ProfileToken>"), security(Token("guest", "guestpw")))),
            400);
  EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")), "ter:NotAuthorized");
  // The same guest who was refused Stop may read the nodes, so the refusal was about the level and
  // not the credentials.
  EXPECT_EQ(cam.soap(envelope(tptz("GetNodes", ""), security(Token("guest", "guestpw")))), 200);
  EXPECT_EQ(cam.soap(envelope(tptz("Stop", "<tptz:ProfileToken>P</tptz:ProfileToken>"), security(Token("oper", "operpw")))),
            200);
  ASSERT_TRUE(server.wait_records(1));
  // The first record since the clear must be the operator's Stop, which is command 1 with no
  // fields set.
  EXPECT_EQ(server.records()[0], Expect(1).r);
}

// SetConfiguration's default speeds: command 2, the file, and after a
// restart the file's integers go to the streamer again.
TEST(WsdevdPtz, SetConfigurationSpeedsSurviveARestart) {
  Camera cam(model(kDomeModel));
  RecordServer server(cam.root);
  // The daemon's own file inside the camera's root. It is read directly, so the test checks what
  // is stored and not only what is reported.
  const std::string conf = cam.root + "/mnt/user/conf.d/onvif_ptz.conf";
  EXPECT_EQ(slurp(conf), "pan_speed=4\ntilt_speed=4\n") << "created at the first start";
  // Sends SetConfiguration with a token and a node token that are accepted, so a refusal can only
  // come from the inner part under test.
  auto set = [&](const std::string& inner) {
    return admin_soap(cam, tptz("SetConfiguration", "<tptz:PTZConfiguration token=\"1\"><tt:Name>x</tt:Name>"
                                                    "<tt:UseCount>1</tt:UseCount><tt:NodeToken>PTZ_TOKEN</tt:NodeToken>" +
                                                        inner + "</tptz:PTZConfiguration>"));
  };
  EXPECT_EQ(set("<tt:DefaultPTZSpeed><tt:PanTilt x=\"0.5\" y=\"2.7\"/><tt:Zoom x=\"1\"/></tt:DefaultPTZSpeed>"
                "<tt:DefaultPTZTimeout>PT5S</tt:DefaultPTZTimeout>"),
            200);
  ASSERT_TRUE(server.wait_records(1));
  // The streamer gets the speeds with their fractions, pan at 52, tilt at 60 and zoom at 68.
  EXPECT_EQ(server.records()[0], Expect(2).d(52, 0.5f).d(60, 2.7f).d(68, 1).r) << hex(server.records()[0]);
  // The file keeps whole numbers, cut and not rounded: 0.5 becomes 0 and 2.7 becomes 2. It has no
  // line for the zoom.
  EXPECT_EQ(slurp(conf), "pan_speed=0\ntilt_speed=2\n");
  // Refused, nothing stored or sent: a speed outside -7..7, a node token over
  // 127 or a time-out text over 15 characters.
  server.clear();
  // Each entry breaks one limit and leaves out the rest: 7.5 is above 7, -8 is below -7, and the
  // time-out text has 16 characters though its value would be a plain ten seconds.
  for (const std::string& bad :
       {std::string("<tt:DefaultPTZSpeed><tt:PanTilt x=\"7.5\" y=\"0\"/></tt:DefaultPTZSpeed>"),
        std::string("<tt:DefaultPTZSpeed><tt:Zoom x=\"-8\"/></tt:DefaultPTZSpeed>"),
        std::string("<tt:DefaultPTZTimeout>PT0000000000010S</tt:DefaultPTZTimeout>")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(set(bad), 400);
    EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
              "ter:ConfigModify");
  }
  // 128 characters, one more than allowed. The lambda above cannot be used, as it fixes the node
  // token.
  EXPECT_EQ(admin_soap(cam, tptz("SetConfiguration", "<tptz:PTZConfiguration token=\"1\"><tt:Name>x</tt:Name>"
                                                      "<tt:UseCount>1</tt:UseCount><tt:NodeToken>" +
                                                          std::string(128, 'n') + "</tt:NodeToken></tptz:PTZConfiguration>")),
            400);
  // A configuration token other than 1 is a different fault: the configuration does not exist,
  // where the entries above had a bad value.
  EXPECT_EQ(admin_soap(cam, tptz("SetConfiguration", "<tptz:PTZConfiguration token=\"2\"><tt:Name>x</tt:Name>"
                                                      "<tt:UseCount>1</tt:UseCount><tt:NodeToken>N</tt:NodeToken>"
                                                      "</tptz:PTZConfiguration>")),
            400);
  EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
            "ter:NoConfig");
  // The file still holds the values of the one accepted request, so none of the refused ones
  // reached it.
  EXPECT_EQ(slurp(conf), "pan_speed=0\ntilt_speed=2\n");
  // After this the first record has to come from the restarted daemon.
  server.clear();
  // Restart: the file's speeds (integers) go to the streamer at start.
  stop(cam.wsdevd);
  // The new process takes the same SOAP port, so the helpers still reach it, and goes back into
  // cam.wsdevd, so the camera holds the running process and not the stopped one.
  cam.wsdevd = spawn({WSDEVD_BIN, "--soap-port", std::to_string(cam.soap_port), "--wsd-port", "0"}, cam.root + "/wsdevd.out");
  ASSERT_TRUE(server.wait_records(1, 15000));
  // The values come from the file: 0 and 2, no longer 0.5 and 2.7. The zoom is not stored there,
  // so it comes back as 4 and not as the 1 that was set before.
  EXPECT_EQ(server.records()[0], Expect(2).d(52, 0).d(60, 2).d(68, 4).r) << hex(server.records()[0]);
  // The record can arrive before the SOAP server accepts requests, so the call is repeated until
  // it succeeds. The two checks below read the answer of that last call.
  ASSERT_TRUE(wait_for([&] { return admin_soap(cam, tptz("GetConfigurations", "")) == 200; }, 15000));
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"DefaultPTZSpeed\"]/*[local-name()=\"PanTilt\"]/@y)"), "2");
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"DefaultPTZSpeed\"]/*[local-name()=\"PanTilt\"]/@x)"), "0");
}

// Node, configurations and options with npm onvif; without PTZ only the
// continuous node, and the position spaces are not supported.
TEST(WsdevdPtz, NodesConfigurationsAndTheCameraWithoutPtz) {
  NEED_NPM();
  {
    // The inner block ends this camera before the second one, without PTZ, is started.
    Camera cam(model(kDomeModel));
    const std::string out = npm(cam, {"getNodes", "getConfigurations", R"(getConfigurationOptions=["1"])"});
    const std::string nodes = step_line(out, "getNodes");
    // The checks look for pieces of the JSON text printed for the client's result, so they also
    // depend on the order in which its keys come out.
    EXPECT_NE(nodes.find("\"PTZ_TOKEN\":{\"name\":\"PTZ_NODE\""), std::string::npos) << out;
    EXPECT_NE(nodes.find("PanTiltSpaces/PositionGenericSpace"), std::string::npos);
    EXPECT_NE(nodes.find("\"maximumNumberOfPresets\":240"), std::string::npos);
    EXPECT_NE(nodes.find("\"homeSupported\":true"), std::string::npos);
    const std::string configs = step_line(out, "getConfigurations");
    EXPECT_NE(configs.find("\"ptz1\":{\"useCount\":1,\"token\":\"1\",\"nodeToken\":\"PTZ_TOKEN\""), std::string::npos)
        << configs;
    EXPECT_NE(configs.find("\"defaultPTZTimeout\":\"PT10S\""), std::string::npos);
    const std::string options = step_line(out, "getConfigurationOptions");
    // The limits are texts and are compared as such: PT01S with its leading zero would not match
    // PT1S.
    EXPECT_NE(options.find("\"ptzTimeout\":{\"min\":[\"PT01S\"],\"max\":[\"PT99S\"]}"), std::string::npos) << options;
    EXPECT_NE(options.find("\"absolute\":{\"x\":{\"min\":-1,\"max\":1"), std::string::npos);
    // Two ranges are in use: positions go from -1 to 1, while speeds go from -7 to 7, the same
    // limits that SetConfiguration enforces.
    EXPECT_NE(options.find("\"continuous\":{\"x\":{\"min\":-7,\"max\":7"), std::string::npos);
    // The media profiles carry the configuration.
    EXPECT_EQ(admin_soap(cam, "<trt:GetProfiles/>"), 200);
    // The profiles come from the media service, so this shows that both services give the same
    // configuration token and node token.
    EXPECT_EQ(cam.xpath("string((//*[local-name()=\"Profiles\"])[1]/*[local-name()=\"PTZConfiguration\"]/@token)"), "1");
    EXPECT_EQ(cam.xpath("string((//*[local-name()=\"Profiles\"])[1]/*[local-name()=\"PTZConfiguration\"]/*[local-name()=\"NodeToken\"])"),
              "PTZ_TOKEN");
    // The lower-case spelling of an existing token must fail, so the comparison takes case into
    // account.
    EXPECT_EQ(admin_soap(cam, tptz("GetNode", "<tptz:NodeToken>ptz_token</tptz:NodeToken>")), 400);
    EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
              "ter:NoEntity");
    EXPECT_EQ(admin_soap(cam, tptz("GetConfiguration", "<tptz:PTZConfigurationToken>2</tptz:PTZConfigurationToken>")), 400);
    EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
              "ter:NoConfig");
  }
  // The same sensor setting without the dome. The absolute and relative moves need a position, so
  // they are the ones that must now fail.
  Camera cam(model("sensor_type=1\nptz=0\n"));
  RecordServer server(cam.root);
  // One run sends the steps in this order, and the records checked at the end must follow it: the
  // continuous move, then the stop.
  const std::string out =
      npm(cam, {"getNodes", R"(absoluteMove={"x":0,"y":0,"zoom":0})", R"(relativeMove={"x":0.1,"y":0})",
                R"(continuousMove={"x":-1,"y":1,"timeout":2000})", "stop", "getStatus"});
  const std::string nodes = step_line(out, "getNodes");
  // An absence also holds for an empty text. The search for VelocityGenericSpace further down must
  // succeed and so proves that the step gave real output.
  EXPECT_EQ(nodes.find("PositionGenericSpace"), std::string::npos) << nodes;
  EXPECT_EQ(admin_soap(cam, "<trt:GetProfiles/>"), 200);
  // The media profiles must agree with the PTZ service and carry no configuration either.
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"PTZConfiguration\"])"), "0");
  EXPECT_EQ(nodes.find("TranslationGenericSpace"), std::string::npos);
  EXPECT_NE(nodes.find("VelocityGenericSpace"), std::string::npos);
  EXPECT_NE(nodes.find("\"homeSupported\":false"), std::string::npos);
  EXPECT_NE(step_line(out, "absoluteMove").find("error ONVIF SOAP Fault: Not Support"), std::string::npos) << out;
  EXPECT_NE(step_line(out, "relativeMove").find("error ONVIF SOAP Fault: Not Support"), std::string::npos) << out;
  EXPECT_EQ(step_line(out, "continuousMove").rfind("continuousMove ok", 0), 0u);
  // The status call itself works and says that there is no position, the same wording as when a
  // query goes unanswered.
  EXPECT_NE(step_line(out, "getStatus").find("position unavailable"), std::string::npos) << out;
  ASSERT_TRUE(server.wait_records(2));
  const std::vector<Record> got = server.records();
  EXPECT_EQ(got[0], Expect(1).d(4, -1).d(12, 1).d(44, 2000).r);
  EXPECT_EQ(got[1], Expect(1).r);
  // Six steps were sent and two records came. The refused moves must not reach the streamer, and
  // getStatus must not ask it either.
  EXPECT_EQ(got.size(), 2u) << "no position query on a camera that does not answer it";
}

// The daemon's own preset table (no dome controller).
TEST(WsdevdPtz, PresetsOfTheOwnTable) {
  NEED_NPM();
  Camera cam(model("sensor_type=1\nptz=0\n"));
  RecordServer server(cam.root);
  // One run, so each step builds on the table left by the ones before it. Gate, Door and Yard take
  // 001 to 003, then 002 is removed and the twelve-character name takes the gap. The number given
  // to step_line counts the steps of the same name from 0, so setPreset 3 is the twelve-character
  // name, 4 the thirteen-character one and 5 the one with the long token.
  const std::string out = npm(
      cam, {R"(setPreset={"presetName":"Gate"})", R"(setPreset={"presetName":"Door"})", R"(setPreset={"presetName":"Yard"})",
            R"(removePreset={"presetToken":"PRESET-002"})", "getPresets", R"(setPreset={"presetName":"ABCDEFGHIJKL"})",
            R"(setPreset={"presetName":"ABCDEFGHIJKLM"})", R"(gotoPreset={"preset":"PRESET-003"})",
            R"(gotoPreset={"preset":"PRESET-00"})", R"(gotoPreset={"preset":""})",
            R"(setPreset={"presetName":"Long","presetToken":"ABCDEFGHIJKLM"})", "getPresets"});
  EXPECT_NE(step_line(out, "setPreset", 0).find("PRESET-001"), std::string::npos) << out;
  EXPECT_NE(step_line(out, "setPreset", 1).find("PRESET-002"), std::string::npos) << out;
  // Compared whole, so a leftover entry for the removed Door would fail the test.
  EXPECT_EQ(step_line(out, "getPresets", 0), "getPresets ok {\"Gate\":\"PRESET-001\",\"Yard\":\"PRESET-003\"}") << out;
  // The lowest free number is used, 2 and not 4.
  EXPECT_NE(step_line(out, "setPreset", 3).find("PRESET-002"), std::string::npos) << "12 characters: " << out;
  EXPECT_NE(step_line(out, "setPreset", 4).find("error"), std::string::npos) << "13 characters: " << out;
  EXPECT_EQ(step_line(out, "gotoPreset", 0).rfind("gotoPreset ok", 0), 0u) << out;
  EXPECT_NE(step_line(out, "gotoPreset", 1).find("error"), std::string::npos) << "a prefix names no preset";
  EXPECT_NE(step_line(out, "gotoPreset", 2).find("error"), std::string::npos) << "nor does the empty token";
  EXPECT_NE(step_line(out, "setPreset", 5).find("error"), std::string::npos) << "a 13-character token";
  // The refused names are missing, and the list follows the preset numbers, not the order in which
  // they were stored.
  EXPECT_EQ(step_line(out, "getPresets", 1),
            "getPresets ok {\"Gate\":\"PRESET-001\",\"ABCDEFGHIJKL\":\"PRESET-002\",\"Yard\":\"PRESET-003\"}")
      << out;
  // Command 5 stores, 6 removes and 3 goes to a preset, each with the number at offset 76. Of the
  // ten steps that could send a record, six succeed: four stores, one removal and one move. The
  // exact count therefore also shows that the refused steps sent nothing.
  const std::vector<Record> want = {Expect(5).i(76, 1).i(80, 3).r, Expect(5).i(76, 2).i(80, 3).r,
                                    Expect(5).i(76, 3).i(80, 3).r, Expect(6).i(76, 2).r,
                                    Expect(5).i(76, 2).i(80, 3).r, Expect(3).i(76, 3).r};
  ASSERT_TRUE(server.wait_records(want.size()));
  const std::vector<Record> got = server.records();
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << k << ": " << hex(got[k]);
  // SetPreset without a name takes the token as its name; without a token the
  // lowest free preset. Faults of the token and the name.
  std::string rsp;
  // 1 to 3 are taken by now, so the next free preset is 4.
  EXPECT_EQ(admin_soap(cam, tptz("SetPreset", "<tptz:ProfileToken>P</tptz:ProfileToken>"), &rsp), 200);
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"PresetToken\"])"), "PRESET-004");
  EXPECT_EQ(admin_soap(cam, tptz("GetPresets", "<tptz:ProfileToken>P</tptz:ProfileToken>")), 200);
  // Read back through GetPresets, because the answer to SetPreset is only searched for the token.
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"Preset\"][@token=\"PRESET-004\"]/*[local-name()=\"Name\"])"), "PRESET-004");
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"PTZPosition\"])"), "0") << "no made-up positions";
  EXPECT_EQ(admin_soap(cam, tptz("GotoPreset", "<tptz:ProfileToken>P</tptz:ProfileToken><tptz:PresetToken>x</tptz:PresetToken>")),
            400);
  EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
            "ter:NoToken");
  EXPECT_EQ(admin_soap(cam, tptz("SetPreset", "<tptz:ProfileToken>P</tptz:ProfileToken><tptz:PresetName>ABCDEFGHIJKLM"
                                               "</tptz:PresetName>")),
            400);
  EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
            "ter:InvalidPresetName");
  // No dome: no home position, and no query for one.
  EXPECT_EQ(admin_soap(cam, tptz("GotoHomePosition", "<tptz:ProfileToken>P</tptz:ProfileToken>")), 400);
  EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
            "ter:NoHomePosition");
  EXPECT_NE(admin_soap(cam, tptz("SetHomePosition", "<tptz:ProfileToken>P</tptz:ProfileToken>")), 200);
  // 631 is the query for the home function, as the dome test below uses it. None may have been
  // sent by the two calls above.
  EXPECT_TRUE(changes_of(cam, 631).empty());
}

// The dome keeps the presets (bitmap 630) and the home function (631/632).
TEST(WsdevdPtz, DomePresetsAndHome) {
  NEED_NPM();
  Camera cam(model(kDomeModel));
  RecordServer server(cam.root);
  // The responder is attached to the system queue in the streamer's place, before a step runs that
  // makes the daemon ask the dome.
  const int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  ASSERT_GE(q, 0);
  DomeResponder dome(DomeResponder::StreamerSide(q));
  ASSERT_TRUE(dome.box_open());
  // 30 bytes are 240 bits, one for each preset that the node advertises. The lowest bit of the
  // first byte is preset 1, so 0x05, bits 0 and 2, means presets 1 and 3.
  std::string bitmap(30, '\0');
  bitmap[0] = 0x05;
  // One group serves two requests, told apart by the parameter. 1 asks for the bitmap; otherwise
  // the upper half holds the preset number, which is sent back as a single byte, 12 for 786435.
  dome.script(71, [bitmap](const DomeGroup& g) -> std::optional<DomeReply> {
    if (g.param == 1) return DomeReply{{DomePart{10, bitmap}}};
    return DomeReply{{DomePart{9, std::string(1, static_cast<char>(g.param >> 16))}}};
  });
  // The first byte says whether the home function is on and the second is its preset, here 7. The
  // bytes are changed later while the responder may be reading them, hence the lock.
  std::string home = {1, 7, 60, 1};
  std::mutex home_lock;
  dome.script(81, [&](const DomeGroup&) -> std::optional<DomeReply> {
    std::lock_guard<std::mutex> lock(home_lock);
    return DomeReply{{DomePart{26, home}}};
  });
  // A write is confirmed by sending its data back. It does not change the home bytes above, which
  // matters at the end of this test.
  dome.script(82, [](const DomeGroup& g) -> std::optional<DomeReply> { return DomeReply{{DomePart{26, g.data}}}; });

  const std::string out = npm(cam, {"getPresets", R"(removePreset={"presetToken":"PRESET-012"})", "gotoHomePosition={}"});
  // The dome holds one bit for each preset and no names, so the token serves as the name.
  EXPECT_EQ(step_line(out, "getPresets"), "getPresets ok {\"PRESET-001\":\"PRESET-001\",\"PRESET-003\":\"PRESET-003\"}")
      << out;
  EXPECT_EQ(step_line(out, "removePreset").rfind("removePreset ok", 0), 0u) << out;
  EXPECT_EQ(step_line(out, "gotoHomePosition").rfind("gotoHomePosition ok", 0), 0u) << out;
  const std::vector<Change> c630 = changes_of(cam, 630);
  // One query for getPresets and one clear for removePreset. The removal makes no query of its
  // own, although preset 12 is not in the bitmap.
  ASSERT_EQ(c630.size(), 2u);
  EXPECT_EQ(c630[0].param, 1u);
  EXPECT_EQ(c630[1].param, 786435u) << "3 + 12 x 65536";
  EXPECT_TRUE(cam.logged("wsdevd 630 -> 268"));
  bool forwarded = false;
  // The parameter is looked for on the far side too, because the system manager's place lies
  // between the daemon and the dome and must hand it on unchanged.
  for (const DomeGroup& g : dome.seen()) forwarded |= g.group == 71 && g.forwarded == 268 && g.param == 786435;
  EXPECT_TRUE(forwarded) << "the clear reaches the streamer's place with its parameter";
  ASSERT_TRUE(server.wait_records(1));
  EXPECT_EQ(server.records().back(), Expect(3).i(76, 7).r) << "home is preset 7";

  // Home off: no home position. SetHomePosition stores the lowest free
  // preset (2, the bitmap has 1 and 3) and writes {1, 2, 100, 1}.
  {
    std::lock_guard<std::mutex> lock(home_lock);
    // The braces build the string from four characters. A string literal would not do, since it
    // would end at the leading zero byte.
    home = std::string{0, 7, 60, 1};
  }
  // The next record must come from setHomePosition alone.
  server.clear();
  const std::string out2 = npm(cam, {"gotoHomePosition={}", "setHomePosition={}"});
  EXPECT_NE(step_line(out2, "gotoHomePosition").find("error"), std::string::npos) << out2;
  EXPECT_EQ(step_line(out2, "setHomePosition").rfind("setHomePosition ok", 0), 0u) << out2;
  const std::vector<Change> c632 = changes_of(cam, 632);
  // A single write, although two steps ran: the failed gotoHomePosition must only read.
  ASSERT_EQ(c632.size(), 1u);
  EXPECT_EQ(c632[0].h.kind, 2u);
  EXPECT_EQ(c632[0].param, 2u);
  // The leading 1 turns the function back on, and the second byte is the preset stored just before
  // it.
  EXPECT_EQ(c632[0].data, std::string({1, 2, 100, 1}));
  EXPECT_TRUE(cam.logged("wsdevd 632 -> 279"));
  ASSERT_TRUE(server.wait_records(1));
  // The home is an ordinary preset: it is first stored at the streamer under number 2, in the same
  // form as in SetPreset.
  EXPECT_EQ(server.records()[0], Expect(5).i(76, 2).i(80, 3).r);
  // The home was just set, yet this must still fail. The scripted dome confirms a write without
  // keeping it and goes on reporting the function as off, so the daemon has to ask the dome and
  // not trust a copy of its own.
  EXPECT_EQ(admin_soap(cam, tptz("GotoHomePosition", "<tptz:ProfileToken>P</tptz:ProfileToken>")), 400);
  EXPECT_EQ(cam.xpath(fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]")),
            "No home position has been defined for this Profile.");
}

// Preset tours and auxiliary commands are not carried out.
TEST(WsdevdPtz, ToursAndAuxiliaryCommandsAreNotCarriedOut) {
  Camera cam(model(kDomeModel));
  EXPECT_EQ(admin_soap(cam, tptz("GetPresetTours", "<tptz:ProfileToken>P</tptz:ProfileToken>")), 200);
  // An administrator gets NotSupported, so the refusal does not depend on the level.
  for (const std::string& op : {std::string("CreatePresetTour"), std::string("ModifyPresetTour")}) {
    EXPECT_EQ(admin_soap(cam, tptz(op, "<tptz:ProfileToken>P</tptz:ProfileToken>")), 500) << op;
    EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")),
              "ter:NotSupported");
  }
  EXPECT_EQ(admin_soap(cam, tptz("SendAuxiliaryCommand", "<tptz:ProfileToken>P</tptz:ProfileToken>"
                                                          "<tptz:AuxiliaryData>tt:Wiper|On</tptz:AuxiliaryData>")),
            500);
  // Without credentials the answer must be NotAuthorized and not NotSupported: the check comes
  // before the refusal.
  EXPECT_EQ(cam.soap(envelope(tptz("RemovePresetTour", "<tptz:ProfileToken>P</tptz:ProfileToken><tptz:PresetTourToken>1"
                                                        "</tptz:PresetTourToken>"))),
            400);
  EXPECT_EQ(cam.xpath(fault_path("//*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"]")), "ter:NotAuthorized");
}

// Random values in every slot of PTZ and imaging requests (each with a fresh
// token, so that the handlers see them) leave the daemon answering and the
// sanitizers quiet (the harness checks wsdevd's output when the camera stops).
TEST(WsdevdPtz, RandomValuesLeaveTheDaemonAnswering) {
  Camera cam(model(kDomeModel));
  RecordServer server(cam.root);
  // With a position to report, RelativeMove gets past its query and on to the arithmetic with the
  // random values.
  server.position(1000, 2000, 3000);
  // The dome answers every query at once (a silent dome makes each query
  // wait out its 15 s).
  const int q = OpenMsgQueue(SYSTEM_QUEUE_KEY);
  ASSERT_GE(q, 0);
  DomeResponder dome(DomeResponder::StreamerSide(q));
  // The same thirty bytes answer each group, whatever it expects, so the replies need not make
  // sense; they only have to come at once.
  for (uint32_t g : {47u, 51u, 58u, 71u, 81u, 82u}) dome.answer(g, 1, std::string(30, '\x01'));
  const std::string img = "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"";
  // "@" marks a value slot.
  const std::vector<std::string> bodies = {
      tptz("ContinuousMove", "<tptz:ProfileToken>@</tptz:ProfileToken><tptz:Velocity><tt:PanTilt x=\"@\" y=\"@\"/>"
                             "<tt:Zoom x=\"@\"/></tptz:Velocity><tptz:Timeout>@</tptz:Timeout>"),
      tptz("AbsoluteMove", "<tptz:ProfileToken>@</tptz:ProfileToken><tptz:Position><tt:PanTilt x=\"@\" y=\"@\"/>"
                           "</tptz:Position>"),
      tptz("RelativeMove", "<tptz:ProfileToken>P</tptz:ProfileToken><tptz:Translation><tt:PanTilt x=\"@\" y=\"@\"/>"
                           "<tt:Zoom x=\"@\"/></tptz:Translation>"),
      tptz("SetPreset", "<tptz:ProfileToken>P</tptz:ProfileToken><tptz:PresetName>@</tptz:PresetName>"
                        "<tptz:PresetToken>@</tptz:PresetToken>"),
      tptz("GotoPreset", "<tptz:ProfileToken>P</tptz:ProfileToken><tptz:PresetToken>@</tptz:PresetToken>"),
      tptz("RemovePreset", "<tptz:ProfileToken>P</tptz:ProfileToken><tptz:PresetToken>@</tptz:PresetToken>"),
      tptz("SetConfiguration", "<tptz:PTZConfiguration token=\"1\"><tt:Name>@</tt:Name><tt:UseCount>@</tt:UseCount>"
                               "<tt:NodeToken>@</tt:NodeToken><tt:DefaultContinuousPanTiltVelocitySpace>@"
                               "</tt:DefaultContinuousPanTiltVelocitySpace><tt:DefaultPTZSpeed><tt:PanTilt x=\"@\" y=\"@\"/>"
                               "</tt:DefaultPTZSpeed><tt:DefaultPTZTimeout>@</tt:DefaultPTZTimeout></tptz:PTZConfiguration>"),
      tptz("GetNode", "<tptz:NodeToken>@</tptz:NodeToken>"),
      "<timg:Move " + img + "><timg:VideoSourceToken>@</timg:VideoSourceToken><timg:Focus><tt:Continuous>"
          "<tt:Speed>@</tt:Speed></tt:Continuous></timg:Focus></timg:Move>",
      "<timg:SetImagingSettings " + img + "><timg:VideoSourceToken>1</timg:VideoSourceToken><timg:ImagingSettings>"
          "<tt:Brightness>@</tt:Brightness><tt:Sharpness>@</tt:Sharpness><tt:WhiteBalance><tt:Mode>@</tt:Mode>"
          "<tt:CrGain>@</tt:CrGain><tt:CbGain>@</tt:CbGain></tt:WhiteBalance></timg:ImagingSettings>"
          "</timg:SetImagingSettings>",
  };
  // The values aim at the edges: just above 1, no number, beyond the range of a double, near the
  // smallest float, a duration too long to count, a text of 300 characters, the last preset and
  // multi-byte characters. They are pasted into the XML as they stand, so special characters must
  // be written as entities, or the parser would refuse the request before a handler saw it.
  const std::vector<std::string> values = {"0.5", "-1", "1", "1.0000001", "NaN", "INF", "-1e999", "1e-45", "", "-0",
                                           "99999999999", "PT99999999999999999999S", "P", "PT1.5S", "&amp;&lt;",
                                           std::string(300, 'x'), "PRESET-001", "PRESET-240", "ABCDEFGHIJKL",
                                           "\xc3\xa9\xc3\xa9", "100", "300", "AUTO", "MANUAL", "1"};
  // The seed is fixed and the raw generator output is used, so each run sends the same 200
  // requests and a failure can be repeated.
  std::mt19937 rng(20261217);
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    std::string b = bodies[rng() % bodies.size()];
    // Each slot draws its own value, from left to right. The loop ends only when no mark is left,
    // so a value must never contain the mark itself.
    for (size_t at; (at = b.find('@')) != std::string::npos;) b.replace(at, 1, values[rng() % values.size()]);
    // Straight to the SOAP server: the handlers are under test here.
    std::ofstream(cam.root + "/mut.xml", std::ios::binary) << envelope(b, security(Token("admin", "adminpw")));
    // The temporary stream above is closed at the end of its statement, so curl finds the file
    // complete. Without an answer curl prints 000, which atoi turns into 0. The limit of 20
    // seconds lies above the 15 of a silent query, so a slow answer is not taken for a missing
    // one.
    const int code = std::atoi(run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 -H 'Content-Type: "
                                   "application/soap+xml' --data-binary @'" + cam.root + "/mut.xml' 'http://127.0.0.1:" +
                                   std::to_string(cam.soap_port) + "/onvif/device_service'").c_str());
    // A fault is an answer as well; the status itself is not judged here.
    answered += code > 0 ? 1 : 0;
    EXPECT_NE(code, 0) << "no answer to: " << b;
  }
  EXPECT_EQ(answered, 200);
  // A last ordinary request shows that the daemon still serves correct data, not merely some
  // reply.
  EXPECT_EQ(admin_soap(cam, tptz("GetNodes", "")), 200);
  EXPECT_EQ(cam.xpath("string(//*[local-name()=\"PTZNode\"]/@token)"), "PTZ_TOKEN");
}

// The SOAP forms of Hello, Bye and Probe at the service address (the
// WS-Discovery elements, as the remote-discovery binding carries them): an
// empty success without credentials and the not-implemented line.
TEST(WsdevdPtz, DiscoveryMessagesOverSoapAreNotCarriedOut) {
  Camera cam;
  // The prefix dn is needed too, because the Types text of the Probe uses it inside its value.
  const std::string dn = "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
                         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"";
  EXPECT_EQ(cam.soap(envelope("<d:Probe " + dn + "><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>")), 200);
  // The empty success still has to carry its response element, and exactly one.
  EXPECT_EQ(cam.xpath("count(//*[local-name()=\"ProbeResponse\"])"), "1");
  EXPECT_EQ(cam.soap(envelope("<d:Hello " + dn + "><d:MetadataVersion>1</d:MetadataVersion></d:Hello>")), 200);
  EXPECT_EQ(cam.soap(envelope("<d:Bye " + dn + "/>")), 200);
  // The lines are written by another process and may reach the file after the SOAP answer, so each
  // is polled for up to three seconds.
  for (const char* name : {"__dn2__Probe", "__dn1__Hello", "__dn1__Bye"})
    EXPECT_TRUE(wait_for([&] { return slurp(cam.root + "/wsdevd.out").find(std::string(name) + " is not implemented yet") !=
                                      std::string::npos; }, 3000))
        << name;
}
