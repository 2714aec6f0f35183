// tests/e2e/zup_process.h: runs the built zup as a child process (no shell) and captures what it writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zup::e2e {

struct ProcessResult {
  std::string out;    // standard output
  std::string err;    // standard error
  int exitCode = -1;  // -1 when the child did not exit normally
  double seconds = 0.0;  // wall-clock time from start to exit
};

// The zup executable: $ZUP_BIN_DIR/zup.
std::filesystem::path zupPath();

// Runs `program` with `args` (argument 0 excluded) in the directory `cwd`, with the parent's
// environment plus `environment` ("NAME=value", overriding). ZUP_EXIT_PAUSE is 0 unless given.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const std::vector<std::string>& environment = {});

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zup::e2e
