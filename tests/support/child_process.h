// tests/support/child_process.h: starting a program as a child (no shell), with its output in files, and ending it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zup::testing {

struct ChildOptions {
  std::vector<std::string> argv;                            // argv[0] is the program's path
  std::vector<std::pair<std::string, std::string>> env;     // set (or replace) in the inherited environment
  std::vector<std::string> unsetEnv;                        // removed from the inherited environment
  std::string stdoutPath;                                   // empty: inherited
  std::string stderrPath;                                   // empty: inherited
  std::vector<int> closedFds;                               // closed in the child (its standard ones, say)
};

// A running child; the destructor kills it (SIGKILL) and reaps it when it is still running.
class ChildProcess {
 public:
  static std::optional<ChildProcess> start(const ChildOptions& options);
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running();
  // The exit code once it has ended (128 + signal number after a signal), or nothing after `limit`.
  std::optional<int> waitFor(std::chrono::milliseconds limit);
  void kill(int signal);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The whole text of a file ("" when it cannot be read).
std::string readTextFile(const std::string& path);

// Waits until `path` contains `text`; false after `limit`.
bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit);

// The path of a program built into the bin directory: $ZUP_BIN_DIR, else beside this executable,
// else ../bin from it. "" when none exists.
std::string findProgram(const std::string& name);

// The path of a file of the source tree: under $ZUP_SOURCE_DIR when set, else under the tree this
// helper was compiled from.
std::string sourceFile(const std::string& relative);

}  // namespace zup::testing
