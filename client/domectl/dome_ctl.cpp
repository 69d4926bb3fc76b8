// The tables of this file are laid out by hand, a row a line.
// clang-format off
// CDomeCtl: one PTZ device per object, serial (protocol text + tunnel) or
// HTTP (CDomeCtl2), and the action table between the caller and both.
#include <cstdio>
#include <cstring>

#include "DomeCtl.h"
#include "dome_language.h"
#include "platform/clock.h"

namespace {

// Null counts as fitting. The limit excludes the NUL, so a field for max characters needs max + 1
// bytes.
bool Fits(const char* s, size_t max) { return !s || std::strlen(s) <= max; }

// Null is stored as an empty text, and the result is always terminated. Source and field must not
// overlap, which is why Reconnect works on copies.
void Store(char* field, size_t size, const char* s) { std::snprintf(field, size, "%s", s ? s : ""); }

// Stop, preset and menu pauses go through the clock, so tests can count
// them instead of waiting.
void Pause(uint32_t ms) { pc::ClockSleep(ms); }

}  // namespace

// The text pointers are borrowed, so the caller's strings must last through InitializePtz, which
// copies what it keeps. A host has to be filled in, because OpenDevice refuses null.
CDomeCtl::_connect_info::_connect_info()
    : host(nullptr), port(7000), user(nullptr), password(nullptr), channel(1), path(nullptr),
      protocol(PTZ_PROTO_OWN1), domeAddress(1), baudRate(9600), dataBits(8), parity(0), stopBits(1) {}

// Any exception from the construction becomes a null result. The object goes back through
// DestroyDomeCtl, which accepts null.
CDomeCtl* CDomeCtl::CreateDomeCtl() {
    try {
        return new CDomeCtl;
    } catch (...) {
        return nullptr;
    }
}

void CDomeCtl::DestroyDomeCtl(CDomeCtl* object) { delete object; }

CDomeCtl::CDomeCtl() = default;

CDomeCtl::~CDomeCtl() {
    DestroyDevice();
    std::memset(m_password, 0, sizeof m_password);
}

// Closes the previous device before anything else, so a failed call leaves the object without a
// device, not with the old one. The connection settings are stored only after success; Reconnect
// reads them later.
int CDomeCtl::OpenDevice(const char* host, uint16_t port, EnumPtzProtocolID protocol, int domeAddress,
                         int baudRate, int dataBits, int parity, int stopBits) {
    DestroyDevice();
    if (!host || !Fits(host, kHostMax)) return 0;
    if (protocol == PTZ_PROTO_HTTP || protocol == PTZ_PROTO_HTTPS) {
        // After a successful open exactly one of m_http and m_commandSet is set, and the other
        // methods tell HTTP from serial by testing these pointers.
        m_http = new CDomeCtl2;
        if (!m_http->Connect(host, port, protocol == PTZ_PROTO_HTTPS)) {
            DestroyDevice();
            return 0;
        }
    } else {
        m_protocolDescription = new DomeProtocol(protocol);
        // Points into the protocol description and is not owned separately, so DestroyDevice
        // deletes only the description and clears this pointer.
        m_commandSet = &m_protocolDescription->CommandSet();
        m_protocolDescription->LoadLines();   // without a text every command is unsupported
        m_commandSet->SetAD(domeAddress);
        // Open reports success as 0, the reverse of this class's own open methods, which return 1.
        if (m_commandSet->Open(host, port) != 0) {
            DestroyDevice();
            return 0;
        }
        m_commandSet->SetSerial(1, baudRate, dataBits, parity, stopBits);
    }
    Store(m_host, sizeof m_host, host);
    m_port = port;
    m_protocol = protocol;
    m_domeAddress = domeAddress;
    m_baudRate = baudRate;
    m_dataBits = dataBits;
    m_parity = parity;
    m_stopBits = stopBits;
    m_initialized = 1;
    return 1;
}

// Starting speed by raw protocol number: 1 gives 35, 600 gives 120, 998 and 999 give 4, and the
// rest 3.
static int SpeedAfterInitialize(int protocol) {
    switch (protocol) {
    case 1: return 35;
    case 600: return 120;
    case 998:
    case 999: return 4;
    default: return 3;
    }
}

