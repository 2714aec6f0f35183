// tests/e2e/endless_input_test.cpp: zup -parse on inputs that never end: the verdict comes as soon as the compiler has it, and is the one a file of the same bytes gets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "zup_process.h"

namespace zup::e2e {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;

constexpr auto kVerdictLimit = 5s;  // the compiler needs milliseconds; reading to no end never gives one

struct Verdict {
  std::string out;
  int exitCode = -1;
  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) { return os << v.exitCode << ": " << v.out; }

ChildOptions parseOptions(const std::string& input, const TempDir& dir) {
  ChildOptions options;
  options.argv = {zupPath().string(), "-parse", input};
  options.env = {{"ZUP_EXIT_PAUSE", "0"}};
  options.stdoutPath = (dir.path() / "zup.out").string();
  return options;
}

// The verdict of a child that has ended; none when it has not within the limit (it is killed then).
std::optional<Verdict> verdictOf(ChildProcess& child, const TempDir& dir, std::chrono::milliseconds limit) {
  const std::optional<int> code = child.waitFor(limit);
  if (!code) return std::nullopt;
  return Verdict{dir.read("zup.out"), *code};
}

// zup -parse on [path], which may never end.
std::optional<Verdict> parse(const std::string& path, const TempDir& dir) {
  std::optional<ChildProcess> child = ChildProcess::start(parseOptions(path, dir));
  if (!child) return std::nullopt;
  return verdictOf(*child, dir, kVerdictLimit);
}

// zup -parse on a regular file holding [bytes].
std::optional<Verdict> parseFile(const std::string& bytes, const TempDir& dir) {
  dir.write("same.zup", bytes);
  return parse((dir.path() / "same.zup").string(), dir);
}

// zup -parse on a pipe that gives [bytes] as zup reads them and is never closed: this process
// keeps a writer open, so the input has no end.
std::optional<Verdict> parseEndlessPipe(const std::string& bytes, const TempDir& dir) {
  const std::string fifo = (dir.path() / "endless.zup").string();
  if (mkfifo(fifo.c_str(), 0600) != 0) return std::nullopt;
  // Read and write: opening does not wait for a reader, and zup never sees the writers go.
  const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<ChildProcess> child = ChildProcess::start(parseOptions(fifo, dir));
  std::optional<Verdict> verdict;
  if (child) {
    const auto deadline = std::chrono::steady_clock::now() + kVerdictLimit;
    size_t sent = 0;
    while (sent < bytes.size() && child->running() && std::chrono::steady_clock::now() < deadline) {
      const ssize_t wrote = write(fd, bytes.data() + sent, bytes.size() - sent);
      if (wrote > 0) sent += static_cast<size_t>(wrote);
      if (wrote <= 0) std::this_thread::sleep_for(1ms);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    verdict = verdictOf(*child, dir, std::max(left, std::chrono::milliseconds(0)));
  }
  close(fd);
  return verdict;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string randomBytes(size_t count) {
  std::mt19937 random(12);
  std::string out(count, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// A NUL ends the input where a token could start: /dev/zero is an empty script.
TEST(EndlessInput, DevZeroIsAnEmptyScript) {
  TempDir dir;
  const std::optional<Verdict> endless = parse("/dev/zero", dir);
  ASSERT_TRUE(endless) << "no verdict within the limit";
  EXPECT_EQ(*endless, (Verdict{"Compilation phase successful.\n", 0}));
  EXPECT_EQ(endless, parseFile(std::string(100000, '\0'), dir));
}

// The first error or a NUL ends the reading, also after more than one block of input; the
// verdict is the one the same bytes give from a file.
TEST(EndlessInput, PipeEndsAtTheFirstErrorOrNul) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string out;  // "" where only the file's verdict is known
  };
  const std::string statements = repeated("x = 1\n", 30000);  // 180 kB, beyond a pipe's buffer
  const Case cases[] = {
      {"random bytes", randomBytes(1 << 20), ""},
      {"statements, then an error", statements + "y = #\n" + statements,
       "Error: Bad character in statement token.\nAt line: 30001\nCompilation phase failed.\n"},
      {"statements, then a NUL", statements + std::string(1, '\0') + "y = #\n", "Compilation phase successful.\n"},
      {"statements, then an open block", statements + "while (x)\n" + std::string(1, '\0'),
       "Error: Unterminated block.\nAt line: 30001\nCompilation phase failed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::optional<Verdict> endless = parseEndlessPipe(c.bytes, dir);
    ASSERT_TRUE(endless) << "no verdict within the limit";
    EXPECT_EQ(endless, parseFile(c.bytes, dir));
    if (!c.out.empty()) {
      EXPECT_EQ(endless->out, c.out);
    }
  }
}

}  // namespace
}  // namespace zup::e2e
