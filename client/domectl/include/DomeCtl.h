// DomeCtl: one pan/tilt/zoom device per object. A serial dome behind a
// camera (packets built from a protocol text, carried over the camera's TCP
// serial tunnel) or a camera's HTTP PTZ script (HTTP or HTTPS, keep-alives
// while idle). The library exports these three classes and nothing else.
//
// Threads: one caller thread drives an object; the library runs the tunnel
// keep-alive thread and the HTTP keep-alive registry's thread beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#define DOMECTL_API __attribute__((visibility("default")))

enum EnumPtzAction : int32_t {
    PTZ_STOP = 0,
    PTZ_UP = 1,
    PTZ_DOWN = 2,
    PTZ_LEFT = 3,
    PTZ_RIGHT = 4,
    PTZ_FOCUS_FAR = 5,
    PTZ_FOCUS_NEAR = 6,
    PTZ_ZOOM_TELE = 7,
    PTZ_ZOOM_WIDE = 8,
    PTZ_IRIS_OPEN = 9,
    PTZ_IRIS_CLOSE = 10,
    PTZ_PRESET_GO = 11,
    PTZ_PRESET_SAVE = 12,
    PTZ_AUTOSCAN = 13,
    PTZ_TOUR = 14,
    PTZ_PATTERN = 15,
    PTZ_MENU_CAMERA = 16,
    PTZ_HOME = 17,
    PTZ_MENU_PRESET = 18,
    PTZ_MENU_AUTOSCAN = 19,
    PTZ_MENU_TOUR = 20,
    PTZ_MENU_PATTERN = 21,
    PTZ_MENU_ESC = 22,
    PTZ_OSD_CTRL = 23,
    PTZ_UPLEFT = 24,
    PTZ_DOWNLEFT = 25,
    PTZ_UPRIGHT = 26,
    PTZ_DOWNRIGHT = 27,
    PTZ_RAP = 28,
    PTZ_MENU_ALARM = 29,
    PTZ_FOCUS_STOP = 30,
    PTZ_ZOOM_STOP = 31,
    PTZ_IRIS_STOP = 32,
    PTZ_ENTER = 33,
    PTZ_MENU_LEFT = 34,
    PTZ_MENU_RIGHT = 35,
    PTZ_MENU_UP = 36,
    PTZ_MENU_DOWN = 37,
    PTZ_MENU_STOP = 38,
    PTZ_MENU_ENTER = 39,
    PTZ_SHORTCUT_ON = 40,
    PTZ_SHORTCUT_OFF = 41,
};

enum EnumPtzProtocolID : int32_t {
    PTZ_PROTO_OWN1 = 0,
    PTZ_PROTO_OWN2 = 1,
    PTZ_PROTO_PELCO_D = 100,
    PTZ_PROTO_PELCO_P = 150,
    PTZ_PROTO_PHILIPS = 200,
    PTZ_PROTO_SENSORMATIC = 300,
    PTZ_PROTO_SAMSUNG = 500,
    PTZ_PROTO_PARDO = 600,
    PTZ_PROTO_HTTP = 998,
    PTZ_PROTO_HTTPS = 999,
};

static_assert(sizeof(EnumPtzAction) == 4 && sizeof(EnumPtzProtocolID) == 4);

#pragma GCC visibility push(hidden) // the library's own parts, never exported
class CSecurity;
class CByteBuffer;
class CPtzKeepAlive;
class DomeProtocol;
class DomeCommandSet;
#pragma GCC visibility pop

// The keep-alive registry's client: one operation and the time of the last
// request sent (seconds since 1970).
class DOMECTL_API CPTZInterface {
public:
    CPTZInterface() = default;
    CPTZInterface(const CPTZInterface&) = delete;
    CPTZInterface& operator=(const CPTZInterface&) = delete;

    virtual int DoKeepAlive() = 0;

    std::atomic<int64_t> m_lastSendTime{0};

protected:
    ~CPTZInterface() = default;
};

// The HTTP PTZ client: one persistent connection (TLS optional), one request
// at a time, Basic authentication, keep-alive requests while idle.
class DOMECTL_API CDomeCtl2 final : public CPTZInterface {
public:
    enum _HTTP_METHOD : int32_t { HTTP_GET = 0, HTTP_POST = 1 };

    static constexpr int kHostMax = 127;
    static constexpr int kPathMax = 127;
    static constexpr int kCredentialMax = 31;
    static constexpr uint32_t kResponseMax = 1024 * 1024;
    static constexpr uint32_t kTimeoutMs = 10000;

    CDomeCtl2();
    ~CDomeCtl2();
    CDomeCtl2(const CDomeCtl2&) = delete;
    CDomeCtl2& operator=(const CDomeCtl2&) = delete;