int CDomeCtl::InitializePtz(const char* host, uint16_t port, EnumPtzProtocolID protocol, int domeAddress,
                            int baudRate, int dataBits, int parity, int stopBits) {
    if (!OpenDevice(host, port, protocol, domeAddress, baudRate, dataBits, parity, stopBits)) return 0;
    // Sets the members only; a serial command set is told of a speed by SetPanSpeed and
    // SetTiltSpeed.
    m_panSpeed = m_tiltSpeed = SpeedAfterInitialize(protocol);
    return 1;
}

int CDomeCtl::InitializePtz(_connect_info* info) {
    if (!info) return 0;
    // Texts longer than their fields are refused before anything changes.
    if (!Fits(info->host, kHostMax) || !Fits(info->user, kCredentialMax) ||
        !Fits(info->password, kCredentialMax) || !Fits(info->path, CDomeCtl2::kPathMax))
        return 0;
    if (!OpenDevice(info->host, info->port, info->protocol, info->domeAddress, info->baudRate, info->dataBits,
                    info->parity, info->stopBits))
        return 0;
    // An HTTP device needs its path and credentials as well; if they are refused the new
    // connection is dropped, so no half-configured device remains.
    if (m_http && !SetHttpInfo(info->channel, info->path, info->user, info->password, CDomeCtl2::HTTP_GET)) {
        DestroyDevice();
        return 0;
    }
    // With a serial device a null user or password keeps the text stored before. For HTTP,
    // SetHttpInfo has already stored null as empty.
    if (info->user) Store(m_user, sizeof m_user, info->user);
    if (info->password) Store(m_password, sizeof m_password, info->password);
    m_channel = info->channel;
    m_protocol = info->protocol;
    // Protocol 1000 starts at 4 here, where the default of SpeedAfterInitialize would give 3.
    int speed = info->protocol == 1000 ? 4 : SpeedAfterInitialize(info->protocol);
    m_panSpeed = m_tiltSpeed = speed;
    return 1;
}

// Can be called in any state, also twice: null pointers are skipped and every pointer is cleared
// after its delete. The command set is released and closed first, while the description that holds
// it still exists.
void CDomeCtl::DestroyDevice() {
    m_initialized = 0;
    if (m_commandSet && m_commandSet->IsConnected()) {
        m_commandSet->Release();
        m_commandSet->Close();
    }
    delete m_protocolDescription;
    m_protocolDescription = nullptr;
    m_commandSet = nullptr;
    if (m_http) {
        m_http->Disconnect();
        delete m_http;
        m_http = nullptr;
    }
}

int CDomeCtl::IsInitialized() { return m_initialized; }

int CDomeCtl::DoPtzControl(EnumPtzAction action, int value, int channel) {
    // Channel 0 keeps the current one; another number is remembered for later calls too.
    if (channel != 0) m_channel = channel;
    return m_http ? _DoPtzControlV2(action, value) : _DoPtzControlV1(action, value);
}

int CDomeCtl::DoAction(int commandIndex) {
    if (!m_initialized || !m_commandSet) return -1;
    int r = m_commandSet->SendCommand(commandIndex);
    // Recorded only when the send worked, so StopCurrentAction can pick the stop that fits what
    // the device is doing. A stop is recorded as well, and a further stop then falls to the
    // default, 40.
    if (r >= 0) m_currentAction = commandIndex;
    return r;
}

int CDomeCtl::StopCurrentAction() {
    int stop;
    // Pairs each running command with its stop. The numbers are not a plain offset: 22 stops with
    // 44 and 23 with 43.
    switch (m_currentAction) {
    case 20: stop = 41; break;
    case 21: stop = 42; break;
    case 22: stop = 44; break;
    case 23: stop = 43; break;
    case 24: stop = 45; break;
    case 25: stop = 46; break;
    case 26: stop = 47; break;
    case 27: stop = 48; break;
    case 28: stop = 49; break;
    case 29: stop = 50; break;
    case 70:
    case 78:
    case 80: stop = 99; break;
    default: stop = 40; break;
    }
    int r = -1;
    // Sends the same stop four times, 10 ms apart, so the caller waits at least 30 ms. The stop
    // was chosen before the loop because DoAction changes m_currentAction. Only the last result is
    // returned.
    for (int i = 0; i < 4; ++i) {
        if (i) Pause(10);
        r = DoAction(stop);
    }
    return r;
}

