// The tables of this file are laid out by hand, a row a line.
// clang-format off
// HTTP devices (protocols 998 and 999) against a scripted PTZ script server
// (http_ptz_peer.py) and openssl s_server: the exact requests, the action
// table, completion of responses, keep-alives on a stepped clock, refused
// texts and the certificate checks.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "DomeCtl.h"
#include "security.h"
#include "test_support.h"

namespace {

std::string Unjson(const std::string& s) {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'u') {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else out += c;
    }
    return out;
}

class Http : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PEER("/usr/bin/python3"); }
    void Start() {
        peer = std::make_unique<Peer>(std::vector<std::string>{"/usr/bin/python3", DOMECTL_TEST_DIR "/http_ptz_peer.py"});
        auto lines = peer->WaitLines("PORT ", 1);
        ASSERT_EQ(lines.size(), 1u);
        port = static_cast<uint16_t>(std::stoi(lines[0].substr(5)));
    }
    void Mode(const std::string& m) {
        size_t before = peer->Lines("OK " + m).size();
        peer->Write(m);
        ASSERT_GT(peer->WaitLines("OK " + m, before + 1).size(), before);
    }
    std::vector<std::string> Requests(size_t atLeast) {
        std::vector<std::string> r;
        for (auto& l : peer->WaitLines("REQUEST ", atLeast)) r.push_back(Unjson(l.substr(l.find(' ', 8) + 1)));
        return r;
    }
    // The query of a GET request line.
    static std::string Query(const std::string& request) {
        size_t q = request.find('?'), sp = request.find(" HTTP/1.1");
        return (q == std::string::npos || sp == std::string::npos) ? "" : request.substr(q + 1, sp - q - 1);
    }
    int Open(CDomeCtl& dome, const char* user = "admin", const char* password = "se:cret") {
        CDomeCtl::_connect_info info;
        info.host = "127.0.0.1";
        info.port = port;
        info.protocol = PTZ_PROTO_HTTP;
        info.path = "/ptz/control.php";
        info.user = user;
        info.password = password;
        return dome.InitializePtz(&info);
    }

    ClockScope clock;
    std::unique_ptr<Peer> peer;
    uint16_t port = 0;
};