    int Connect(const char* host, uint16_t port, int tls);
    void Disconnect();
    int IsConnected();
    // 1 when stored; 0 (nothing changed) when a text is longer than its field.
    int SetBaseUrl(const char* path, const char* user, const char* password);
    int DoPtzControl(const char* query, _HTTP_METHOD method);
    int DoKeepAlive() override;

protected:
    int SendDataBL(const char* data, int length);
    int RecvData();
    int ProcessRecv(const char* text, uint32_t length);

private:
    void DisconnectLocked();

    std::recursive_mutex m_lock; // one request and its response at a time
    uintptr_t m_socket;
    char m_host[kHostMax + 1];
    char m_path[kPathMax + 1];
    char m_authorization[128];
    char m_userAgent[32];
    int m_requestLength = 0;
    char m_request[8192];
    CPtzKeepAlive* m_keepAlive = nullptr;
    int m_tls = 0;
    CSecurity* m_security = nullptr;
    CByteBuffer* m_encrypted = nullptr;
    CByteBuffer* m_response = nullptr;
    CByteBuffer* m_raw = nullptr;
    int m_lastStatus = 0;
};

class DOMECTL_API CDomeCtl final : public CPTZInterface {
public:
    struct DOMECTL_API _connect_info {
        _connect_info();
        const char* host;
        uint16_t port;
        const char* user;
        const char* password;
        int32_t channel;
        const char* path;
        EnumPtzProtocolID protocol;
        int32_t domeAddress;
        int32_t baudRate;
        int32_t dataBits;
        int32_t parity;
        int32_t stopBits;
    };

    static constexpr int kHostMax = 127;
    static constexpr int kPathMax = 255;
    static constexpr int kCredentialMax = 31;

    static CDomeCtl* CreateDomeCtl();
    static void DestroyDomeCtl(CDomeCtl* object);

    CDomeCtl();
    ~CDomeCtl();
    CDomeCtl(const CDomeCtl&) = delete;
    CDomeCtl& operator=(const CDomeCtl&) = delete;

    int InitializePtz(const char* host, uint16_t port, EnumPtzProtocolID protocol, int domeAddress, int baudRate,
                      int dataBits, int parity, int stopBits);
    int InitializePtz(_connect_info* info);
    void DestroyDevice();
    int IsInitialized();
    int DoPtzControl(EnumPtzAction action, int value, int channel);
    void SetPanSpeed(int speed);
    void SetTiltSpeed(int speed);
    int GetPanSpeed();
    int GetTiltSpeed();
    int SetOsdMode();
    int SetPtzMode();
    int SetDomeID(int id);
    int SetDomeBaudRate(int baud);
    int SetDomePosition(uint16_t pan, uint16_t tilt, uint16_t zoom);
    int GetDomePosition(uint16_t& pan, uint16_t& tilt, uint16_t& zoom, uint32_t timeoutMs);
    EnumPtzProtocolID GetEnumPtzProtocolID(int index);
    int SetHttpInfo(int channel, const char* path, const char* user, const char* password,
                    CDomeCtl2::_HTTP_METHOD method);
    int Reconnect();
    int DoKeepAlive() override;

    int32_t m_channel = 1; // the camera channel of HTTP queries; callers may write it

protected:
    int _DoPtzControlV1(EnumPtzAction& action, int value);
    int _DoPtzControlV2(EnumPtzAction& action, int value);
    int DoAction(int commandIndex);
    int StopCurrentAction();

private:
    int OpenDevice(const char* host, uint16_t port, EnumPtzProtocolID protocol, int domeAddress, int baudRate,
                   int dataBits, int parity, int stopBits);
    int SendFixedPacket(const unsigned char* bytes, int count);

    EnumPtzProtocolID m_protocol = PTZ_PROTO_OWN1;
    int32_t m_initialized = 0;
    int32_t m_currentAction = 0;
    DomeProtocol* m_protocolDescription = nullptr;
    DomeCommandSet* m_commandSet = nullptr;
    CDomeCtl2* m_http = nullptr;
    CDomeCtl2::_HTTP_METHOD m_httpMethod = CDomeCtl2::HTTP_GET;
    int32_t m_savedPanSpeed = 0;
    int32_t m_savedTiltSpeed = 0;
    char m_host[kHostMax + 1] = {};
    uint16_t m_port = 0;
    int32_t m_domeAddress = 0;
    int32_t m_baudRate = 0;
    int32_t m_dataBits = 0;
    int32_t m_parity = 0;
    int32_t m_stopBits = 0;
    int32_t m_panSpeed = 3;
    int32_t m_tiltSpeed = 3;
    char m_path[kPathMax + 1] = {};
    char m_user[kCredentialMax + 1] = {};
    char m_password[kCredentialMax + 1] = {};
};
