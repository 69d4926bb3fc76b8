// What the PTZ and imaging suites share: a test record server in the
// streamer's place on "<root>/tmp/sckptz_onvif.0" (it keeps every 248-byte
// record and answers the position query with the units the test sets; a new
// connection replaces the old one, as the streamer's does), the record
// layout's expected bytes, the npm onvif step runner, and model files.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ptz_onvif_record.h"
#include "wsdevd_harness.h"

namespace {

using Record = std::array<uint8_t, PTZ_ONVIF_RECORD_SIZE>;

class RecordServer {
 public:
  explicit RecordServer(const std::string& root) : path_(root + "/tmp/sckptz_onvif.0") {
    run("mkdir -p '" + root + "/tmp'");
    unlink(path_.c_str());
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path_.c_str());
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << path_;
    EXPECT_EQ(listen(listen_, 20), 0);
    thread_ = std::thread([this] { loop(); });
  }
  ~RecordServer() {
    stop_ = true;
    thread_.join();
    if (conn_ >= 0) close(conn_);
    close(listen_);
    unlink(path_.c_str());
  }
  // Units the answer of the position query carries; answer254 false: none.
  void position(int32_t pan, int32_t tilt, int32_t zoom) {
    pan_ = pan;
    tilt_ = tilt;
    zoom_ = zoom;
  }
  std::atomic<bool> answer254{true};
  std::vector<Record> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }
  bool wait_records(size_t n, int ms = 8000) {
    return wait_for([&] { return records().size() >= n; }, ms);
  }
  int connections() const { return connections_; }

 private:
  void loop() {
    Record buf{};
    size_t have = 0;
    for (int i = 0; !stop_ && i < 60000; ++i) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {conn_, POLLIN, 0}};
      if (poll(p, conn_ >= 0 ? 2 : 1, 10) <= 0) continue;
      if (p[0].revents & POLLIN) {
        const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          if (conn_ >= 0) close(conn_);
          conn_ = c;
          have = 0;
          ++connections_;
        }
        continue;
      }
      if (conn_ < 0 || !(p[1].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = recv(conn_, buf.data() + have, buf.size() - have, 0);
      if (n <= 0) {
        close(conn_);
        conn_ = -1;
        have = 0;
        continue;
      }
      have += static_cast<size_t>(n);
      if (have < buf.size()) continue;
      have = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(buf);
      }
      if (ptzOnvif_GetI32(buf.data()) == PTZ_ONVIF_POSITION_STATUS && answer254) {
        Record a = buf;
        ptzOnvif_PutI32(a.data() + 204, pan_);
        ptzOnvif_PutI32(a.data() + 208, tilt_);
        ptzOnvif_PutI32(a.data() + 212, zoom_);
        EXPECT_EQ(send(conn_, a.data(), a.size(), MSG_NOSIGNAL), static_cast<ssize_t>(a.size()));
      }
    }
  }
  std::string path_;
  int listen_ = -1, conn_ = -1;
  std::atomic<int> connections_{0};
  std::atomic<int32_t> pan_{0}, tilt_{0}, zoom_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Record> records_;
  std::thread thread_;
};

// Expected records: zero but what the test fills.
struct Expect {
  Record r{};
  explicit Expect(int32_t command) { ptzOnvif_PutI32(r.data(), command); }
  Expect& d(int offset, double v) {
    ptzOnvif_PutDouble(r.data() + offset, v);
    return *this;
  }
  Expect& i(int offset, int32_t v) {
    ptzOnvif_PutI32(r.data() + offset, v);
    return *this;
  }
};

[[maybe_unused]] std::string hex(const Record& r) {
  std::string s;
  char b[4];
  for (size_t k = 0; k < r.size(); ++k) {
    if (r[k] == 0) continue;
    std::snprintf(b, sizeof b, "%02X", r[k]);
    s += "@" + std::to_string(k) + "=" + b + " ";
  }
  return s;
}

// The Part's unit conversions, as the record server must see them.
[[maybe_unused]] int32_t pan_units(double pan) { return static_cast<int32_t>((1 - pan) * 153599 * 0.5); }
[[maybe_unused]] int32_t tilt_units(double tilt) { return static_cast<int32_t>((1 - tilt) * 42666 * 0.5); }
[[maybe_unused]] double pan_of_units(int32_t u) {
  return static_cast<double>(1.0f + (-2.0f * static_cast<float>(u)) / 153599.0f);
}

[[maybe_unused]] bool have_npm_onvif() {
  return have_peer("node") && access((std::string(TESTS_DIR) + "/node_modules/onvif").c_str(), F_OK) == 0;
}

// npm onvif steps (ptz_client.js); the output, one line per step.
[[maybe_unused]] std::string npm(const Camera& cam, const std::vector<std::string>& steps,
                                 const std::string& user = "admin", const std::string& password = "adminpw") {
  std::string cmd = "timeout 150 node '" + std::string(TESTS_DIR) + "/wsdevd/ptz_client.js' " +
                    std::to_string(cam.port) + " " + user + " " + password;
  for (const std::string& s : steps) cmd += " '" + s + "'";
  return run(cmd + " 2>&1");
}

// The line of a step's result ("" when the step printed none).
[[maybe_unused]] std::string step_line(const std::string& out, const std::string& name, int nth = 0) {
  size_t at = 0;
  for (;;) {
    at = out.find(name + " ", at);
    if (at == std::string::npos) return "";
    if (at == 0 || out[at - 1] == '\n') {
      if (nth-- == 0) return out.substr(at, out.find('\n', at) - at);
    }
    at += name.size();
  }
}

// Camera options whose /etc/model.conf gets these lines too (before wsdevd starts).
[[maybe_unused]] Camera::Options model(const std::string& lines, std::function<void(GlobalSetting*)> more = nullptr) {
  Camera::Options o;
  o.setup = [lines, more](GlobalSetting* gs) {
    const char* root = std::getenv("CAMERA_ROOT");
    std::ofstream(std::string(root) + "/etc/model.conf", std::ios::app) << lines;
    if (more) more(gs);
  };
  return o;
}

// The FCB block of model number 3 behind the dome controller.
[[maybe_unused]] constexpr const char* kDomeModel = "sensor_type=4\nsensor_model_number=3\nptz=1\n";

// One SOAP request with the admin token.
[[maybe_unused]] int admin_soap(const Camera& cam, const std::string& body, std::string* out = nullptr) {
  return cam.soap(envelope(body, security(Token("admin", "adminpw"))), out);
}

[[maybe_unused]] std::vector<Change> changes_of(const Camera& cam, uint32_t id) {
  std::vector<Change> out;
  for (const Change& c : cam.changes())
    if (c.h.id == id) out.push_back(c);
  return out;
}

}  // namespace
