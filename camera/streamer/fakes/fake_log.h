// Folder fakes/ (streamer_fakes, streamer_s2c_fakes, streamer_command_tap):
// the streamer's test doubles. Only tests and the test build streamer_tap
// link it; no production folder includes it (scripts/check_layout.py).
//
// Call log of the recording fakes that stand in for the PTZ thread, the dome
// line, the camera-module drivers and the board devices until the real ones
// exist. Every fake call appends one line "name(arg1,arg2,...)" and returns
// the scripted result of that name (0 unless a test set another).
//
// Argument formatting: integers in decimal, byte buffers as lowercase hex
// (FakeBytes), texts in double quotes with bytes outside printable ASCII as
// \xNN (FakeText, read up to the first NUL or its maximum). Out-parameters are
// not printed: a getter writes the scripted value of its name, or its default.
// The log and the scripted values are process-wide and thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// ---- for tests -----------------------------------------------------------
// Returns the calls logged so far, oldest first, and empties the log.
std::vector<std::string> fake_calls_take();
// Empties the log and forgets every scripted value.
void fake_reset();
// Result that the fake `name` returns from now on.
void fake_set_result(std::string_view name, int result);
// Value that the getter `name` writes into its out-parameter.
void fake_set_out(std::string_view name, int32_t value);
// Bytes that the getter `name` writes into its out-buffer (shorter than the
// buffer: the rest is zero; longer: cut).
void fake_set_out_bytes(std::string_view name, std::vector<uint8_t> bytes);

// ---- for the fake files --------------------------------------------------
struct FakeBytes {
  const void* data;
  size_t length;
};
struct FakeText {
  const char* text;
  size_t max;
};

void fake_append(std::string line);
int fake_result(std::string_view name);
int32_t fake_out(std::string_view name, int32_t fallback);
// Fills out[0..length) with the scripted bytes of name (zeros by default).
void fake_out_bytes(std::string_view name, void* out, size_t length);

void fake_format_arg(std::string& line, long long value);
void fake_format_arg(std::string& line, FakeBytes bytes);
void fake_format_arg(std::string& line, FakeText text);

template <class T>
void fake_line_arg(std::string& line, bool& first, const T& arg) {
  if (!first) line += ',';
  first = false;
  if constexpr (std::is_integral_v<T>)
    fake_format_arg(line, static_cast<long long>(arg));
  else
    fake_format_arg(line, arg);
}

template <class... Args>
std::string fake_line(const char* name, const Args&... args) {
  std::string line(name);
  line += '(';
  [[maybe_unused]] bool first = true;
  (fake_line_arg(line, first, args), ...);
  line += ')';
  return line;
}

// Logs the call and returns its scripted result.
template <class... Args>
int fake_call(const char* name, const Args&... args) {
  fake_append(fake_line(name, args...));
  return fake_result(name);
}
