// Serial devices against a tunnel peer written from the tunnel's frames
// (tunnel_peer.py): opening, actions, the stop logic, fixed packets, the
// position reply, closing, keep-alives and a dropped connection.
#include <sstream>

#include "DomeCtl.h"
#include "dome_language.h"
#include "test_support.h"

namespace {

// Drives CDomeCtl over a real loopback connection to a Python peer and checks the frames that the
// peer reports. The fixture starts the peer, reads its port from the first line it prints and
// turns each later FRAME line into one of these records. Every successful opening sends two
// frames, so the first action of a lone device is frame 2. The fixture also installs a stepped
// clock: sleeps on the test's thread are recorded instead of waited for, and keep-alives come when
// a test moves the time on.
struct Frame {
    int conn = -1;
    unsigned command = 0;
    std::string raw;  // the whole frame in hex, no blanks
    std::string data; // the data in hex with blanks ("FA 50 ...")
};

Frame ParseFrame(const std::string& line)
{
    Frame f;
    std::istringstream in(line);
    std::string word;
    in >> word >> f.conn >> f.command >> f.raw;
    // The header takes 12 bytes, which is 24 hex digits, and the data follows. A frame without
    // data ends there and leaves data empty.
    for (size_t i = 24; i + 1 < f.raw.size(); i += 2)
        f.data += (f.data.empty() ? "" : " ") + f.raw.substr(i, 2);
    return f;
}

class Tunnel : public ::testing::Test {
protected:
    // The macro leaves the function through a failure or a skip, so it has to stand directly in
    // SetUp, where either one keeps the test body from running.
    void SetUp() override { REQUIRE_PEER("/usr/bin/python3"); }
    // Each test calls this itself, because some pass options to the peer. It has to come before
    // Open, which needs the port.
    void Start(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> argv = {"/usr/bin/python3", DOMECTL_TEST_DIR "/tunnel_peer.py"};
        argv.insert(argv.end(), options.begin(), options.end());
        peer = std::make_unique<Peer>(argv);
        auto lines = peer->WaitLines("PORT ", 1);
        ASSERT_EQ(lines.size(), 1u);
        port = static_cast<uint16_t>(std::stoi(lines[0].substr(5)));
    }
    // Waits for the n-th frame (from 0) of all connections, and returns all so far.
    std::vector<Frame> Frames(size_t atLeast)
    {
        std::vector<Frame> frames;
        for (auto& l : peer->WaitLines("FRAME ", atLeast))
            frames.push_back(ParseFrame(l));
        return frames;
    }
    // Asks every 10 ms, for about 5 seconds at most, and then returns what it has, so callers
    // check the size. Each round starts afresh because Frames gives all frames since the start.
    // With atLeast 0 the loop does not run and the result is empty.
    std::vector<Frame> FramesOf(int conn, size_t atLeast)
    {
        std::vector<Frame> mine;
        for (int round = 0; round < 500 && mine.size() < atLeast; ++round) {
            mine.clear();
            for (auto& f : Frames(0))
                if (f.conn == conn)
                    mine.push_back(f);
            if (mine.size() < atLeast)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mine;
    }
    int Open(CDomeCtl& dome, EnumPtzProtocolID protocol)
    {
        return dome.InitializePtz("127.0.0.1", port, protocol, 1, 9600, 8, 0, 1);
    }
    // The packet the library's own text builds for a command, in hex.
    static std::string Built(int protocol, int index, int pn = 1)
    {
        DomeCommandSet set;
        set.LoadLines(protocol);
        set.SetAD(1);
        set.SetPN(pn);
        int n = set.BuildCommand(index);
        std::string s;
        char b[4];
        for (int i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", set.Packet()[1 + i]);
            s += b;
        }
        return s;
    }

    // Declared before the peer, so it is destroyed after it. Devices are locals of the test body
    // and are gone before the clock is taken away.
    ClockScope clock;
    std::unique_ptr<Peer> peer;
    uint16_t port = 0;
};

TEST_F(Tunnel, OpeningSendsOpenFrameThenSettings)
{
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN2), 1);
    EXPECT_EQ(dome.GetPanSpeed(), 35);
    auto f = Frames(2);
    ASSERT_GE(f.size(), 2u);
    // The command stands in bytes 4 to 7, low byte first: 82 is 130. The zero length after it
    // means that no data follows.
    EXPECT_EQ(f[0].raw,
              "2AD5000082000000"
              "00000000");
    EXPECT_EQ(f[1].command, 103u);
    std::string text;
    for (size_t i = 24; i < f[1].raw.size(); i += 2)
        text += static_cast<char>(std::stoi(f[1].raw.substr(i, 2), nullptr, 16));
    EXPECT_EQ(text, " 1 9600 8 0 1");
    // 67 is command 103, and 0D is 13, the number of characters in the settings text above.
    EXPECT_EQ(f[1].raw.substr(0, 24), "2AD50000670000000D000000");
    EXPECT_EQ(dome.IsInitialized(), 1);
}

