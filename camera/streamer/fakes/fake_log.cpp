// Process-wide call log and scripted values of the recording fakes.
#include "fake_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Keeps the recorded lines and three tables of scripted answers, keyed by the fake's name, behind
// one mutex. Fakes append a line and then look up their result or output, while tests set the
// tables beforehand and take the lines afterwards. The mutex is not recursive and is taken anew by
// each accessor, so logging a call and reading its result are two separate steps.
struct FakeState {
  std::mutex lock;
  std::vector<std::string> calls;
  // The transparent comparison lets find() take a string_view without building a string.
  std::map<std::string, int, std::less<>> results;
  std::map<std::string, int32_t, std::less<>> outs;
  std::map<std::string, std::vector<uint8_t>, std::less<>> out_bytes;
};

FakeState& state() {
  // Built on first use, so a fake called from a namespace-scope initialiser finds it ready.
  static FakeState s;
  return s;
}

}  // namespace

std::vector<std::string> fake_calls_take() {
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<std::string> out;
  // Swapping empties the log under the same lock, so no line is lost or returned twice.
  out.swap(s.calls);
  return out;
}

void fake_reset() {
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.calls.clear();
  s.results.clear();
  s.outs.clear();
  s.out_bytes.clear();
}

void fake_set_result(std::string_view name, int result) {
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.results[std::string(name)] = result;
}

void fake_set_out(std::string_view name, int32_t value) {
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.outs[std::string(name)] = value;
}

void fake_set_out_bytes(std::string_view name, std::vector<uint8_t> bytes) {
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.out_bytes[std::string(name)] = std::move(bytes);
}

void fake_append(std::string line) {
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.calls.push_back(std::move(line));
}

int fake_result(std::string_view name) {
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.results.find(name);
  return it == s.results.end() ? 0 : it->second;
}

int32_t fake_out(std::string_view name, int32_t fallback) {
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.outs.find(name);
  return it == s.outs.end() ? fallback : it->second;
}

void fake_out_bytes(std::string_view name, void* out, size_t length) {
  if (!out || length == 0) return;
  std::memset(out, 0, length);
  FakeState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.out_bytes.find(name);
  if (it == s.out_bytes.end()) return;
  // With 2 scripted bytes and length 4, two are copied and the last two stay zero; with 6, the
  // first four are copied.
  std::memcpy(out, it->second.data(), std::min(length, it->second.size()));
}

void fake_format_arg(std::string& line, long long value) { line += std::to_string(value); }

void fake_format_arg(std::string& line, FakeBytes bytes) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes.data);
  if (!p) return;
  for (size_t i = 0; i < bytes.length; ++i) {
    line += digits[p[i] >> 4];
    line += digits[p[i] & 0x0f];
  }
}

void fake_format_arg(std::string& line, FakeText text) {
  line += '"';
  if (text.text) {
    // The limit is tested before the byte is read, so an unterminated text is not read past max.
    for (size_t i = 0; i < text.max && text.text[i] != '\0'; ++i) {
      auto c = static_cast<unsigned char>(text.text[i]);
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        line += static_cast<char>(c);
      } else {
        // An escape takes four characters and the terminator, such as \x0a for a newline.
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        line += esc;
      }
    }
  }
  line += '"';
}
