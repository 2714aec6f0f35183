// platform/process.cpp: starting other programs without a shell, and the pause before the process ends.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/command_line.h"

extern char** environ;

namespace zup {
namespace {

// The file actions of a spawn: the started program gets only standard input, output and error,
// so it does not keep this process's sockets (the bus connection) or files open after we end.
class SpawnActions {
 public:
  SpawnActions() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Both ends of a pipe, closed on exec and when the object goes.
class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool valid() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeRead() { closeOne(fds_[0]); }
  void closeWrite() { closeOne(fds_[1]); }

 private:
  static void closeOne(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2];
};

// Runs in the short-lived intermediate child: starts the program, reports its pid (or, when it
// could not start, the error number negated) through the pipe and ends. Everything it uses was
// prepared before the fork.
[[noreturn]] void spawnAndReport(char* const* argv, const SpawnActions& actions, int reportFd) {
  pid_t child = 0;
  if (const int error = posix_spawnp(&child, argv[0], actions.get(), nullptr, argv, environ); error != 0) child = -error;
  ssize_t ignored = ::write(reportFd, &child, sizeof child);
  (void)ignored;
  _exit(0);
}

// The pid or negated error number that spawnAndReport wrote; EIO negated when it wrote nothing.
pid_t readReportedPid(int fd) {
  pid_t child = 0;
  ssize_t got;
  do {
    got = ::read(fd, &child, sizeof child);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof child) ? child : -EIO;
}

// exec_nowait's answer for a start that failed with `error`.
int notStarted(int error, int* failure) {
  if (failure != nullptr) *failure = error;
  return 0;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The text the new-handler writes; set once by guardProcess.
const char* outOfMemoryMessage = "out of memory";

// Runs where an allocation failed: nothing here may allocate. Every file the programs write goes
// out whole as it is written, so _exit loses nothing that was written.
[[noreturn]] void onOutOfMemory() {
  const std::string_view message(outOfMemoryMessage);
  ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  ignored = ::write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  _exit(1);
}

void guardStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so open gives exactly `fd`.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

void guardProcess(const char* message) {
  guardStandardDescriptors();
  outOfMemoryMessage = message;
  std::set_new_handler(onOutOfMemory);
  signal(SIGXFSZ, SIG_IGN);
}

int exitPauseSeconds(int seconds) {
  const char* text = std::getenv("ZUP_EXIT_PAUSE");
  if (text == nullptr || *text == '\0') return seconds;
  int value = 0;
  const char* end = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value < 0) return seconds;
  return value;
}

void sleep(int seconds) {
  int pause = exitPauseSeconds(seconds);
  if (pause > 0) std::this_thread::sleep_for(std::chrono::seconds(pause));
}

// The split gives "zup" as word 0; the program is word 1 and its arguments follow. The program
// is started by an intermediate child that we reap at once, so the program itself is adopted by
// init and never stays behind as our zombie, while this process's own children and their
// waitpid calls are left alone.
int exec_nowait(std::string_view commandLine, int* failure) {
  std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.size() < 2 || words[1].empty()) return notStarted(EINVAL, failure);
  std::vector<char*> argv;
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(words[i].data());
  argv.push_back(nullptr);
  SpawnActions actions;
  Pipe report;
  if (!report.valid()) return notStarted(errno, failure);

  pid_t middle = fork();
  if (middle == 0) spawnAndReport(argv.data(), actions, report.writeEnd());
  if (middle < 0) return notStarted(errno, failure);
  report.closeWrite();
  pid_t child = readReportedPid(report.readEnd());
  reap(middle);
  return child > 0 ? child : notStarted(-child, failure);
}

}  // namespace zup