TEST_F(Tunnel, ActionsBecomeDataFrames)
{
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN2), 1);
    EXPECT_EQ(dome.DoPtzControl(PTZ_UP, 0, 0), 0);
    auto f = Frames(3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[2].command, 105u);
    EXPECT_EQ(f[2].raw.substr(0, 24), "2AD500006900000007000000");
    EXPECT_EQ(f[2].data, "FA 50 01 80 00 A3 6E");
    // Serial actions without a command answer -1 and send nothing.
    EXPECT_EQ(dome.DoPtzControl(PTZ_MENU_ALARM, 0, 0), -1);
    EXPECT_EQ(dome.DoPtzControl(static_cast<EnumPtzAction>(42), 0, 0), -1);
    // An HTTP setting on a serial device answers 0. The frame count after SetDomeID shows that
    // neither this nor the two refused actions sent anything.
    EXPECT_EQ(dome.SetHttpInfo(2, "/ptz/control.php", "u", "p", CDomeCtl2::HTTP_GET), 0);
    // SetDomeID: a 7-byte packet in a 19-byte frame.
    EXPECT_EQ(dome.SetDomeID(3), 0);
    f = Frames(4);
    ASSERT_EQ(f.size(), 4u);
    // 12 header bytes and 7 data bytes, with two hex digits for each.
    EXPECT_EQ(f[3].raw.size(), 19u * 2);
    EXPECT_EQ(f[3].data, "FB 50 01 0A 00 03 59");
    EXPECT_EQ(dome.SetDomeBaudRate(115200), 0);
    f = Frames(5);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[4].data, "FB 50 01 11 11 02 70");
    EXPECT_EQ(dome.SetDomePosition(0x1234, 0x0506, 0x0040), 0);
    f = Frames(6);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[5].data, "AA 50 01 71 12 34 05 06 00 40 FD");
    EXPECT_EQ(peer->Lines("BAD").size(), 0u);
}

TEST_F(Tunnel, PresetGoStopsFourTimesThenMoves)
{
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN2), 1);
    // Drops the sleeps recorded while opening, so only those of the preset are compared.
    clock.clock.TakeSleeps();
    EXPECT_EQ(dome.DoPtzControl(PTZ_PRESET_GO, 5, 0), 0);
    auto f = Frames(7);
    // Two opening frames, four stops and the preset itself.
    ASSERT_EQ(f.size(), 7u);
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(f[i].data, Built(1, 40)) << i;
    EXPECT_EQ(f[6].data, Built(1, 75, 5));
    EXPECT_EQ(f[6].data, "FA 50 01 11 05 00 61");
    // Three sleeps of 10 ms and then one of 200 ms. They are only recorded, so the test does not
    // spend that time.
    EXPECT_EQ(clock.clock.TakeSleeps(), (std::vector<uint32_t>{10, 10, 10, 200}));
}

TEST_F(Tunnel, StopFollowsTheCurrentAction)
{
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN2), 1);
    // Two stops after zoom tele: STT four times, then STA four times (the
    // texts write both lines alike).
    ASSERT_EQ(dome.DoPtzControl(PTZ_ZOOM_TELE, 0, 0), 0);
    ASSERT_EQ(dome.DoPtzControl(PTZ_STOP, 0, 0), 0);
    ASSERT_EQ(dome.DoPtzControl(PTZ_STOP, 0, 0), 0);
    // Frame 2 is the zoom, 3 to 6 answer the first stop and 7 to 10 the second. The first stop
    // ends the current action, so the second one has nothing specific left to stop.
    auto f = Frames(11);
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[2].data, Built(1, 24));
    for (int i = 3; i < 7; ++i)
        EXPECT_EQ(f[i].data, Built(1, 45));
    for (int i = 7; i < 11; ++i)
        EXPECT_EQ(f[i].data, Built(1, 40));
    // After an autoscan the stop is ESC (a different packet), then STA.
    ASSERT_EQ(dome.DoPtzControl(PTZ_AUTOSCAN, 2, 0), 0); // 4 x STA, APS
    ASSERT_EQ(dome.DoPtzControl(PTZ_STOP, 0, 0), 0);
    ASSERT_EQ(dome.DoPtzControl(PTZ_FOCUS_STOP, 0, 0), 0);
    f = Frames(24);
    // 11 frames so far, then four STA and the autoscan (11 to 15), four ESC (16 to 19) and four
    // STA (20 to 23). The focus stop also ends in STA, since the stop before it already cleared
    // the autoscan.
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(f[15].data, "FA 50 01 14 02 00 61");
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(f[i].data, "FA 50 01 27 72");
    for (int i = 20; i < 24; ++i)
        EXPECT_EQ(f[i].data, Built(1, 40));
}

