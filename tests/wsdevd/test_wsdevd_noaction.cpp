// The operations wsdevd answers without carrying them out, every one through
// the front end with curl, without credentials and with each user level:
// open reads answer empty to anyone, the audio-output reads their own fault,
// the guarded reads empty after the check, the setters and loaders of secrets
// the Receiver fault after the check, and the "not implemented" reads empty
// with their line on standard error. None of them sends a change.
#include "wsdevd_harness.h"

namespace {

// The kind picks the branch of the switch in the test below. Open and Unwritten share one check of
// the answer and differ only later, when the log is searched for the handlers of the Unwritten
// rows. An Unwritten operation entered as Open would therefore still pass, with its log line
// unchecked.
enum class Kind {
  Open,       // 200, empty answer, any caller
  Audio,      // 400 ter:AudioOutputNotSupported, any caller
  Guarded,    // NotAuthorized below the level, then 200 and an empty answer
  Refused,    // NotAuthorized below the level, then 500 ter:NotSupported (Receiver)
  Unwritten,  // 200, empty answer, any caller; "NAME is not implemented yet" on standard error
};

// One row of the table. The element serves twice: it is sent as an empty body element, and its
// name without the prefix gives the expected response name. The handler is read only for Unwritten
// rows, whose log line begins with it. one_way comes last and has a default, so that ordinary rows
// can leave it out.
struct Op {
  const char* element;  // prefixed body element
  const char* handler;  // the dispatcher's handler name
  Kind kind;
  // Open, Audio and Unwritten rows carry 0, which makes the test call them twice, without
  // credentials and as the administrator.
  int need;              // 1 guest, 2 operator, 3 admin (Guarded and Refused)
  bool one_way = false;  // no response element
};

// The namespaces of every binding the table calls.
std::string request(const std::string& body, const std::string& header = "") {
  // Declaring the prefixes on the envelope lets a table row be a bare prefixed name. Header and
  // body are pasted in as they are, so both must already be well-formed XML, and an empty header
  // leaves an envelope with the Body alone. A row with a new prefix needs its namespace added
  // here, or the request cannot be parsed.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
         "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">" +
         header + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Builds the rows in a fixed order, the bindings chosen at compile time after the common ones. The
// test compares the number of rows with a count of its own, so a row added or removed here needs
// that count changed too.
std::vector<Op> operations() {
  using K = Kind;
  std::vector<Op> ops = {
      // Device service.
      {"tds:UpgradeSystemFirmware", "__tds__UpgradeSystemFirmware", K::Refused, 3},
      {"tds:RestoreSystem", "__tds__RestoreSystem", K::Refused, 3},
      {"tds:GetSystemBackup", "__tds__GetSystemBackup", K::Open, 0},
      {"tds:GetSystemSupportInformation", "__tds__GetSystemSupportInformation", K::Open, 0},
      {"tds:GetRemoteDiscoveryMode", "__tds__GetRemoteDiscoveryMode", K::Open, 0},
      {"tds:SetRemoteDiscoveryMode", "__tds__SetRemoteDiscoveryMode", K::Refused, 3},
      {"tds:GetDPAddresses", "__tds__GetDPAddresses", K::Open, 0},
      {"tds:GetEndpointReference", "__tds__GetEndpointReference", K::Open, 0},
      {"tds:GetRemoteUser", "__tds__GetRemoteUser", K::Refused, 3},
      {"tds:SetRemoteUser", "__tds__SetRemoteUser", K::Refused, 3},
      {"tds:SendAuxiliaryCommand", "__tds__SendAuxiliaryCommand", K::Refused, 3},
      {"tds:GetCACertificates", "__tds__GetCACertificates", K::Open, 0},
      {"tds:LoadCertificateWithPrivateKey", "__tds__LoadCertificateWithPrivateKey", K::Refused, 3},
      {"tds:GetCertificateInformation", "__tds__GetCertificateInformation", K::Open, 0},
      {"tds:LoadCACertificates", "__tds__LoadCACertificates", K::Refused, 3},
      {"tds:CreateDot1XConfiguration", "__tds__CreateDot1XConfiguration", K::Refused, 3},
      {"tds:SetDot1XConfiguration", "__tds__SetDot1XConfiguration", K::Refused, 3},
      {"tds:GetDot1XConfiguration", "__tds__GetDot1XConfiguration", K::Open, 0},
      {"tds:GetDot1XConfigurations", "__tds__GetDot1XConfigurations", K::Open, 0},
      {"tds:DeleteDot1XConfiguration", "__tds__DeleteDot1XConfiguration", K::Refused, 3},
      {"tds:GetDot11Capabilities", "__tds__GetDot11Capabilities", K::Open, 0},
      {"tds:GetDot11Status", "__tds__GetDot11Status", K::Open, 0},
      {"tds:ScanAvailableDot11Networks", "__tds__ScanAvailableDot11Networks", K::Refused, 3},
      {"tds:GetSystemUris", "__tds__GetSystemUris", K::Open, 0},
      {"tds:StartSystemRestore", "__tds__StartSystemRestore", K::Refused, 3},
      {"tds:SetClientCertificateMode", "__tds__SetClientCertificateMode", K::Refused, 3},
      {"tds:GetClientCertificateMode", "__tds__GetClientCertificateMode", K::Guarded, 3},
      {"tds:LoadCertificates", "__tds__LoadCertificates", K::Refused, 3},
      {"tds:GetPkcs10Request", "__tds__GetPkcs10Request", K::Refused, 3},
      {"tds:DeleteCertificates", "__tds__DeleteCertificates", K::Refused, 3},
      {"tds:SetCertificatesStatus", "__tds__SetCertificatesStatus", K::Refused, 3},
      {"tds:GetCertificatesStatus", "__tds__GetCertificatesStatus", K::Guarded, 3},
      {"tds:GetCertificates", "__tds__GetCertificates", K::Guarded, 3},
      {"tds:CreateCertificate", "__tds__CreateCertificate", K::Refused, 3},
      {"tds:SetAccessPolicy", "__tds__SetAccessPolicy", K::Refused, 3},
      {"tds:GetAccessPolicy", "__tds__GetAccessPolicy", K::Guarded, 3},
      {"tds:RemoveIPAddressFilter", "__tds__RemoveIPAddressFilter", K::Refused, 3},
      {"tds:AddIPAddressFilter", "__tds__AddIPAddressFilter", K::Refused, 3},
      {"tds:SetIPAddressFilter", "__tds__SetIPAddressFilter", K::Refused, 3},
      {"tds:GetIPAddressFilter", "__tds__GetIPAddressFilter", K::Guarded, 3},
      {"tds:SetDPAddresses", "__tds__SetDPAddresses", K::Refused, 3},
      {"tds:SetHostnameFromDHCP", "__tds__SetHostnameFromDHCP", K::Refused, 3},
      {"tds:StartFirmwareUpgrade", "__tds__StartFirmwareUpgrade", K::Refused, 3},
      // Media service.
      {"trt:AddAudioOutputConfiguration", "__trt__AddAudioOutputConfiguration", K::Refused, 2},
      {"trt:AddAudioDecoderConfiguration", "__trt__AddAudioDecoderConfiguration", K::Refused, 2},
      {"trt:RemoveAudioOutputConfiguration", "__trt__RemoveAudioOutputConfiguration", K::Refused, 2},
      {"trt:RemoveAudioDecoderConfiguration", "__trt__RemoveAudioDecoderConfiguration", K::Refused, 2},
      {"trt:GetAudioDecoderConfigurations", "__trt__GetAudioDecoderConfigurations", K::Open, 0},
      {"trt:GetVideoAnalyticsConfiguration", "__trt__GetVideoAnalyticsConfiguration", K::Open, 0},
      {"trt:GetAudioDecoderConfiguration", "__trt__GetAudioDecoderConfiguration", K::Open, 0},
      {"trt:GetCompatibleVideoAnalyticsConfigurations", "__trt__GetCompatibleVideoAnalyticsConfigurations", K::Open, 0},
      {"trt:GetCompatibleAudioOutputConfigurations", "__trt__GetCompatibleAudioOutputConfigurations", K::Open, 0},
      {"trt:GetCompatibleAudioDecoderConfigurations", "__trt__GetCompatibleAudioDecoderConfigurations", K::Open, 0},
      {"trt:SetVideoAnalyticsConfiguration", "__trt__SetVideoAnalyticsConfiguration", K::Refused, 2},
      {"trt:GetAudioDecoderConfigurationOptions", "__trt__GetAudioDecoderConfigurationOptions", K::Open, 0},
      {"trt:GetAudioOutputConfigurationOptions", "__trt__GetAudioOutputConfigurationOptions", K::Audio, 0},
      {"trt:GetAudioOutputConfiguration", "__trt__GetAudioOutputConfiguration", K::Audio, 0},
      {"trt:GetAudioOutputConfigurations", "__trt__GetAudioOutputConfigurations", K::Audio, 0},
      {"trt:GetAudioOutputs", "__trt__GetAudioOutputs", K::Audio, 0},
      {"trt:GetVideoAnalyticsConfigurations", "__trt__GetVideoAnalyticsConfigurations", K::Guarded, 1},
      {"trt:RemoveVideoAnalyticsConfiguration", "__trt__RemoveVideoAnalyticsConfiguration", K::Refused, 2},
      {"trt:SetAudioDecoderConfiguration", "__trt__SetAudioDecoderConfiguration", K::Refused, 2},
      {"trt:SetAudioOutputConfiguration", "__trt__SetAudioOutputConfiguration", K::Refused, 2},
      {"trt:AddVideoAnalyticsConfiguration", "__trt__AddVideoAnalyticsConfiguration", K::Refused, 2},
      // Event bindings.
      {"wsnt:ResumeSubscription", "__tev8__ResumeSubscription", K::Refused, 1},
      {"wsnt:PauseSubscription", "__tev8__PauseSubscription", K::Refused, 1},
      {"wsnt:CreatePullPoint", "__tev7__CreatePullPoint", K::Refused, 1},
      {"wsnt:DestroyPullPoint", "__tev6__DestroyPullPoint", K::Refused, 1},
      {"wsnt:GetMessages", "__tev6__GetMessages", K::Unwritten, 0},
      {"wsnt:Notify", "__tev5__Notify", K::Unwritten, 0, true},
      {"wsnt:GetCurrentMessage", "__tev4__GetCurrentMessage", K::Unwritten, 0},
  };
#ifdef WSDEVD_SERVES_TPTZ
  // These rows exist only where the PTZ binding is compiled in. The changing operations need the
  // operator level, and the three tour reads are of the Unwritten kind, so their log lines are
  // counted as well.
  const std::vector<Op> ptz = {
      {"tptz:SendAuxiliaryCommand", "__tptz__SendAuxiliaryCommand", K::Refused, 2},
      {"tptz:RemovePresetTour", "__tptz__RemovePresetTour", K::Refused, 2},
      {"tptz:OperatePresetTour", "__tptz__OperatePresetTour", K::Refused, 2},
      {"tptz:ModifyPresetTour", "__tptz__ModifyPresetTour", K::Refused, 2},
      {"tptz:CreatePresetTour", "__tptz__CreatePresetTour", K::Refused, 2},
      {"tptz:GetPresetTourOptions", "__tptz__GetPresetTourOptions", K::Unwritten, 0},
      {"tptz:GetPresetTour", "__tptz__GetPresetTour", K::Unwritten, 0},
      {"tptz:GetPresetTours", "__tptz__GetPresetTours", K::Unwritten, 0},
  };
  ops.insert(ops.end(), ptz.begin(), ptz.end());
#endif
#ifdef WSDEVD_SERVES_DN
  // The three elements share the prefix d, but their handlers carry two different ones, __dn2__
  // for Probe and __dn1__ for Bye and Hello. This is why a row spells out its handler name instead
  // of deriving it from the element.
  const std::vector<Op> dn = {
      {"d:Probe", "__dn2__Probe", K::Unwritten, 0},
      {"d:Bye", "__dn1__Bye", K::Unwritten, 0},
      {"d:Hello", "__dn1__Hello", K::Unwritten, 0},
  };
  ops.insert(ops.end(), dn.begin(), dn.end());
#endif
  return ops;
}

// Cuts the text at the first colon: tds:GetDPAddresses gives GetDPAddresses. A name without a
// colon comes back whole.
std::string local_name(const char* element) {
  const char* colon = std::strchr(element, ':');
  return colon ? colon + 1 : element;
}

}  // namespace

TEST(WsdevdNoAction, CurlTableOfEveryOperationWithAndWithoutCredentials) {
  if (!have_peer("curl") || !have_peer("xmllint")) PEER_MISSING("curl and xmllint are needed");
  Camera cam;
  const std::vector<Op> ops = operations();
  // 71 of the device, media and event bindings; 8 more with the PTZ binding, 3 with remote discovery.
  size_t expected = 71;
#ifdef WSDEVD_SERVES_TPTZ
  // The two conditions must name the same macros as those in operations(), or the counts part in a
  // build with the optional bindings.
  expected += 8;
#endif
#ifdef WSDEVD_SERVES_DN
  expected += 3;
#endif
  // A row lost or added by accident stops the test here, before a request is sent, instead of
  // silently narrowing what it covers.
  ASSERT_EQ(ops.size(), expected);
  // The order is the level numbering: level n uses users[n - 1], so guest is 1, oper is 2 and
  // admin is 3, the same numbers as in the need column.
  const Token users[] = {{"guest", "guestpw"}, {"oper", "operpw"}, {"admin", "adminpw"}};
  // One xmllint run per answer: the body's first element, its child count, the
  // fault's code, second subcode and reason ("" where the answer has none).
  const auto fields = [&cam] {
    // The five values are joined with bars, so one string comparison checks the whole answer. A
    // missing node counts as empty text in XPath, hence an empty GetDPAddresses answer reads
    // GetDPAddressesResponse|0|||. The lambda is given no reply, so it has to run after the
    // cam.soap call it is meant to examine and before the next one.
    const std::string v = cam.xpath(
        "concat(local-name(//*[local-name()=\"Body\"]/*[1]),\"|\",count(//*[local-name()=\"Body\"]/*[1]/*),\"|\"," +
        fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Value\"]") + ",\"|\"," +
        fault_path("/*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/"
                   "*[local-name()=\"Value\"]") +
        ",\"|\"," + fault_path("/*[local-name()=\"Reason\"]/*[local-name()=\"Text\"]") + ")");
    // The concat always yields at least its bars, so an empty result can only mean that the XPath
    // run itself gave nothing. The replacement text makes the failed comparison say so.
    return v.empty() ? std::string("not well-formed") : v;
  };
  for (const Op& op : ops) {
    const std::string body = std::string("<") + op.element + "/>";
    // The name, no children, then three empty fault fields. For tds:GetSystemUris this is
    // GetSystemUrisResponse|0|||.
    const std::string answer = local_name(op.element) + "Response|0|||";
    // This fault has three children where the audio and NotSupported faults below have two, so the
    // count tells them apart as well as the subcode does.
    const std::string not_authorized = "Fault|3|SOAP-ENV:Sender|ter:NotAuthorized|NotAuthorized";
    // Level 0: no Security header; 1..3 the users: without credentials, the
    // level just below the one needed (where there is one) and the needed one,
    // and the administrator.
    std::vector<int> levels = {0};
    // Need 3 gives the levels 0, 2, 3; need 2 gives 0, 1, 2, 3; need 1 gives 0, 1, 3; need 0 gives
    // 0, 3. The level just below the needed one shows that the limit is not set too low.
    if (op.need > 1) levels.push_back(op.need - 1);
    // Need 3 is left out because the administrator is appended below in each case; otherwise that
    // level would run twice.
    if (op.need > 0 && op.need < 3) levels.push_back(op.need);
    levels.push_back(3);
    for (int level : levels) {
      std::string reply;
      // Level 0 must not reach the array, since its index would be -1.
      const std::string header = level == 0 ? "" : security(users[level - 1]);
      const int status = cam.soap(request(body, header), &reply);
      const std::string what = std::string(op.element) + " as level " + std::to_string(level) + ": status " +
                               std::to_string(status) + "\n" + reply;
      // Level 0 is below the need of each Guarded and Refused row, so a request without
      // credentials must meet the same NotAuthorized fault as a user of too low a level.
      const bool allowed = level >= op.need;
      // This has to come before fields(): an empty reply is no XML document and would be reported
      // as not well-formed.
      if (op.one_way) {
        // No answer element: "202 Accepted", empty (not a connection closed without an answer).
        EXPECT_EQ(status, 202) << what;
        // Search the raw text, since there is nothing to parse.
        EXPECT_EQ(reply.find("Fault"), std::string::npos) << what;
        continue;
      }
      const std::string got = fields();
      switch (op.kind) {
        // The level is not looked at here: both calls, without credentials and as the
        // administrator, must give the same answer.
        case Kind::Open:
        case Kind::Unwritten:
          EXPECT_EQ(status, 200) << what;
          EXPECT_EQ(got, answer) << "an empty answer: " << what;
          break;
        case Kind::Audio:
          // The status follows the fault's code: the Sender faults in this test come with 400, the
          // Receiver fault with 500.
          EXPECT_EQ(status, 400) << what;
          EXPECT_EQ(got,
                    "Fault|2|SOAP-ENV:Sender|ter:AudioOutputNotSupported|"
                    "Audio or Audio Outputs are not supported by the device")
              << what;
          break;
        case Kind::Guarded:
        case Kind::Refused:
          // Both kinds must refuse a low level in the same way, and only then do they differ. A
          // Refused operation that gave NotSupported to a guest would show that its check was
          // skipped.
          if (!allowed) {
            EXPECT_EQ(status, 400) << what;
            EXPECT_EQ(got, not_authorized) << what;
          } else if (op.kind == Kind::Guarded) {
            EXPECT_EQ(status, 200) << what;
            EXPECT_EQ(got, answer) << what;
          } else {
            EXPECT_EQ(status, 500) << what;
            EXPECT_EQ(got, "Fault|2|SOAP-ENV:Receiver|ter:NotSupported|Optional Action Not Implemented") << what;
          }
          break;
      }
    }
  }
  // The "not implemented" reads name themselves on standard error, one line per call.
  const std::string log = slurp(cam.root + "/wsdevd.out");
  // The log is searched once, after the whole table has run, because the lines are counted over
  // both calls of a handler.
  for (const Op& op : ops) {
    if (op.kind != Kind::Unwritten) continue;
    const std::string line = std::string(op.handler) + " is not implemented yet\n";
    size_t n = 0;
    // Each search starts one character after the last hit. The words after the handler name keep
    // the names apart: the line of __tptz__GetPresetTour does not match that of
    // __tptz__GetPresetTours.
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    // Unwritten rows have need 0 and so run at levels 0 and 3, one line for each. A change to the
    // choice of levels above changes this number.
    EXPECT_EQ(n, 2u) << line;
  }
  // The administrator calls each operation of the table, so this password went out with more
  // requests than the others.
  EXPECT_EQ(log.find("adminpw"), std::string::npos) << "a secret was logged";
  // Nothing reached the system manager, and the daemon still serves.
  usleep(300000);
  // An absence cannot be waited for, so the pause before this line gives a late change time to
  // arrive and be seen.
  EXPECT_TRUE(cam.changes().empty());
  EXPECT_EQ(cam.soap(envelope("<tds:GetSystemDateAndTime/>")), 200);
}
