// tests/e2e/help_test.cpp: --help and --version of zup, zupsim and zupmon, and the help against docs/usage.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "zup_process.h"

namespace zup::e2e {
namespace {

std::filesystem::path program(const std::string& name) { return zupPath().parent_path() / name; }

// The names in the first column of the table under `heading` in a markdown file.
std::set<std::string> tableNames(const std::string& file, const std::string& heading) {
  std::ifstream in(file);
  std::set<std::string> names;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) inSection = line == heading;
    const size_t end = line.find('`', 3);
    if (inSection && line.starts_with("| `") && end != std::string::npos && line[3] >= 'A' && line[3] <= 'Z') {
      names.insert(line.substr(3, end - 3));
    }
  }
  return names;
}

// The names in the "Environment:" part of zup's help.
std::set<std::string> helpEnvironment(const std::string& help) {
  std::set<std::string> names;
  std::istringstream lines(help.substr(help.find("\nEnvironment:\n") + 1));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with("  ")) names.insert(line.substr(2, line.find(' ', 2) - 2));
  return names;
}

TEST(Help, ZupHelpNamesEveryOptionAndVariableOnStandardOutput) {
  TempDir dir;
  const ProcessResult help = runProcess(zupPath(), {"--help"}, dir.path(), {"ZUP_EXIT_PAUSE=5"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_LT(help.seconds, 2.0);  // no pause after an information request
  for (const char* option : {"-parse", "-mid", "-persist", "-log", "-npstatus", "-nomm", "-instance", "-host", "--version"}) {
    EXPECT_NE(help.out.find("  " + std::string(option) + " "), std::string::npos) << option;
  }
  for (const char* part : {"usage: zup [options] SCRIPT\n", "\nExit codes:\n", "man zup"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // One list of variables: the help's and the table in docs/usage.md name the same ones.
  const std::set<std::string> documented =
      tableNames(zup::testing::sourceFile("docs/usage.md"), "## Environment variables");
  EXPECT_FALSE(documented.empty());
  EXPECT_EQ(helpEnvironment(help.out), documented);
}

TEST(Help, OneVersionForAllThreePrograms) {
  TempDir dir;
  std::set<std::string> versions;
  for (const std::string name : {"zup", "zupsim", "zupmon"}) {
    const ProcessResult result = runProcess(program(name), {"--version"}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << name;
    EXPECT_EQ(result.err, "") << name;
    // "NAME X.Y.Z (commit 0123456789ab)\n", the commit left out outside a git checkout
    ASSERT_TRUE(result.out.starts_with(name + " ") && result.out.ends_with("\n")) << result.out;
    const std::string version = result.out.substr(name.size() + 1, result.out.size() - name.size() - 2);
    const std::string number = version.substr(0, version.find(' '));
    EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << version;
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << version;
    if (number != version) {
      const std::string commit = version.substr(number.size());
      EXPECT_TRUE(commit.starts_with(" (commit ") && commit.ends_with(")") && commit.size() == 22) << version;
    }
    versions.insert(version);
  }
  EXPECT_EQ(versions.size(), 1u);
}

}  // namespace
}  // namespace zup::e2e