TEST_F(Tunnel, DiagonalAndOsdByProtocol)
{
    Start();
    CDomeCtl p100, own;
    ASSERT_EQ(Open(p100, PTZ_PROTO_PELCO_D), 1);
    // Protocol 100 answers a diagonal with -2, not the -1 of an unsupported command, and sends
    // nothing.
    EXPECT_EQ(p100.DoPtzControl(PTZ_UPLEFT, 0, 0), -2);
    ASSERT_EQ(Open(own, PTZ_PROTO_OWN1), 1);
    EXPECT_EQ(own.DoPtzControl(PTZ_UPLEFT, 0, 0), 0);
    // OSD control on protocol 0: CT moves to 77/75/79, then STA goes out.
    EXPECT_EQ(own.DoPtzControl(PTZ_OSD_CTRL, 1, 0), 0);
    // The peer numbers connections from 0 in the order they open, so this is the second device.
    auto f = FramesOf(1, 4);
    ASSERT_EQ(f.size(), 4u);
    // (0 - 3) << 4 is -48, or D0 as a byte, and D0 + 88 + 03 = 15B leaves 5B.
    EXPECT_EQ(f[2].data, "A5 01 10 0D 5B 55 73"); // MLU, speeds 3: (0 - 3) << 4 + 0x88 + 3
    // The fourth byte is 4D, which is 77, where the frame before has 0D.
    EXPECT_EQ(f[3].data, "A5 01 10 4D 88 55 E0");
    EXPECT_EQ(FramesOf(0, 2).size(), 2u); // nothing more on the protocol 100 tunnel
}

TEST_F(Tunnel, OsdModeUsesMenuSpeeds)
{
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN2), 1);
    clock.clock.TakeSleeps();
    EXPECT_EQ(dome.SetOsdMode(), 0);
    EXPECT_EQ(clock.clock.TakeSleeps(), (std::vector<uint32_t>{100, 100}));
    EXPECT_EQ(dome.GetPanSpeed(), 50);
    EXPECT_EQ(dome.GetTiltSpeed(), 50);
    EXPECT_EQ(dome.DoPtzControl(PTZ_UP, 0, 0), 0);
    EXPECT_EQ(dome.SetPtzMode(), 0);
    EXPECT_EQ(dome.GetPanSpeed(), 35);
    EXPECT_EQ(dome.DoPtzControl(PTZ_UP, 0, 0), 0);
    auto f = Frames(5);
    // Two opening frames, one ESC and two moves: going back with SetPtzMode restores the speeds
    // without sending a frame.
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[2].data, "FA 50 01 27 72");       // ESC
    // 50 is hex 32, so the speed byte is 80 + 32 = B2, against A3 for 35.
    EXPECT_EQ(f[3].data, "FA 50 01 80 00 B2 7D"); // tilt speed 50
    EXPECT_EQ(f[4].data, "FA 50 01 80 00 A3 6E"); // back to 35
    // Speeds below 1 are ignored.
    dome.SetPanSpeed(0);
    EXPECT_EQ(dome.GetPanSpeed(), 35);
}

TEST_F(Tunnel, PositionReplyInPieces)
{
    // The peer returns the position in pieces, so the library has to put the frame together from
    // several reads.
    Start({"--position", "1234 0506 0040", "--pieces", "4"});
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN2), 1);
    uint16_t pan = 0, tilt = 0, zoom = 0;
    // The result counts the whole frame: 12 header bytes and three positions of two bytes.
    EXPECT_EQ(dome.GetDomePosition(pan, tilt, zoom, 5000), 18);
    EXPECT_EQ(pan, 0x1234);
    EXPECT_EQ(tilt, 0x0506);
    EXPECT_EQ(zoom, 0x0040);
    auto f = Frames(3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[2].data, "FA 50 01 40 8B");
}