// Translates an action into the numbered command of the serial protocol. The result is -1 without
// a device or for an unsupported action, -2 for a diagonal the protocol lacks, and otherwise
// mostly what DoAction returned.
int CDomeCtl::_DoPtzControlV1(EnumPtzAction& action, int value) {
    if (!m_initialized || !m_commandSet) return -1;
    bool diagonal = m_protocol == 0 || m_protocol == 1 || m_protocol == 600;
    switch (action) {
    case PTZ_STOP:
    case PTZ_FOCUS_STOP:
    case PTZ_ZOOM_STOP:
    // All four stops share one path, since the recorded action, not the kind of stop asked for,
    // decides the command.
    case PTZ_IRIS_STOP: return StopCurrentAction();
    case PTZ_UP: return DoAction(20);
    case PTZ_DOWN: return DoAction(21);
    // Left is 23 and right is 22, the reverse of their order here; the stop table relies on the
    // same numbers.
    case PTZ_LEFT: return DoAction(23);
    case PTZ_RIGHT: return DoAction(22);
    case PTZ_FOCUS_FAR: return DoAction(26);
    case PTZ_FOCUS_NEAR: return DoAction(27);
    case PTZ_ZOOM_TELE: return DoAction(24);
    case PTZ_ZOOM_WIDE: return DoAction(25);
    case PTZ_IRIS_OPEN: return DoAction(28);
    case PTZ_IRIS_CLOSE: return DoAction(29);
    case PTZ_PRESET_GO:
    case PTZ_PRESET_SAVE:
    case PTZ_AUTOSCAN:
    case PTZ_TOUR:
    case PTZ_PATTERN: {
        // Whatever is running is stopped and given 200 ms before the new command. With the pauses
        // between the stops, these actions block the caller for at least 230 ms.
        StopCurrentAction();
        Pause(200);
        if (!m_commandSet) return -1;
        switch (action) {
        // The number must be set before the send, because the command itself is passed only as an
        // index.
        case PTZ_PRESET_GO: m_commandSet->SetPN(value); return DoAction(75);
        case PTZ_PRESET_SAVE: m_commandSet->SetPN(value); return DoAction(74);
        case PTZ_AUTOSCAN: m_commandSet->SetAN(value); return DoAction(70);
        case PTZ_TOUR: m_commandSet->SetTN(value); return DoAction(78);
        // Only PTZ_PATTERN is left for the default. Setpn and SetPN are different methods despite
        // differing only in case.
        default: m_commandSet->Setpn(value); return DoAction(80);
        }
    }
    case PTZ_MENU_CAMERA: return DoAction(90);
    case PTZ_HOME: return DoAction(98);
    case PTZ_MENU_PRESET: return DoAction(91);
    case PTZ_MENU_AUTOSCAN: return DoAction(92);
    case PTZ_MENU_TOUR: return DoAction(93);
    case PTZ_MENU_PATTERN: return DoAction(94);
    case PTZ_MENU_ESC: return DoAction(99);
    case PTZ_OSD_CTRL:
        if (m_protocol == 600) return DoAction(value == 1 ? 108 : 99);
        // The value is handed to the command set; protocols 0 and 1 also send command 40. The
        // outcome of that send is not reported, and the result is 0.
        m_commandSet->SetOsdControl(value);
        if (m_protocol == 0 || m_protocol == 1) DoAction(40);
        return 0;
    case PTZ_UPLEFT: return diagonal ? DoAction(101) : -2;
    case PTZ_DOWNLEFT: return diagonal ? DoAction(102) : -2;
    case PTZ_UPRIGHT: return diagonal ? DoAction(100) : -2;
    case PTZ_DOWNRIGHT: return diagonal ? DoAction(103) : -2;
    case PTZ_RAP: return DoAction(110);
    default: return -1;   // the menu-navigation and shortcut actions, and values above 41
    }
}

