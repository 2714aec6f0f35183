// tests/e2e/help_test.cpp: --help and --version of zup, zupsim and zupmon, and the help against docs/usage.md.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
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
  const std::regex row(R"(^\| `([A-Z_]+)`)");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) inSection = line == heading;
    std::smatch match;
    if (inSection && std::regex_search(line, match, row)) names.insert(match[1]);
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
  const std::regex versionLine(R"(^(zup|zupsim|zupmon) (\d+\.\d+\.\d+( \(commit [0-9a-f]{12}\))?)\n$)");
  std::set<std::string> versions;
  for (const char* name : {"zup", "zupsim", "zupmon"}) {
    const ProcessResult result = runProcess(program(name), {"--version"}, dir.path());
    EXPECT_EQ(result.exitCode, 0) << name;
    EXPECT_EQ(result.err, "") << name;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.out, match, versionLine)) << result.out;
    EXPECT_EQ(match[1], name);
    versions.insert(match[2]);
  }
  EXPECT_EQ(versions.size(), 1u);
}

}  // namespace
}  // namespace zup::e2e