TEST_F(Tunnel, PositionTimeOutKeepsTheConnection)
{
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN2), 1);
    uint16_t pan, tilt, zoom;
    EXPECT_EQ(dome.GetDomePosition(pan, tilt, zoom, 100), -1);
    EXPECT_EQ(dome.DoPtzControl(PTZ_HOME, 0, 0), 0);
    // The unanswered request is frame 2 and the later move is frame 3, both on the connection that
    // was opened first.
    EXPECT_EQ(Frames(4).size(), 4u);
    EXPECT_EQ(peer->Lines("CLOSE").size(), 0u);
}

TEST_F(Tunnel, DestroySendsClosingFramesThenCloses)
{
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN1), 1);
    dome.DestroyDevice();
    EXPECT_EQ(dome.IsInitialized(), 0);
    auto f = Frames(5);
    // The frames with commands 104, 131 and 102 follow the two opening frames, in that order,
    // before the connection closes.
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[2].command, 104u);
    EXPECT_EQ(f[3].command, 131u);
    EXPECT_EQ(f[4].command, 102u);
    EXPECT_EQ(f[4].raw, "2AD500006600000000000000");
    EXPECT_EQ(peer->WaitLines("CLOSE 0", 1).size(), 1u);
    EXPECT_EQ(dome.DoPtzControl(PTZ_UP, 0, 0), -1);
    // After DestroyDevice there is nothing to reconnect to, unlike after a dropped connection,
    // where Reconnect works.
    EXPECT_EQ(dome.Reconnect(), 0);
}

TEST_F(Tunnel, KeepAliveOnEveryOpenTunnel)
{
    Start();
    auto first = std::make_unique<CDomeCtl>();
    auto second = std::make_unique<CDomeCtl>();
    ASSERT_EQ(Open(*first, PTZ_PROTO_OWN1), 1);
    ASSERT_EQ(Open(*second, PTZ_PROTO_PELCO_D), 1);
    ASSERT_EQ(Frames(4).size(), 4u);
    // The timer loop must have read its start time before the clock moves. Otherwise it would
    // count from the later time, and the 30 seconds would not be complete.
    clock.clock.WaitSleeping();
    clock.clock.Step(29000);
    // Asking for 0 frames does not wait. The check still means something because Step returns only
    // after the loop has gone round with the new time.
    EXPECT_EQ(Frames(0).size(), 4u); // not yet
    clock.clock.Step(1000);
    auto f = Frames(6);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[4].command, 132u);
    EXPECT_EQ(f[5].command, 132u);
    // The order in which the two tunnels get their keep-alive is not fixed, so only the difference
    // is checked.
    EXPECT_NE(f[4].conn, f[5].conn);
    EXPECT_EQ(f[4].raw, "2AD500008400000000000000");
    second.reset(); // 104, 131, 102 on its tunnel
    ASSERT_EQ(Frames(9).size(), 9u);
    clock.clock.Step(30000);
    f = Frames(10);
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[9].command, 132u);
    EXPECT_EQ(f[9].conn, 0);
    // A short wait in real time gives a stray frame for the closed tunnel the chance to show up
    // before the count is repeated.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Frames(0).size(), 10u);
}

TEST_F(Tunnel, DroppedConnectionFailsUntilReconnect)
{
    Start();
    CDomeCtl dome;
    ASSERT_EQ(Open(dome, PTZ_PROTO_OWN2), 1);
    ASSERT_EQ(Frames(2).size(), 2u);
    peer->Write("drop");
    ASSERT_EQ(peer->WaitLines("DROPPED", 1).size(), 1u);
    int r = 0;
    // TCP may still accept data after the other side has closed, so the first sends can succeed.
    // The loop tries for about a second until one fails.
    for (int i = 0; i < 50 && r == 0; ++i) {
        r = dome.DoPtzControl(PTZ_UP, 0, 0);
        if (r == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(dome.DoPtzControl(PTZ_DOWN, 0, 0), -1);
    // The device stays initialized after the failure and keeps its settings, which is what
    // Reconnect works from.
    EXPECT_EQ(dome.IsInitialized(), 1);
    ASSERT_EQ(dome.Reconnect(), 1);
    EXPECT_EQ(dome.DoPtzControl(PTZ_UP, 0, 0), 0);
    // Reconnecting opens connection 1 and repeats both opening frames before the move.
    auto f = FramesOf(1, 3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].command, 130u);
    EXPECT_EQ(f[1].command, 103u);
    EXPECT_EQ(f[2].data, "FA 50 01 80 00 A3 6E");
}

TEST_F(Tunnel, RefusedConnectFails)
{
    Start();
    CDomeCtl dome;
    // Nothing is expected to listen on port 1, and names under .invalid are reserved never to
    // resolve, so both ways of failing to connect answer 0.
    EXPECT_EQ(dome.InitializePtz("127.0.0.1", 1, PTZ_PROTO_OWN1, 1, 9600, 8, 0, 1), 0);
    EXPECT_EQ(dome.IsInitialized(), 0);
    EXPECT_EQ(dome.InitializePtz("no-such-host.invalid", port, PTZ_PROTO_OWN1, 1, 9600, 8, 0, 1), 0);
    // A protocol without a text opens, and every command is unsupported.
    ASSERT_EQ(dome.InitializePtz("127.0.0.1", port, static_cast<EnumPtzProtocolID>(7), 1, 9600, 8, 0, 1), 1);
    EXPECT_EQ(dome.DoPtzControl(PTZ_UP, 0, 0), -1);
    // The argument is not the enum's own value: 7 gives PTZ_PROTO_PARDO here, while the enum value
    // 7 above has no text. Both 8 and 0 give PTZ_PROTO_OWN1.
    EXPECT_EQ(dome.GetEnumPtzProtocolID(8), PTZ_PROTO_OWN1);
    EXPECT_EQ(dome.GetEnumPtzProtocolID(0), PTZ_PROTO_OWN1);
    EXPECT_EQ(dome.GetEnumPtzProtocolID(902), PTZ_PROTO_HTTP);
    EXPECT_EQ(dome.GetEnumPtzProtocolID(7), PTZ_PROTO_PARDO);
    CDomeCtl fresh;
    EXPECT_EQ(fresh.Reconnect(), 0);
    EXPECT_EQ(fresh.DoPtzControl(PTZ_UP, 0, 0), -1);
}

} // namespace