TEST_F(Http, ExactRequestOfZoomTele) {
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome), 1);
    EXPECT_EQ(dome.GetPanSpeed(), 4);
    EXPECT_EQ(dome.DoPtzControl(PTZ_ZOOM_TELE, 0, 2), 0);
    auto r = Requests(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0],
              "GET /ptz/control.php?ch=2&zoom=tele HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Talvix DMX9\r\n"
              "Host: 127.0.0.1\r\nAuthorization: Basic YWRtaW46c2U6Y3JldA==\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST_F(Http, ActionTable) {
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome), 1);
    struct Row {
        EnumPtzAction action;
        int value;
        const char* query;   // null: nothing is sent
    } rows[] = {
        {PTZ_UP, 0, "ch=1&pspd=4&tspd=4&move=up"},
        {PTZ_UP, 7, "ch=1&pspd=7&tspd=4&move=up"},       // up/down values set the pan speed
        {PTZ_LEFT, 7, "ch=1&pspd=7&tspd=7&move=left"},   // left/right values the tilt speed
        {PTZ_DOWN, 2, "ch=1&pspd=2&tspd=7&move=down"},
        {PTZ_RIGHT, 0, "ch=1&pspd=2&tspd=7&move=right"},
        {PTZ_STOP, 0, "ch=1&move=stop"},
        {PTZ_FOCUS_FAR, 0, "ch=1&focus=far"},
        {PTZ_FOCUS_NEAR, 0, "ch=1&focus=near"},
        {PTZ_ZOOM_WIDE, 0, "ch=1&zoom=wide"},
        {PTZ_IRIS_OPEN, 0, "ch=1&iris=open"},
        {PTZ_IRIS_CLOSE, 0, "ch=1&iris=close"},
        {PTZ_PRESET_GO, 3, "ch=1&preset=3"},
        {PTZ_PRESET_SAVE, 4, "ch=1&presetsave=4"},
        {PTZ_AUTOSCAN, 1, "ch=1&ascan=1"},
        {PTZ_TOUR, 2, "ch=1&tour=2"},
        {PTZ_PATTERN, 3, "ch=1&pattern=3"},
        {PTZ_MENU_CAMERA, 0, "ch=1&menu=camera"},
        {PTZ_HOME, 0, "ch=1&move=home"},
        {PTZ_MENU_PRESET, 0, "ch=1&menu=preset"},
        {PTZ_MENU_AUTOSCAN, 0, "ch=1&menu=ascan"},
        {PTZ_MENU_TOUR, 0, "ch=1&menu=tour"},
        {PTZ_MENU_PATTERN, 0, "ch=1&menu=pattern"},
        {PTZ_MENU_ESC, 0, "ch=1&menu=esc"},
        {PTZ_OSD_CTRL, 1, "ch=1&ctrl=1"},
        {PTZ_UPLEFT, 0, "ch=1&move=upleft&pspd=2&tspd=7"},
        {PTZ_DOWNLEFT, 0, "ch=1&move=downleft&pspd=2&tspd=7"},
        {PTZ_UPRIGHT, 0, "ch=1&move=upright&pspd=2&tspd=7"},
        {PTZ_DOWNRIGHT, 0, "ch=1&move=downright&pspd=2&tspd=7"},
        {PTZ_RAP, 0, nullptr},
        {PTZ_MENU_ALARM, 0, "ch=1&menu=alarm"},
        {PTZ_FOCUS_STOP, 0, "ch=1&focus=stop"},
        {PTZ_ZOOM_STOP, 0, "ch=1&zoom=stop"},
        {PTZ_IRIS_STOP, 0, "ch=1&iris=stop"},
        {PTZ_ENTER, 0, "ch=1&move=enter"},
        {PTZ_MENU_LEFT, 0, "ch=1&menu=left"},
        {PTZ_MENU_RIGHT, 0, "ch=1&menu=right"},
        {PTZ_MENU_UP, 0, "ch=1&menu=up"},
        {PTZ_MENU_DOWN, 0, "ch=1&menu=down"},
        {PTZ_MENU_STOP, 0, "ch=1&menu=stop"},
        {PTZ_MENU_ENTER, 0, "ch=1&menu=enter"},
        {PTZ_SHORTCUT_ON, 5, "ch=1&shortcut_on=5"},
        {PTZ_SHORTCUT_OFF, 6, "ch=1&shortcut_off=6"},
        {static_cast<EnumPtzAction>(42), 0, nullptr},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        EXPECT_EQ(dome.DoPtzControl(row.action, row.value, 0), 0);
        if (row.query) expected.push_back(row.query);
    }
    auto r = Requests(expected.size());
    ASSERT_EQ(r.size(), expected.size());
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(Query(r[i]), expected[i]) << i;
    // The channel argument and the public member both choose the channel.
    dome.m_channel = 4;
    EXPECT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), 0);
    EXPECT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 3), 0);
    r = Requests(expected.size() + 2);
    ASSERT_EQ(r.size(), expected.size() + 2);
    EXPECT_EQ(Query(r[r.size() - 2]), "ch=4&move=home");
    EXPECT_EQ(Query(r.back()), "ch=3&move=home");
    EXPECT_EQ(peer->Lines("ACCEPT").size(), 1u);   // one persistent connection
}

TEST_F(Http, NoAuthorizationWithoutUser) {
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, nullptr, "secret"), 1);
    EXPECT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), 0);
    // SetHttpInfo with other credentials, and an empty password still counts.
    EXPECT_EQ(dome.SetHttpInfo(2, "/menu/control.php", "op", "", CDomeCtl2::HTTP_GET), 1);
    EXPECT_EQ(dome.DoPtzControl(PTZ_MENU_ESC, 0, 0), 0);
    auto r = Requests(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(r[0].find("Host: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n"), r[0].find("Host: "));
    EXPECT_EQ(r[1].substr(0, 40), "GET /menu/control.php?ch=2&menu=esc HTTP");
    EXPECT_NE(r[1].find("Authorization: Basic b3A6\r\n"), std::string::npos);
}

TEST_F(Http, ResponseCompletion) {
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome), 1);
    struct Case {
        const char* mode;
        int result;
    } cases[] = {{"split", 0}, {"compact", 0}, {"nolength", 0}, {"status 401", -1}, {"status 404", -1},
                 {"status 204", 0}, {"huge", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Mode(c.mode);
        EXPECT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), c.result);
        if (c.result != 0) {   // rebuild the client after a failure
            Mode("ok");
            ASSERT_EQ(dome.Reconnect(), 1);
        }
    }
    Mode("ok");
    EXPECT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), 0);
}

