// The tables of this file are laid out by hand, a row a line.
// clang-format off
// The dome protocol language: reading a text's header and command lines, and
// evaluating a command's byte expressions into a packet.
#include "dome_language.h"

#include <cstring>
#include <functional>

#include "dome_texts.h"
#include "text_tokenizer.h"

namespace {

// Calls fn for every non-empty line of text (lines end at any run of CR and LF).
void ForEachLine(const std::string& text, const std::function<bool(const std::string&)>& fn) {
    CTextTokenizer tk(text.c_str());
    while (tk.GetCursor() && *tk.GetCursor()) {
        char c = *tk.GetCursor();
        if (c == '\r' || c == '\n') {
            if (!tk.NextLine()) break;
            continue;
        }
        // The line is copied without its line end. A callback that returns false ends the walk,
        // which LoadLinesFromText uses to stop at the first malformed line.
        int n = tk.SpanToDelimiter(nullptr, LineEndStops);
        if (!fn(std::string(tk.GetCursor(), static_cast<size_t>(n)))) return;
        if (!tk.NextLine()) break;
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits at pos (0 when there are none or the line is shorter).
int NumberAt(const std::string& line, size_t pos) {
    int v = 0;
    // The limit is tested before the multiplication, so the result stays below 1000000000 and fits
    // an int.
    for (size_t i = pos; i < line.size() && IsDigit(line[i]) && v < 100000000; ++i) v = v * 10 + (line[i] - '0');
    return v;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Accumulator arithmetic on 32 bits (wrapping); division by zero gives 0.
int32_t Combine(int32_t acc, char op, int32_t v) {
    // 64 bits hold any product of two 32-bit values, and also -2147483648 / -1, which would
    // overflow in 32 bits.
    int64_t a = acc, b = v, r;
    switch (op) {
    case '-': r = a - b; break;
    case '*': r = a * b; break;
    case '/': r = b == 0 ? 0 : a / b; break;
    case '%': r = b == 0 ? 0 : a % b; break;
    // The mask keeps the shift count in 0..31, so a count of 33 shifts by 1.
    case '<': return static_cast<int32_t>(static_cast<uint32_t>(acc) << (static_cast<uint32_t>(v) & 31));
    case '^': r = a ^ b; break;
    default: r = a + b; break;   // '+', and '#' before an item that is not a packet byte
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r)));
}

}  // namespace

void ReadDomeHeader(const std::string& text, DomeHeader* h) {
    ForEachLine(text, [h](const std::string& line) {
        size_t colon = line.find(':');
        // Lines without a colon, or with fewer than three characters after it, are skipped and the
        // walk goes on.
        if (colon == std::string::npos || line.size() < colon + 4) return true;
        std::string key = line.substr(colon + 1, 3);
        auto copyText = [&line](char* field) {
            // The value starts at column 8, after "NNN:KEY:". At most 39 characters are taken,
            // which with the zero fill the 40-byte fields.
            std::string v = line.size() > 8 ? line.substr(8, 39) : std::string();
            std::memcpy(field, v.c_str(), v.size() + 1);
        };
        auto numbers = [&line](int* field, int n) {
            // The numbers stand four columns apart: "005:PSD:001:064:032" gives 1, 64 and 32 from
            // columns 8, 12 and 16. Missing ones read as 0.
            for (int i = 0; i < n; ++i) field[i] = NumberAt(line, 8 + 4 * static_cast<size_t>(i));
        };
        if (key == "MAK") copyText(h->maker);
        else if (key == "MDL") copyText(h->model);
        else if (key == "VER") copyText(h->version);
        else if (key == "CAD") numbers(h->cad, 3);
        else if (key == "PSD") numbers(h->psd, 3);
        else if (key == "TSD") numbers(h->tsd, 3);
        else if (key == "PRE") numbers(h->pre, 2);
        else if (key == "ASC") numbers(h->asc, 2);
        else if (key == "TUR") numbers(h->tur, 2);
        else if (key == "PTN") numbers(h->ptn, 2);
        return true;
    });
}

// ------------------------------------------------------------ DomeCommandSet

DomeCommandSet::DomeCommandSet() {
    // A slot whose first byte is zero counts as unset; BuildCommand relies on this.
    std::memset(m_slots, 0, sizeof m_slots);
    std::memset(m_packet, 0, sizeof m_packet);
}

int DomeCommandSet::LoadLines(int protocol) {
    std::string text;
    if (!LoadDomeText(protocol, &text)) return -1;
    return LoadLinesFromText(protocol, text);
}

int DomeCommandSet::LoadLinesFromText(int protocol, const std::string& text) {
    bool ok = true;
    ForEachLine(text, [this, &ok](const std::string& line) {
        size_t i = 0;
        bool negative = false;
        if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
        int index = NumberAt(line, i);
        // The number must fill the three columns before the colon, sign included: "+12:" is slot
        // 12, "-12:" is refused. The length limit leaves room for the zero in a 200-byte slot.
        if (negative || line.size() < 4 || line[3] != ':' || index > 110 || line.size() > kLineMax) {
            ok = false;
            return false;
        }
        // Header lines are stored by their number too, not only command lines.
        std::memcpy(m_slots[index], line.c_str(), line.size() + 1);
        return true;
    });
    if (!ok) return -1;
    DomeHeader h;
    ReadDomeHeader(text, &h);
    // Must be set before the Factor calls, which read it. In protocol 100 a value of 30 becomes
    // 330, while 64 stays 64.
    m_protocol = protocol;
    // The third number of CAD, PSD and TSD is the one used as load value.
    m_ad = h.cad[2];
    m_ps = Factor(h.psd[2]);
    m_ts = Factor(h.tsd[2]);
    m_pn = m_an = m_tn = m_patternNumber = 1;
    if (protocol == 0) {
        m_ctDefault = 13, m_ctZoomWide = 11, m_ctZoomTele = 15;
    } else if (protocol == 1) {
        m_ctDefault = 128, m_ctZoomWide = 158, m_ctZoomTele = 150;
    }
    return 0;
}

bool DomeCommandSet::Variable(const char* n, int index, int* value) const {
    // The comparison is case-sensitive, so PN and pn are different variables.
    auto is = [n](const char* name) { return n[0] == name[0] && n[1] == name[1]; };
    if (is("AD")) *value = m_ad;
    else if (is("PS")) *value = m_ps;
    else if (is("TS")) *value = m_ts;
    else if (is("PN")) {
        *value = m_pn;
        // Two commands of protocol 300 shift the number without changing m_pn: with 5 set, index
        // 74 gets 18 and index 75 gets 9.
        if (m_protocol == 300 && m_pn >= 5) {
            if (index == 74) *value = m_pn + 13;
            if (index == 75) *value = m_pn + 4;
        }
    } else if (is("AN")) *value = m_an;
    else if (is("TN")) *value = m_tn;
    else if (is("pn")) *value = m_patternNumber;
    else if (is("CT")) *value = index == 24 ? m_ctZoomTele : index == 25 ? m_ctZoomWide : m_ctDefault;
    else if (is("PH")) *value = m_ph;
    else if (is("PL")) *value = m_pl;
    else if (is("TH")) *value = m_th;
    else if (is("TL")) *value = m_tl;
    else if (is("ZH")) *value = m_zh;
    else if (is("ZL")) *value = m_zl;
    else return false;
    return true;
}

// Reads the slot's line from column 12, one expression per comma, into the bytes after the count
// byte. For "020:XXX:003:h10,005+003,d00#d01" the count is 3 and the bytes are 16, 8 and 24, the
// last being byte 0 plus byte 1. Items other than quoted text are three columns wide, so 5 must be
// written 005. Each failed check sets the count byte to 0.
int DomeCommandSet::BuildCommand(int index) {
    if (index < 0 || index >= kSlots || index == 0 || index == 2 || m_slots[index][0] == 0) return m_packet[0] = 0;
    const std::string line(m_slots[index]);
    if (line.size() < 12 || line[11] != ':') return m_packet[0] = 0;
    int count = NumberAt(line, 8);
    if (count <= 0 || count > kCountMax) return m_packet[0] = 0;
    unsigned char* out = m_packet + 1;
    const size_t n = line.size();
    size_t p = 12;
    int written = 0;   // the byte the current expression gives
    // An expression can refer only to bytes before it, numbered from 0; other numbers give 0.
    auto built = [&](int i) -> int32_t { return (i >= 0 && i < written) ? out[i] : 0; };
    while (written < count && p < n) {
        int32_t acc = 0;
        char op = '+';
        int lastD = 0;
        bool invalid = false, quoted = false;
        // Advances p but never past the end, so an item cut off by the line end is harmless to the
        // loops.
        auto take = [&](size_t k) { p = (p + k < n) ? p + k : n; };
        while (p < n && line[p] != ',' && line[p] != '\n') {
            char c = line[p];
            if (c == 'h' || c == 'H') {
                int hi = p + 1 < n ? HexDigit(line[p + 1]) : 0, lo = p + 2 < n ? HexDigit(line[p + 2]) : 0;
                acc = Combine(acc, op, hi * 16 + lo);
                take(3);
            } else if (IsDigit(c)) {
                int v = 0;
                for (size_t i = p; i < p + 3 && i < n && IsDigit(line[i]); ++i) v = v * 10 + (line[i] - '0');
                acc = Combine(acc, op, v);
                take(3);
            } else if (c == 'v' || c == 'V') {
                char name[2] = {p + 1 < n ? line[p + 1] : '\0', p + 2 < n ? line[p + 2] : '\0'};
                int v;
                // An unknown name leaves the accumulator as it was.
                if (Variable(name, index, &v)) acc = Combine(acc, op, v);
                take(3);
            } else if (c == 'd' || c == 'D') {
                int nn = 0;
                for (size_t i = p + 1; i < p + 3; ++i) nn = nn * 10 + ((i < n && IsDigit(line[i])) ? line[i] - '0' : 0);
                // After '#', the item means a range: d01#d05 takes byte 1, then adds bytes 2 to 5,
                // the sum starting just after the last byte named. This is how a line writes a
                // checksum.
                if (op == '#') {
                    int32_t sum = 0;
                    for (int i = lastD + 1; i <= nn; ++i) sum = Combine(sum, '+', built(i));
                    acc = Combine(acc, '+', sum);
                } else {
                    acc = Combine(acc, op, built(nn));
                }
                lastD = nn;
                take(3);
            } else if (c == '\'') {
                int v = p + 1 < n ? static_cast<unsigned char>(line[p + 1]) : 0;
                acc = Combine(acc, op, v);
                take(3);
            } else if (c == '"') {
                ++p;
                while (p < n && line[p] != '"') {
                    // Quoted text gives one byte per character and stops storing at the count.
                    // Whatever the accumulator held is dropped.
                    if (written < count) out[written++] = static_cast<unsigned char>(line[p]);
                    ++p;
                }
                take(1);
                quoted = true;
                break;
            } else if (std::strchr("+-*/%<^#", c)) {
                // The operator stays in force until another replaces it. c cannot be zero here,
                // which strchr would match, because the line was copied from a C string.
                op = c;
                ++p;
            } else if (c == '@') {
                // Turns a digit value into its character: 7 gives '7' and 12 gives 'C'.
                acc = acc <= 9 ? '0' + acc : 'A' + acc % 10;
                ++p;
            } else if (c == '~') {
                // The complement is cut to a byte only when stored: "h10~+001" goes from 16 to -17
                // to -16 and is stored as 240, the two's complement of 16.
                acc = ~acc;
                ++p;
            } else {
                invalid = true;
                break;
            }
        }
        if (invalid || quoted)
            while (p < n && line[p] != ',') ++p;   // the rest of this expression is not read
        if (!quoted) {
            if (!invalid) out[written] = static_cast<unsigned char>(acc & 0xFF);
            // An invalid expression still takes its position, so later dNN items keep their
            // numbering. Quoted text has already advanced the count itself.
            ++written;
        }
        if (p < n && line[p] == ',') ++p;
        else break;
    }
    m_packet[0] = static_cast<unsigned char>(count);
    return count;
}

// Only the listed indexes can be sent; others return -1 without building anything.
int DomeCommandSet::SendCommand(int index) {
    auto in = [index](int lo, int hi) { return index >= lo && index <= hi; };
    int count;
    if (in(20, 31) || in(60, 65) || in(70, 83) || in(90, 94) || in(98, 108) || index == 110) {
        count = BuildCommand(index);
    } else if (in(41, 52)) {
        count = BuildCommand(index);
        // Commands 41 to 52 may be absent from a text; command 40 is then sent in their place.
        if (count == 0) count = BuildCommand(40);
    } else if (index == 40) {
        count = BuildCommand(40);
    } else {
        return -1;
    }
    if (count == 0) return -1;
    return SendPacket(m_packet);
}

int DomeCommandSet::SendPacket(const unsigned char* packet) {
    if (!m_connected) return 0;
    return m_tunnel.SendData(packet);
}

// Switches the values that lines pick up through variables. Protocols 0 and 1 replace the three CT
// values, raised by 64 and 32 while on; 100 and 150 replace both speeds by 64.
void DomeCommandSet::SetOsdControl(int value) {
    switch (m_protocol) {
    case 0:
        if (value) m_ctDefault = 77, m_ctZoomWide = 75, m_ctZoomTele = 79;
        else m_ctDefault = 13, m_ctZoomWide = 11, m_ctZoomTele = 15;
        break;
    case 1:
        if (value) m_ctDefault = 160, m_ctZoomWide = 190, m_ctZoomTele = 182;
        else m_ctDefault = 128, m_ctZoomWide = 158, m_ctZoomTele = 150;
        break;
    case 100:
    case 150:
        if (value) {
            // Saved as already scaled by Factor, so switching off restores them without scaling
            // again. On and off calls must alternate, because a second "on" would save 64 over the
            // real speeds.
            m_savedPs = m_ps, m_savedTs = m_ts;
            m_ps = m_ts = 64;
        } else {
            m_ps = m_savedPs, m_ts = m_savedTs;
        }
        break;
    default:
        break;
    }
}

int DomeCommandSet::Open(const char* host, uint16_t port) {
    // An open connection is kept and the arguments are ignored; call Close first to change the
    // host.
    if (m_connected) return 0;
    if (m_tunnel.Connect(host, port) != 0) return -1;
    m_connected = true;
    return 0;
}

int DomeCommandSet::SetSerial(int first, int baud, int dataBits, int parity, int stopBits) {
    if (!m_connected) return 0;
    return m_tunnel.SendSettings(first, baud, dataBits, parity, stopBits);
}

int DomeCommandSet::Release() {
    if (!m_connected) return 0;
    return m_tunnel.SendFrame104();
}

int DomeCommandSet::Close() {
    if (!m_connected) return 0;
    // A tunnel that has already dropped gives -1, but the socket is closed and the flag cleared
    // either way, so Open can be called again.
    int r = m_tunnel.IsOpen() ? m_tunnel.SendCloseFrames() : -1;
    m_tunnel.CloseSocket();
    m_connected = false;
    return r;
}

// ------------------------------------------------------------ DomeProtocol

DomeProtocol::DomeProtocol(int protocolId) : m_protocolId(protocolId) {
    // Only the header is read here; the command set stays empty until LoadLines. If the text is
    // missing, the header keeps its zeros and LoadLines returns -1.
    m_haveText = LoadDomeText(protocolId, &m_text);
    if (m_haveText) ReadDomeHeader(m_text, &m_header);
}

DomeProtocol::DomeProtocol(int protocolId, const std::string& text)
    : m_protocolId(protocolId), m_text(text), m_haveText(true) {
    ReadDomeHeader(m_text, &m_header);
}

int DomeProtocol::LoadLines() {
    if (!m_haveText) return -1;
    return m_commandSet.LoadLinesFromText(m_protocolId, m_text);
}
