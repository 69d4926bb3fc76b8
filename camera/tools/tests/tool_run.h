// Runs a bus tool as its own process under a temporary camera root and
// collects what it printed.
#pragma once
#include <string>
#include <vector>

struct ToolResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status as the shell sees it (0-255), -1 when killed
  long elapsed_ms = 0;
};

// A fresh directory for one test, removed again by its destructor.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& path() const { return path_; }
  // "<root><camera path>"
  std::string at(const std::string& camera_path) const { return path_ + camera_path; }
  // Writes a file under the root (parents made).
  void write(const std::string& camera_path, const std::string& bytes) const;
  std::string read(const std::string& camera_path) const;
  bool exists(const std::string& camera_path) const;
  void link(const std::string& camera_path, const std::string& target) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// argv[0] is argv0; CAMERA_ROOT is root for the child.
ToolResult run_tool(const std::string& exe, const std::string& argv0, const std::vector<std::string>& args,
                    const std::string& root);

// Bytes as "aa bb cc" (for log lines).
std::string hex_bytes(const std::string& bytes);
