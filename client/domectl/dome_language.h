// The dome protocol language: DomeProtocol holds a text's header keys,
// DomeCommandSet its command lines and variables, and turns a command index
// into a packet for the serial tunnel.
//
// A text is lines "NNN:KEY:value" (header) and "NNN:XXX:LLL:expr,expr,..."
// (commands); each expression gives one packet byte, evaluated left to right
// without precedence over hex, decimal, variable, packet-byte, character and
// quoted-text items.
#pragma once

#include <cstdint>
#include <string>

#include "serial_tunnel.h"

class DomeCommandSet {
public:
    static constexpr int kSlots = 111;   // indexes 0..110
    static constexpr int kLineMax = 199; // characters of one line
    static constexpr int kPacketMax = 111;
    static constexpr int kCountMax = SerialTunnel::kPacketMax; // 48: what the tunnel carries

    DomeCommandSet();
    DomeCommandSet(const DomeCommandSet&) = delete;
    DomeCommandSet& operator=(const DomeCommandSet&) = delete;

    // Reads the command lines of the protocol's text and sets the variables'
    // load values: 0, or -1 for a missing text or a malformed line (the lines
    // before it stay).
    int LoadLines(int protocol);
    // The same over a text given by the caller.
    int LoadLinesFromText(int protocol, const std::string& text);
    // Fills the packet; returns its count (0: unsupported).
    int BuildCommand(int index);
    // Builds and sends: 0 sent (or not connected), -1 unsupported or a send error.
    int SendCommand(int index);
    // Sends a ready packet (count byte + bytes) as one data frame when connected.
    int SendPacket(const unsigned char* packet);
    void SetOsdControl(int value);

    void SetAD(int v) { m_ad = v; }
    void SetPS(int v) { m_ps = Factor(v); }
    void SetTS(int v) { m_ts = Factor(v); }
    void SetPN(int v) { m_pn = v; }
    void SetAN(int v) { m_an = v; }
    void SetTN(int v) { m_tn = v; }
    void Setpn(int v) { m_patternNumber = v; }
    void SetPanPosition(uint16_t v)
    {
        m_ph = v >> 8;
        m_pl = v & 0xFF;
    }
    void SetTiltPosition(uint16_t v)
    {
        m_th = v >> 8;
        m_tl = v & 0xFF;
    }
    void SetZoomPosition(uint16_t v)
    {
        m_zh = v >> 8;
        m_zl = v & 0xFF;
    }
    int GetPS() const { return m_ps; }
    int GetTS() const { return m_ts; }

    int Open(const char* host, uint16_t port);
    int SetSerial(int first, int baud, int dataBits, int parity, int stopBits);
    int Release();
    int Close();
    bool IsConnected() const { return m_connected; }
    SerialTunnel& Tunnel() { return m_tunnel; }

    const unsigned char* Packet() const { return m_packet; } // count byte, then the bytes
    const char* Slot(int index) const { return (index >= 0 && index < kSlots) ? m_slots[index] : ""; }

private:
    int Factor(int v) const { return ((m_protocol == 100 || m_protocol == 150) && v != 64) ? v * 11 : v; }
    bool Variable(const char* name, int index, int* value) const;

    char m_slots[kSlots][200];
    unsigned char m_packet[1 + kPacketMax];
    bool m_connected = false;
    int m_protocol = 0;
    int m_ad = 0;
    int m_ps = 0, m_savedPs = 0;
    int m_ts = 0, m_savedTs = 0;
    int m_pn = 0, m_an = 0, m_tn = 0, m_patternNumber = 0;
    int m_ctDefault = 0, m_ctZoomWide = 0, m_ctZoomTele = 0;
    uint8_t m_ph = 0, m_pl = 0, m_th = 0, m_tl = 0, m_zh = 0, m_zl = 0;
    SerialTunnel m_tunnel;
};

// The header keys of a text.
struct DomeHeader {
    char maker[40] = {};
    char model[40] = {};
    char version[40] = {};
    int cad[3] = {};
    int psd[3] = {};
    int tsd[3] = {};
    int pre[2] = {};
    int asc[2] = {};
    int tur[2] = {};
    int ptn[2] = {};
};
void ReadDomeHeader(const std::string& text, DomeHeader* header);

class DomeProtocol {
public:
    explicit DomeProtocol(int protocolId);
    // Over a text given by the caller (tools and tests).
    DomeProtocol(int protocolId, const std::string& text);
    DomeProtocol(const DomeProtocol&) = delete;
    DomeProtocol& operator=(const DomeProtocol&) = delete;

    DomeCommandSet& CommandSet() { return m_commandSet; }
    // The command lines of this protocol's text (with its header defaults).
    int LoadLines();

    int m_protocolId;
    DomeHeader m_header;

private:
    std::string m_text;
    bool m_haveText = false;
    DomeCommandSet m_commandSet;
};
