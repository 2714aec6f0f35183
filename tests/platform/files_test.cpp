// tests/platform/files_test.cpp: output files written in whole pieces: replace and append, a full device, a piece cut short.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <tuple>

#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"

namespace zup {
namespace {

using testing::readTextFile;

class OutputFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  testing::TempDir dir_;
};

TEST_F(OutputFileTest, ReplaceEmptiesAndAppendAdds) {
  const std::string name = path("log");
  for (const auto& [mode, piece, expected] : {std::tuple{OutputFile::Mode::Replace, "a\n", "a\n"},
                                              std::tuple{OutputFile::Mode::Append, "b\n", "a\nb\n"},
                                              std::tuple{OutputFile::Mode::Replace, "c\n", "c\n"}}) {
    OutputFile file;
    ASSERT_TRUE(file.open(name, mode, "test: cannot write"));
    EXPECT_TRUE(file.write(piece));
    file.close();
    EXPECT_FALSE(file.failed());
    EXPECT_EQ(readTextFile(name), expected);
  }
  OutputFile missing;
  EXPECT_FALSE(missing.open(path("no/such/dir"), OutputFile::Mode::Replace, "test: cannot write"));
}

// Every write to a full device fails; the first failure alone is reported, with the file's name.
TEST_F(OutputFileTest, FullDeviceIsReportedOnce) {
  OutputFile file;
  ASSERT_TRUE(file.open("/dev/full", OutputFile::Mode::Append, "test: cannot write the log"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(file.write("one\n"));
  EXPECT_FALSE(file.write("two\n"));
  file.close();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "test: cannot write the log /dev/full: No space left on device\n");
  EXPECT_TRUE(file.failed());
}

// A piece that the file size limit cuts short is taken back whole: the file keeps whole pieces.
TEST_F(OutputFileTest, PieceCutShortIsTakenBack) {
  const std::string name = path("journal");
  OutputFile file;
  ASSERT_TRUE(file.open(name, OutputFile::Mode::Replace, "test: cannot write the journal"));
  struct rlimit saved = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = {10, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  const bool first = file.write("123456\n");
  const bool second = file.write("abcdef\n");  // 3 bytes fit, then the limit
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_TRUE(file.failed());
  EXPECT_TRUE(file.write("last\n"));  // room again: later pieces are still written
  file.close();
  EXPECT_EQ(readTextFile(name), "123456\nlast\n");
}

}  // namespace
}  // namespace zup