namespace {

// Keep-alives while the caller sends: every frame reaches the peer whole.
TEST_F(Tunnel, KeepAlivesNeverSplitDataFrames)
{
    Start();
    CDomeCtl a, b;
    ASSERT_EQ(Open(a, PTZ_PROTO_OWN2), 1);
    ASSERT_EQ(Open(b, PTZ_PROTO_PARDO), 1);
    clock.clock.WaitSleeping();
    std::atomic<int> steps{0};
    // The stepping runs on its own thread so that keep-alives fall between or during the sends of
    // the test's thread.
    std::thread stepper([&] {
        for (int i = 0; i < 5; ++i) {
            clock.clock.Step(30000); // returns after the pass it caused
            ++steps;
        }
    });
    size_t sent = 0;
    // Sends until all five steps are done; the cap ends the loop if they take very long.
    while (steps < 5 && sent < 20000) {
        if (a.DoPtzControl(PTZ_UP, 0, 0) != 0 || b.DoPtzControl(PTZ_ZOOM_TELE, 0, 0) != 0) {
            ADD_FAILURE() << "send " << sent;
            break;
        }
        ++sent;
    }
    // Joined before the frames are counted, so all five keep-alive passes are over, and also after
    // a failed send, since destroying a running std::thread ends the program.
    stepper.join();
    // Connection 0 belongs to the first device: two opening frames, one data frame for each round
    // and five keep-alives.
    auto f = FramesOf(0, 2 + sent + 5);
    size_t data = 0, keepAlives = 0;
    for (auto& x : f) {
        if (x.command == 105) {
            ++data;
            EXPECT_EQ(x.data, "FA 50 01 80 00 A3 6E");
        } else if (x.command == 132) {
            ++keepAlives;
        }
    }
    EXPECT_EQ(data, sent);
    EXPECT_EQ(keepAlives, 5u);
    EXPECT_EQ(peer->Lines("BAD").size(), 0u);
}

TEST_F(Tunnel, PtzctlSerial)
{
    Start();
    std::string cmd = std::string(PTZCTL_PATH) + " serial 127.0.0.1 " + std::to_string(port) + " 1 PTZ_UP";
    // The program runs as its own process with the real clock, and a result of 0 also means that
    // it exited with 0.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto f = Frames(6);
    ASSERT_EQ(f.size(), 6u); // 130, 103, the move, 104, 131, 102
    EXPECT_EQ(f[2].data, "FA 50 01 80 00 A3 6E");
    EXPECT_EQ(f[5].command, 102u);
    cmd = std::string(PTZCTL_PATH) + " serial 127.0.0.1 " + std::to_string(port) + " 100 11 5 >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    f = Frames(16);
    ASSERT_EQ(f.size(), 16u); // 130, 103, four stops, the preset, 104, 131, 102
    // The second run starts at frame 6 with its two opening frames, so its stops are frames 8 to
    // 11 and the preset is frame 12.
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(f[i].data, "FF 01 00 00 20 00 21");
    EXPECT_EQ(f[12].data, "FF 01 00 07 00 05 0D");
}

} // namespace
