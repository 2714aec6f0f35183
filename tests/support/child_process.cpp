// tests/support/child_process.cpp: posix_spawn of test children with environment overrides and output files.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zup::testing {
namespace {

// The inherited environment with the overrides applied, as NAME=VALUE texts.
std::vector<std::string> childEnvironment(const ChildOptions& options) {
  auto overridden = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& [key, value] : options.env) {
      if (key == name) return true;
    }
    for (const std::string& key : options.unsetEnv) {
      if (key == name) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) env.emplace_back(*entry);
  }
  for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn_file_actions_t with its destroy call.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void redirect(int fd, const std::string& path) {
    if (!path.empty()) posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  void close(int fd) { posix_spawn_file_actions_addclose(&actions_, fd); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const ChildOptions& options) {
  if (options.argv.empty()) return std::nullopt;
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = childEnvironment(options);
  std::vector<char*> argPointers = pointers(args);
  std::vector<char*> envPointers = pointers(env);
  FileActions actions;
  actions.redirect(STDOUT_FILENO, options.stdoutPath);
  actions.redirect(STDERR_FILENO, options.stderrPath);
  for (int fd : options.closedFds) actions.close(fd);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), actions.get(), nullptr, argPointers.data(), envPointers.data()) != 0) {
    return std::nullopt;
  }
  return ChildProcess(pid);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (running()) kill(SIGKILL);
    reap(true);
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (running()) kill(SIGKILL);
  reap(true);
}

bool ChildProcess::reap(bool block) {
  if (pid_ <= 0 || status_) return status_.has_value();
  int raw = 0;
  pid_t done = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  if (done != pid_) return false;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reap(false)) {
    if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

void ChildProcess::kill(int signal) {
  if (running()) ::kill(pid_, signal);
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (readTextFile(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string findProgram(const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  if (const char* dir = std::getenv("ZUP_BIN_DIR")) candidates.push_back(fs::path(dir) / name);
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error).parent_path();
  candidates.push_back(self / name);
  candidates.push_back(self.parent_path() / "bin" / name);
  for (const fs::path& candidate : candidates) {
    if (fs::exists(candidate, error)) return candidate.string();
  }
  return {};
}

std::string sourceFile(const std::string& relative) {
  namespace fs = std::filesystem;
  if (const char* dir = std::getenv("ZUP_SOURCE_DIR"); dir != nullptr && *dir != '\0') return (fs::path(dir) / relative).string();
  return (fs::path(__FILE__).parent_path().parent_path().parent_path() / relative).string();
}

}  // namespace zup::testing