TEST_F(Http, KeepAliveWhenIdle) {
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome), 1);
    ASSERT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), 0);
    int64_t sent = pc::Time();
    clock.clock.WaitSleeping();
    clock.clock.Step(15000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Requests(1).size(), 1u);   // silent for 15 s, not more
    clock.clock.Step(15000);
    auto r = Requests(2);
    ASSERT_EQ(r.size(), 2u);
    std::string line = "GET /ptz/control.php?keepalive=" + std::to_string(sent + 30) + " HTTP/1.1\r\n";
    EXPECT_EQ(r[1].substr(0, line.size()), line);
    EXPECT_NE(r[1].find("Authorization: Basic YWRtaW46c2U6Y3JldA==\r\n"), std::string::npos);
    // A request resets the silence.
    clock.clock.Step(10000);
    ASSERT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), 0);
    clock.clock.Step(15000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Requests(3).size(), 3u);
}

TEST_F(Http, FailedKeepAliveDisconnectsUntilReconnect) {
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome), 1);
    ASSERT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), 0);
    Mode("close");
    clock.clock.WaitSleeping();
    clock.clock.Step(15000);
    clock.clock.Step(15000);
    ASSERT_EQ(peer->WaitLines("CLOSE 0", 1).size(), 1u);
    Mode("ok");
    // The keep-alive failed: the client is disconnected and actions fail.
    for (int i = 0; i < 100 && dome.DoPtzControl(PTZ_HOME, 0, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dome.DoPtzControl(PTZ_ZOOM_TELE, 0, 0), -1);
    clock.clock.Step(15000);
    clock.clock.Step(15000);
    EXPECT_EQ(peer->Lines("ACCEPT").size(), 1u);   // nobody reconnects on its own
    ASSERT_EQ(dome.Reconnect(), 1);
    EXPECT_EQ(dome.DoPtzControl(PTZ_ZOOM_TELE, 0, 0), 0);
    auto r = Requests(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(Query(r.back()), "ch=1&zoom=tele");
    EXPECT_NE(r.back().find("Authorization: Basic YWRtaW46c2U6Y3JldA==\r\n"), std::string::npos);
    EXPECT_EQ(peer->Lines("ACCEPT").size(), 2u);
}

TEST_F(Http, TextsLongerThanTheirFieldsAreRefused) {
    Start();
    std::string host(128, 'a'), path = "/" + std::string(127, 'p'), user(32, 'u');
    CDomeCtl dome;
    CDomeCtl::_connect_info info;
    info.port = port;
    info.protocol = PTZ_PROTO_HTTP;
    info.host = host.c_str();
    EXPECT_EQ(dome.InitializePtz(&info), 0);
    info.host = "127.0.0.1";
    info.path = path.c_str();
    EXPECT_EQ(dome.InitializePtz(&info), 0);
    info.path = "/ptz/control.php";
    info.user = user.c_str();
    info.password = "x";
    EXPECT_EQ(dome.InitializePtz(&info), 0);
    EXPECT_EQ(dome.IsInitialized(), 0);
    std::string user31(31, 'u');   // as long as the field allows
    info.user = user31.c_str();
    ASSERT_EQ(dome.InitializePtz(&info), 1);
    EXPECT_EQ(dome.SetHttpInfo(1, path.c_str(), nullptr, nullptr, CDomeCtl2::HTTP_GET), 0);
    EXPECT_EQ(dome.SetHttpInfo(1, "/ptz/control.php", "u", std::string(32, 'p').c_str(), CDomeCtl2::HTTP_GET), 0);
    EXPECT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), 0);
    auto r = Requests(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].substr(0, 37), "GET /ptz/control.php?ch=1&move=home H");
}

TEST_F(Http, PostThroughTheClientDirectly) {
    Start();
    CDomeCtl2 client;
    ASSERT_EQ(client.Connect("127.0.0.1", port, 0), 1);
    ASSERT_EQ(client.SetBaseUrl("/ptz/control.php", nullptr, nullptr), 1);
    EXPECT_EQ(client.DoPtzControl("ch=1&move=up", CDomeCtl2::HTTP_POST), 0);
    EXPECT_EQ(client.DoPtzControl("x", static_cast<CDomeCtl2::_HTTP_METHOD>(2)), 0);
    auto r = Requests(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], "POST /ptz/control.php HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Talvix DMX9\r\nHost: 127.0.0.1\r\n"
                    "Content-Length: 12\r\nConnection: Keep-Alive\r\n\r\nch=1&move=up");
    client.Disconnect();
    EXPECT_EQ(client.IsConnected(), 0);
    EXPECT_EQ(client.DoPtzControl("ch=1&move=up", CDomeCtl2::HTTP_GET), -1);
}

