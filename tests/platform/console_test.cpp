// tests/platform/console_test.cpp: the console written to a ZUP_CONSOLE file.
#include "platform/console.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zup {
namespace {

class ConsoleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    resetConsole();
    std::string pattern = (std::filesystem::temp_directory_path() / "zup-console-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "console.txt";
    setenv("ZUP_CONSOLE", path_.c_str(), 1);
  }
  void TearDown() override {
    resetConsole();
    unsetenv("ZUP_CONSOLE");
    std::filesystem::remove_all(dir_);
  }
  std::string contents() const {
    std::ostringstream text;
    text << std::ifstream(path_).rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(ConsoleFile, TitleComesFirstAndWritesAppend) {
  std::ofstream(path_) << "earlier run\n";
  vyxConsoleWrite("before open\n");  // no console yet: goes nowhere
  EXPECT_FALSE(vyxConsoleIsOpen());
  vyxCreateConsole("ZUP Version 2: a.zup");
  EXPECT_TRUE(vyxConsoleIsOpen());
  vyxConsoleWrite("a 1 2.5\n");
  vyxCreateConsole("second title");  // already open: nothing
  vyxConsoleWrite("last\n");
  EXPECT_EQ(contents(), "earlier run\nZUP Version 2: a.zup\na 1 2.5\nlast\n");
}

}  // namespace
}  // namespace zup
