// ptzctl: the packet a protocol text builds for a command, or one action on
// a serial or HTTP PTZ device.
//
//   ptzctl packet PROTOCOL INDEX [--address N] [--pan-speed N] [--tilt-speed N] [--number N]
//   ptzctl serial HOST PORT PROTOCOL ACTION [VALUE]
//   ptzctl http HOST PORT PATH ACTION [VALUE] [--channel N] [--user U --password P] [--tls --cacert FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DomeCtl.h"
#include "dome_language.h"
#include "security.h"

namespace {

// The position in this table is the enum value: Action casts the matching index, so "PTZ_UP" gives
// 1 and "PTZ_LEFT" gives 3. An entry inserted or moved here shifts the meaning of each name after
// it, so the order has to follow EnumPtzAction.
const char* const kActionNames[] = {
    "PTZ_STOP",        "PTZ_UP",           "PTZ_DOWN",        "PTZ_LEFT",        "PTZ_RIGHT",
    "PTZ_FOCUS_FAR",   "PTZ_FOCUS_NEAR",   "PTZ_ZOOM_TELE",   "PTZ_ZOOM_WIDE",   "PTZ_IRIS_OPEN",
    "PTZ_IRIS_CLOSE",  "PTZ_PRESET_GO",    "PTZ_PRESET_SAVE", "PTZ_AUTOSCAN",    "PTZ_TOUR",
    "PTZ_PATTERN",     "PTZ_MENU_CAMERA",  "PTZ_HOME",        "PTZ_MENU_PRESET", "PTZ_MENU_AUTOSCAN",
    "PTZ_MENU_TOUR",   "PTZ_MENU_PATTERN", "PTZ_MENU_ESC",    "PTZ_OSD_CTRL",    "PTZ_UPLEFT",
    "PTZ_DOWNLEFT",    "PTZ_UPRIGHT",      "PTZ_DOWNRIGHT",   "PTZ_RAP",         "PTZ_MENU_ALARM",
    "PTZ_FOCUS_STOP",  "PTZ_ZOOM_STOP",    "PTZ_IRIS_STOP",   "PTZ_ENTER",       "PTZ_MENU_LEFT",
    "PTZ_MENU_RIGHT",  "PTZ_MENU_UP",      "PTZ_MENU_DOWN",   "PTZ_MENU_STOP",   "PTZ_MENU_ENTER",
    "PTZ_SHORTCUT_ON", "PTZ_SHORTCUT_OFF",
};

// Returns 2 so that callers can write return Usage(); the exit status then tells a bad command
// line from a failed operation, which gives 1.
int Usage()
{
    std::fprintf(stderr,
                 "usage: ptzctl packet PROTOCOL INDEX [--address N] [--pan-speed N] [--tilt-speed N] [--number N]\n"
                 "       ptzctl serial HOST PORT PROTOCOL ACTION [VALUE]\n"
                 "       ptzctl http HOST PORT PATH ACTION [VALUE] [--channel N] [--user U --password P]"
                 " [--tls --cacert FILE]\n");
    return 2;
}

// Accepts a string only when strtol consumes it to the end, so "12" passes and "12x" fails. *out
// is written only on success, which lets callers keep a default in it.
bool Number(const char* s, long* out)
{
    // Without this test an empty string would pass as 0, because strtol stops at once on the
    // terminator.
    if (!s || !*s)
        return false;
    char* end;
    long v = std::strtol(s, &end, 10);
    if (*end)
        return false;
    *out = v;
    return true;
}

// Takes an action either as a number or as a name from the table. The number is tried first and
// may go up to 1000, so values beyond the named ones can be sent too. Names must match exactly,
// including case.
bool Action(const char* s, EnumPtzAction* out)
{
    long v;
    if (Number(s, &v)) {
        if (v < 0 || v > 1000)
            return false;
        *out = static_cast<EnumPtzAction>(v);
        return true;
    }
    for (int i = 0; i < static_cast<int>(sizeof kActionNames / sizeof kActionNames[0]); ++i)
        if (std::strcmp(s, kActionNames[i]) == 0) {
            *out = static_cast<EnumPtzAction>(i);
            return true;
        }
    return false;
}

int Packet(int argc, char** argv)
{
    long protocol, index;
    if (argc < 4 || !Number(argv[2], &protocol) || !Number(argv[3], &index))
        return Usage();
    DomeProtocol text(static_cast<int>(protocol));
    // A reference into text, so the options below act on the same command set that builds the
    // packet, and text must outlive it.
    DomeCommandSet& set = text.CommandSet();
    if (text.LoadLines() != 0) {
        std::fprintf(stderr, "ptzctl: protocol %ld has no usable text\n", protocol);
        return 1;
    }
    // Options come in pairs of name and number, hence the step of 2; a name left without its value
    // ends in the usage text.
    for (int i = 4; i < argc; i += 2) {
        long v;
        if (i + 1 >= argc || !Number(argv[i + 1], &v))
            return Usage();
        std::string o = argv[i];
        if (o == "--address")
            set.SetAD(static_cast<int>(v));
        else if (o == "--pan-speed") {
            // A speed of zero or less is accepted but not applied, so the command set keeps the
            // speed it already had.
            if (v > 0)
                set.SetPS(static_cast<int>(v));
        } else if (o == "--tilt-speed") {
            if (v > 0)
                set.SetTS(static_cast<int>(v));
        } else if (o == "--number") {
            // One number goes to all four setters, so the caller need not know which of them the
            // chosen command draws on.
            set.SetPN(static_cast<int>(v));
            set.SetAN(static_cast<int>(v));
            set.SetTN(static_cast<int>(v));
            set.Setpn(static_cast<int>(v));
        } else
            return Usage();
    }
    int count = set.BuildCommand(static_cast<int>(index));
    if (count == 0) {
        std::fprintf(stderr, "ptzctl: command %ld is not supported by protocol %ld\n", index, protocol);
        return 1;
    }
    // The printed bytes start at p[1]: a count of 7 prints p[1] to p[7], and p[0] is left out.
    const unsigned char* p = set.Packet();
    for (int i = 0; i < count; ++i)
        std::printf(i ? " %02X" : "%02X", p[1 + i]);
    std::printf("\n");
    return 0;
}

// Shared last step of Serial and Http, called only after InitializePtz has succeeded. The device
// is destroyed whatever the result, and only a result of 0 becomes exit status 0.
int Run(CDomeCtl& dome, EnumPtzAction action, long value)
{
    int r = dome.DoPtzControl(action, static_cast<int>(value), 0);
    std::printf("result %d\n", r);
    dome.DestroyDevice();
    return r == 0 ? 0 : 1;
}

int Serial(int argc, char** argv)
{
    long port, protocol, value = 0;
    EnumPtzAction action;
    // The argc test has to come first, since the later operands read argv[3] to argv[5]. VALUE is
    // optional and stays 0 when absent.
    if (argc < 6 || !Number(argv[3], &port) || port <= 0 || port > 65535 || !Number(argv[4], &protocol) ||
        !Action(argv[5], &action) || (argc > 6 && !Number(argv[6], &value)) || argc > 7)
        return Usage();
    CDomeCtl dome;
    CDomeCtl::_connect_info info;
    info.host = argv[2];
    info.port = static_cast<uint16_t>(port);
    info.protocol = static_cast<EnumPtzProtocolID>(protocol);
    if (!dome.InitializePtz(&info)) {
        std::fprintf(stderr, "ptzctl: cannot open the tunnel to %s:%ld\n", argv[2], port);
        return 1;
    }
    return Run(dome, action, value);
}

int Http(int argc, char** argv)
{
    long port, value = 0, channel = 1;
    EnumPtzAction action;
    if (argc < 6 || !Number(argv[3], &port) || port <= 0 || port > 65535 || !Action(argv[5], &action))
        return Usage();
    const char* user = nullptr;
    const char* password = nullptr;
    bool tls = false;
    int i = 6;
    // The value is recognised by not starting with a dash, so "-5" is taken for an option here,
    // unlike in serial mode.
    if (i < argc && argv[i][0] != '-') {
        if (!Number(argv[i], &value))
            return Usage();
        ++i;
    }
    for (; i < argc; ++i) {
        std::string o = argv[i];
        // The only option without a value; it must continue before the code below consumes the
        // next argument.
        if (o == "--tls") {
            tls = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage();
        const char* v = argv[++i];
        if (o == "--channel") {
            if (!Number(v, &channel))
                return Usage();
        } else if (o == "--user")
            user = v;
        else if (o == "--password")
            password = v;
        else if (o == "--cacert")
            CSecurity::SetCaFile(v);
        else
            return Usage();
    }
    // By now the loop has passed any --cacert file to CSecurity, so it is set before the
    // connection is opened.
    CDomeCtl dome;
    CDomeCtl::_connect_info info;
    info.host = argv[2];
    info.port = static_cast<uint16_t>(port);
    info.path = argv[4];
    info.user = user;
    info.password = password;
    info.channel = static_cast<int>(channel);
    info.protocol = tls ? PTZ_PROTO_HTTPS : PTZ_PROTO_HTTP;
    if (!dome.InitializePtz(&info)) {
        std::fprintf(stderr, "ptzctl: cannot connect to %s:%ld\n", argv[2], port);
        return 1;
    }
    return Run(dome, action, value);
}

} // namespace

// The mode functions receive the whole argv, so their own arguments start at argv[2].
int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string mode = argv[1];
    if (mode == "packet")
        return Packet(argc, argv);
    if (mode == "serial")
        return Serial(argc, argv);
    if (mode == "http")
        return Http(argc, argv);
    return Usage();
}