// ------------------------------------------------------------ HTTPS

uint16_t FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

bool WaitListening(uint16_t port, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char templ[] = "/tmp/domectl-certs-XXXXXX";
        if (!mkdtemp(templ)) return;
        dir = templ;
        std::string cmd = std::string(COMMON_TEST_DIR "/make_certs.sh ") + dir;
        made = std::system(cmd.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        CSecurity::SetCaFile(nullptr);
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }
    void SetUp() override {
        REQUIRE_PEER("/usr/bin/openssl");
        ASSERT_TRUE(made);
        CSecurity::SetCaFile((dir + "/ca.pem").c_str());
    }
    void Start(const std::string& cert) {
        port = FreePort();
        std::string cmd = "cd " + dir + " && exec /usr/bin/openssl s_server -quiet -accept " + std::to_string(port) +
                          " -cert " + cert + ".pem -key " + cert + ".key -www";
        server = std::make_unique<Peer>(std::vector<std::string>{"/bin/sh", "-c", cmd});
        ASSERT_TRUE(WaitListening(port, 5000));
    }
    int Open(CDomeCtl& dome, const char* host) {
        CDomeCtl::_connect_info info;
        info.host = host;
        info.port = port;
        info.protocol = PTZ_PROTO_HTTPS;
        info.path = "/ptz/control.php";
        info.user = "admin";
        info.password = "se:cret";
        return dome.InitializePtz(&info);
    }
    static std::string dir;
    static bool made;
    std::unique_ptr<Peer> server;
    uint16_t port = 0;
};
std::string Https::dir;
bool Https::made = false;

TEST_F(Https, ConnectsWithTheTestCa) {
    Start("server");
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, "localhost"), 1);
    EXPECT_EQ(dome.GetPanSpeed(), 4);
    EXPECT_EQ(dome.DoPtzControl(PTZ_ZOOM_TELE, 0, 0), 0);   // s_server's status page, complete at its header
}

TEST_F(Https, RefusesAWrongNameOrAnUnknownCa) {
    Start("other");
    CDomeCtl dome;
    EXPECT_EQ(Open(dome, "localhost"), 0);
    EXPECT_EQ(dome.IsInitialized(), 0);
    server.reset();
    Start("unknown");
    EXPECT_EQ(Open(dome, "127.0.0.1"), 0);
    EXPECT_EQ(dome.IsInitialized(), 0);
}

}  // namespace

namespace {

// Keep-alives from the registry's thread while the caller sends requests:
// each request and its response stay together.
TEST_F(Http, KeepAlivesBesideRequests) {
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome), 1);
    clock.clock.WaitSleeping();
    std::atomic<int> steps{0};
    std::thread stepper([&] {
        for (int i = 0; i < 5; ++i) {
            clock.clock.Step(30000);
            ++steps;
        }
    });
    size_t sent = 0;
    while (steps < 5 && sent < 5000) {
        if (dome.DoPtzControl(PTZ_HOME, 0, 0) != 0) {
            ADD_FAILURE() << "request " << sent;
            break;
        }
        ++sent;
    }
    stepper.join();
    size_t homes = 0, keepAlives = 0;
    for (int round = 0; round < 500 && homes < sent; ++round) {   // the peer's lines may lag its replies
        if (round) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        homes = keepAlives = 0;
        for (auto& x : Requests(0)) {
            if (Query(x) == "ch=1&move=home") ++homes;
            else if (Query(x).rfind("keepalive=", 0) == 0) ++keepAlives;
            else ADD_FAILURE() << x;
        }
    }
    EXPECT_EQ(homes, sent);
    EXPECT_EQ(peer->Lines("ACCEPT").size(), 1u);
    (void)keepAlives;
}

TEST_F(Http, PtzctlHttp) {
    Start();
    std::string cmd = std::string(PTZCTL_PATH) + " http 127.0.0.1 " + std::to_string(port) +
                      " /ptz/control.php PTZ_UP 7 --channel 2 --user admin --password se:cret >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto r = Requests(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Query(r[0]), "ch=2&pspd=7&tspd=4&move=up");
    EXPECT_NE(r[0].find("Authorization: Basic YWRtaW46c2U6Y3JldA==\r\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Https, PtzctlOverTls) {
    Start("server");
    std::string cmd = std::string(PTZCTL_PATH) + " http localhost " + std::to_string(port) +
                      " /ptz/control.php PTZ_HOME --tls --cacert " + dir + "/ca.pem >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