// Builds one query text in q and sends it with a single request. Actions without an HTTP form
// return 0 and send nothing.
int CDomeCtl::_DoPtzControlV2(EnumPtzAction& action, int value) {
    if (!m_http) return -1;
    char q[260];
    const int ch = m_channel;
    // With channel 2, both speeds 3 and "up" this gives "ch=2&pspd=3&tspd=3&move=up".
    auto move = [&](const char* dir) {
        std::snprintf(q, sizeof q, "ch=%d&pspd=%d&tspd=%d&move=%s", ch, m_panSpeed, m_tiltSpeed, dir);
    };
    // Here move comes before the speeds: "ch=2&move=upleft&pspd=3&tspd=3".
    auto diagonal = [&](const char* dir) {
        std::snprintf(q, sizeof q, "ch=%d&move=%s&pspd=%d&tspd=%d", ch, dir, m_panSpeed, m_tiltSpeed);
    };
    auto simple = [&](const char* what) { std::snprintf(q, sizeof q, "ch=%d&%s", ch, what); };
    // Appends the action's value, so preset 5 on channel 2 becomes "ch=2&preset=5".
    auto number = [&](const char* key) { std::snprintf(q, sizeof q, "ch=%d&%s=%d", ch, key, value); };
    switch (action) {
    case PTZ_STOP: simple("move=stop"); break;
    // The up/down values set the pan speed and left/right the tilt speed, as
    // the camera's pages have always sent them.
    case PTZ_UP: if (value > 0) m_panSpeed = value; move("up"); break;
    // A positive value stays in force for later moves, diagonals included; zero or less reuses the
    // current speed.
    case PTZ_DOWN: if (value > 0) m_panSpeed = value; move("down"); break;
    case PTZ_LEFT: if (value > 0) m_tiltSpeed = value; move("left"); break;
    case PTZ_RIGHT: if (value > 0) m_tiltSpeed = value; move("right"); break;
    case PTZ_FOCUS_FAR: simple("focus=far"); break;
    case PTZ_FOCUS_NEAR: simple("focus=near"); break;
    case PTZ_ZOOM_TELE: simple("zoom=tele"); break;
    case PTZ_ZOOM_WIDE: simple("zoom=wide"); break;
    case PTZ_IRIS_OPEN: simple("iris=open"); break;
    case PTZ_IRIS_CLOSE: simple("iris=close"); break;
    case PTZ_PRESET_GO: number("preset"); break;
    case PTZ_PRESET_SAVE: number("presetsave"); break;
    case PTZ_AUTOSCAN: number("ascan"); break;
    case PTZ_TOUR: number("tour"); break;
    case PTZ_PATTERN: number("pattern"); break;
    case PTZ_MENU_CAMERA: simple("menu=camera"); break;
    case PTZ_HOME: simple("move=home"); break;
    case PTZ_MENU_PRESET: simple("menu=preset"); break;
    case PTZ_MENU_AUTOSCAN: simple("menu=ascan"); break;
    case PTZ_MENU_TOUR: simple("menu=tour"); break;
    case PTZ_MENU_PATTERN: simple("menu=pattern"); break;
    case PTZ_MENU_ESC: simple("menu=esc"); break;
    case PTZ_OSD_CTRL: number("ctrl"); break;
    // Diagonals ignore value and use the stored speeds. Unlike the serial side, they do not depend
    // on the protocol.
    case PTZ_UPLEFT: diagonal("upleft"); break;
    case PTZ_DOWNLEFT: diagonal("downleft"); break;
    case PTZ_UPRIGHT: diagonal("upright"); break;
    case PTZ_DOWNRIGHT: diagonal("downright"); break;
    case PTZ_RAP: return 0;
    case PTZ_MENU_ALARM: simple("menu=alarm"); break;
    case PTZ_FOCUS_STOP: simple("focus=stop"); break;
    case PTZ_ZOOM_STOP: simple("zoom=stop"); break;
    case PTZ_IRIS_STOP: simple("iris=stop"); break;
    case PTZ_ENTER: simple("move=enter"); break;
    case PTZ_MENU_LEFT: simple("menu=left"); break;
    case PTZ_MENU_RIGHT: simple("menu=right"); break;
    case PTZ_MENU_UP: simple("menu=up"); break;
    case PTZ_MENU_DOWN: simple("menu=down"); break;
    case PTZ_MENU_STOP: simple("menu=stop"); break;
    case PTZ_MENU_ENTER: simple("menu=enter"); break;
    case PTZ_SHORTCUT_ON: number("shortcut_on"); break;
    case PTZ_SHORTCUT_OFF: number("shortcut_off"); break;
    default: return 0;
    }
    return m_http->DoPtzControl(q, CDomeCtl2::HTTP_GET);
}

