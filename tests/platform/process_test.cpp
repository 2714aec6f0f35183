// tests/platform/process_test.cpp: exec_nowait without a shell or zombies, and the exit pause.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zup {
namespace {

using Clock = std::chrono::steady_clock;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zup-process-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

bool waitForFile(const std::filesystem::path& path) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Counts the processes whose parent is this process and that have ended without being reaped.
int zombieChildren() {
  int zombies = 0;
  std::filesystem::path children = "/proc/self/task/" + std::to_string(getpid()) + "/children";
  std::ifstream list(children);
  for (int pid; list >> pid;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') ++zombies;
  }
  return zombies;
}

TEST(ExecNowait, StartsProgramWithQuotedArgumentAndLeavesNoZombie) {
  TempDir dir;
  std::filesystem::path target = dir.path() / "a b";
  int pid = exec_nowait("/usr/bin/touch \"" + target.string() + "\"");
  EXPECT_GT(pid, 0);
  EXPECT_NE(pid, getpid());
  ASSERT_TRUE(waitForFile(target));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // touch has long ended
  EXPECT_EQ(zombieChildren(), 0);
}

TEST(ExecNowait, GivesZeroAndTheReasonWhenNothingCanStart) {
  const std::pair<const char*, int> cases[] = {
      {"", EINVAL}, {"   ", EINVAL}, {"/nonexistent/zup-no-such-program arg", ENOENT}, {"/ arg", EACCES}};
  for (const auto& [line, reason] : cases) {
    int failure = 0;
    EXPECT_EQ(exec_nowait(line, &failure), 0) << line;
    EXPECT_EQ(failure, reason) << line;
  }
  EXPECT_EQ(exec_nowait("/nonexistent/zup-no-such-program"), 0);  // the reason is optional
  EXPECT_EQ(zombieChildren(), 0);
}

TEST(ExecNowait, DoesNotRunAShell) {
  TempDir dir;
  std::string one = (dir.path() / "one").string();
  std::string two = (dir.path() / "two").string();
  // A shell would make "one" and "two"; without one, touch gets "one;touch" and "two".
  exec_nowait("/usr/bin/touch " + one + ";touch " + two);
  ASSERT_TRUE(waitForFile(two));
  EXPECT_TRUE(std::filesystem::exists(one + ";touch"));
  EXPECT_FALSE(std::filesystem::exists(one));
}

// The started program must not hold this process's descriptors (the bus socket among them),
// or the peer would not see us go when we end.
TEST(ExecNowait, StartedProgramDoesNotKeepOurDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // inheritable on purpose
  int pid = exec_nowait("/bin/sleep 2");
  EXPECT_GT(pid, 0);
  close(fds[1]);
  pollfd readEnd{fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&readEnd, 1, 1000), 1);  // end of file at once: nobody else writes
  EXPECT_TRUE(readEnd.revents & POLLHUP);
  close(fds[0]);
}

TEST(ExitPause, EnvironmentReplacesTheSecondsWhenValid) {
  struct Case {
    const char* value;
    int expected;
  };
  const Case cases[] = {{nullptr, 5}, {"0", 0}, {"2", 2}, {"", 5}, {"-1", 5},
                        {"1.5", 5},   {"x", 5}, {" 1", 5}, {"99999999999", 5}};
  std::optional<std::string> old;
  if (const char* value = getenv("ZUP_EXIT_PAUSE")) old = value;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    c.value ? setenv("ZUP_EXIT_PAUSE", c.value, 1) : unsetenv("ZUP_EXIT_PAUSE");
    EXPECT_EQ(exitPauseSeconds(5), c.expected);
  }
  setenv("ZUP_EXIT_PAUSE", "0", 1);
  Clock::time_point start = Clock::now();
  zup::sleep(5);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  old ? setenv("ZUP_EXIT_PAUSE", old->c_str(), 1) : unsetenv("ZUP_EXIT_PAUSE");
}

}  // namespace
}  // namespace zup
