// Fixture helpers of the live-function tests: files, classic pcap captures of
// UDP on loopback, tshark's field lines.
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lf {

inline std::string fixture_path(const std::string& name) { return std::string(LIVEFUNCS_DIR) + "/fixtures/" + name; }

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The UDP payloads of a classic pcap file (Ethernet or Linux cooked link, IPv4).
inline std::vector<std::vector<uint8_t>> pcap_udp_payloads(const std::string& path) {
  std::vector<std::vector<uint8_t>> out;
  std::string d = read_file(path);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
  };
  if (d.size() < 24 || u32(0) != 0xa1b2c3d4) return out;
  uint32_t link = u32(20);
  size_t link_len = link == 1 ? 14 : link == 113 ? 16 : 0;
  if (!link_len) return out;
  size_t at = 24;
  while (at + 16 <= d.size()) {
    uint32_t caplen = u32(at + 8);
    at += 16;
    if (at + caplen > d.size()) break;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(d.data()) + at;
    size_t n = caplen;
    at += caplen;
    if (n < link_len + 20) continue;
    p += link_len;
    n -= link_len;
    size_t ihl = (p[0] & 0x0F) * 4u;
    if ((p[0] >> 4) != 4 || p[9] != 17 || n < ihl + 8) continue;
    size_t udp_len = static_cast<size_t>(p[ihl + 4] << 8 | p[ihl + 5]);
    if (udp_len < 8 || ihl + udp_len > n) continue;
    out.emplace_back(p + ihl + 8, p + ihl + udp_len);
  }
  return out;
}

// Tab-separated lines of a tshark -T fields output.
inline std::vector<std::vector<std::string>> field_lines(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(cols);
  }
  return rows;
}

// Output of a command, or "" when it cannot run.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace lf