// Ignored without a device or for a speed of zero or less. A serial command set receives the value
// at once, while an HTTP device sees it in the query of its next move.
void CDomeCtl::SetPanSpeed(int speed) {
    if (!m_initialized || speed <= 0) return;
    if (m_commandSet) m_commandSet->SetPS(speed);
    m_panSpeed = speed;
}

void CDomeCtl::SetTiltSpeed(int speed) {
    if (!m_initialized || speed <= 0) return;
    if (m_commandSet) m_commandSet->SetTS(speed);
    m_tiltSpeed = speed;
}

int CDomeCtl::GetPanSpeed() { return m_panSpeed; }
int CDomeCtl::GetTiltSpeed() { return m_tiltSpeed; }

// Serial only. Sends command 99, then saves the current speeds and switches to a menu speed;
// SetPtzMode brings the saved ones back. If the send fails, nothing is saved or changed. Each call
// saves the speeds in force at that moment, so the two methods belong in pairs.
int CDomeCtl::SetOsdMode() {
    if (!m_commandSet) return -1;
    int r = DoAction(99);
    if (r < 0) return r;
    m_savedPanSpeed = m_panSpeed;
    m_savedTiltSpeed = m_tiltSpeed;
    int menu = m_protocol == 1 ? 50 : m_protocol == 600 ? 120 : 6;
    Pause(100);
    SetTiltSpeed(menu);
    Pause(100);
    SetPanSpeed(menu);
    return 0;
}

int CDomeCtl::SetPtzMode() {
    if (!m_commandSet) return -1;
    // Goes through the setters so that the command set and the members change together; a saved
    // speed of zero or less would be ignored there.
    SetTiltSpeed(m_savedTiltSpeed);
    Pause(100);
    SetPanSpeed(m_savedPanSpeed);
    return 0;
}

int CDomeCtl::SendFixedPacket(const unsigned char* bytes, int count) {
    if (!m_commandSet || !m_initialized) return -1;
    // The packet is a length byte followed by the payload, so count may be 7 at most; both callers
    // pass 7.
    unsigned char packet[8];
    packet[0] = static_cast<unsigned char>(count);
    std::memcpy(packet + 1, bytes, static_cast<size_t>(count));
    return m_commandSet->SendPacket(packet);
}

int CDomeCtl::SetDomeID(int id) {
    unsigned char b[7] = {0xFB, 0x50, 0x01, 0x0A, 0x00, static_cast<unsigned char>(id), 0};
    // The last byte is the sum of the first six, modulo 256. For id 1 the sum is 0x157, so 0x57 is
    // stored. Only the low 8 bits of id are sent.
    for (int i = 0; i < 6; ++i) b[6] = static_cast<unsigned char>(b[6] + b[i]);
    return SendFixedPacket(b, 7);
}

int CDomeCtl::SetDomeBaudRate(int baud) {
    // Rates not listed, 9600 among them, get 0x11. For 9600 the six bytes add up to 0x170, which
    // makes the last byte 0x70.
    unsigned char code = baud == 4800 ? 0x10 : baud == 19200 ? 0x12 : baud == 38400 ? 0x13 : baud == 57600 ? 0x14 : 0x11;
    unsigned char b[7] = {0xFB, 0x50, 0x01, 0x11, code, 0x02, 0};
    for (int i = 0; i < 6; ++i) b[6] = static_cast<unsigned char>(b[6] + b[i]);
    return SendFixedPacket(b, 7);
}

int CDomeCtl::SetDomePosition(uint16_t pan, uint16_t tilt, uint16_t zoom) {
    if (!m_commandSet || !m_initialized) return -1;
    m_commandSet->SetPanPosition(pan);
    m_commandSet->SetTiltPosition(tilt);
    m_commandSet->SetZoomPosition(zoom);
    // Sent directly rather than through DoAction, so m_currentAction keeps its value and a later
    // stop still refers to the action before.
    return m_commandSet->SendCommand(106);
}

// Asks with command 107 and takes the answer from one Receive. Returns the number of bytes
// received, or -1 when the request fails or the answer is too short; a Receive result of zero or
// less is passed on. The three outputs are written only on success.
int CDomeCtl::GetDomePosition(uint16_t& pan, uint16_t& tilt, uint16_t& zoom, uint32_t timeoutMs) {
    if (!m_commandSet || !m_initialized || m_commandSet->SendCommand(107) < 0) return -1;
    unsigned char buffer[1024];
    int n = m_commandSet->Tunnel().Receive(buffer, sizeof buffer, timeoutMs);
    if (n <= 0) return n;
    if (n < 18) return -1;   // too short to hold the three values
    // Each value is two bytes, high byte first: 0x12 and 0x34 give 0x1234, or 4660. The last one
    // read is at index 17, hence the minimum of 18.
    pan = static_cast<uint16_t>(buffer[12] << 8 | buffer[13]);
    tilt = static_cast<uint16_t>(buffer[14] << 8 | buffer[15]);
    zoom = static_cast<uint16_t>(buffer[16] << 8 | buffer[17]);
    return n;
}

// Unknown indexes, and 0, fall back to PTZ_PROTO_OWN1.
EnumPtzProtocolID CDomeCtl::GetEnumPtzProtocolID(int index) {
    switch (index) {
    case 1: return PTZ_PROTO_OWN2;
    case 2: return PTZ_PROTO_PELCO_D;
    case 3: return PTZ_PROTO_PELCO_P;
    case 4: return PTZ_PROTO_PHILIPS;
    case 5: return PTZ_PROTO_SENSORMATIC;
    case 6: return PTZ_PROTO_SAMSUNG;
    case 7: return PTZ_PROTO_PARDO;
    case 900:
    case 901:
    case 902: return PTZ_PROTO_HTTP;
    case 999: return PTZ_PROTO_HTTPS;
    default: return PTZ_PROTO_OWN1;
    }
}

// Needs an open HTTP device. The members change only after the lengths fit and SetBaseUrl has
// accepted the values, so a refused call leaves the earlier settings for Reconnect.
int CDomeCtl::SetHttpInfo(int channel, const char* path, const char* user, const char* password,
                          CDomeCtl2::_HTTP_METHOD method) {
    if (!m_http) return 0;
    if (!Fits(path, CDomeCtl2::kPathMax) || !Fits(user, kCredentialMax) || !Fits(password, kCredentialMax)) return 0;
    if (!m_http->SetBaseUrl(path, user, password)) return 0;
    m_channel = channel;
    Store(m_path, sizeof m_path, path);
    Store(m_user, sizeof m_user, user);
    Store(m_password, sizeof m_password, password);
    m_httpMethod = method;
    return 1;
}

int CDomeCtl::Reconnect() {
    if (!m_initialized) return 0;
    // Local copies are required: InitializePtz writes these same members, and passing pointers to
    // them would make Store copy a field onto itself.
    char host[kHostMax + 1], path[kPathMax + 1], user[kCredentialMax + 1], password[kCredentialMax + 1];
    Store(host, sizeof host, m_host);
    Store(path, sizeof path, m_path);
    Store(user, sizeof user, m_user);
    Store(password, sizeof password, m_password);
    _connect_info info;
    info.host = host;
    info.port = m_port;
    // An empty stored text stands for none and is passed as null.
    info.user = user[0] ? user : nullptr;
    info.password = password[0] ? password : nullptr;
    info.channel = m_channel;
    info.path = path;
    info.protocol = m_protocol;
    info.domeAddress = m_domeAddress;
    info.baudRate = m_baudRate;
    info.dataBits = m_dataBits;
    info.parity = m_parity;
    info.stopBits = m_stopBits;
    // Kept aside because InitializePtz sets up HTTP with HTTP_GET and so overwrites m_httpMethod;
    // the SetHttpInfo call below puts the earlier method back.
    CDomeCtl2::_HTTP_METHOD method = m_httpMethod;
    // Both speeds return to the protocol's starting value here. After a failure the object is
    // uninitialized, so another Reconnect returns 0 and the caller must go through InitializePtz
    // again.
    int r = InitializePtz(&info);
    if (r && (m_protocol == PTZ_PROTO_HTTP || m_protocol == PTZ_PROTO_HTTPS))
        SetHttpInfo(m_channel, path, user[0] ? user : nullptr, password[0] ? password : nullptr, method);
    std::memset(password, 0, sizeof password);
    return r;
}

int CDomeCtl::DoKeepAlive() { return 0; }
