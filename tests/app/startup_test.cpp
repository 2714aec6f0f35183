// tests/app/startup_test.cpp: reading the options from the argument vector, and the ".zuf" name test.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zup {
namespace {

StartupSettings with(void (*change)(StartupSettings&)) {
  StartupSettings settings;
  change(settings);
  return settings;
}

struct Case {
  std::vector<std::string> args;
  std::optional<StartupSettings> settings;  // nothing: the usage case
};

const Case kCases[] = {
    {{"zup", "x.zup"}, StartupSettings{}},
    {{"zup", "-PaRsE", "x.zup"}, with([](StartupSettings& s) { s.parseOnly = true; })},
    // Option values are compared with the option names too.
    {{"zup", "-log", "-parse", "x.zup"}, with([](StartupSettings& s) {
       s.logFileName = "-parse";
       s.parseOnly = true;
     })},
    {{"zup", "-log", "run.log", "-nomm", "my script.zup"}, with([](StartupSettings& s) {
       s.logFileName = "run.log";
       s.operatorLink = false;
     })},
    {{"zup", "-npstatus", "-persist", "5", "x.zup"}, with([](StartupSettings& s) { s.notifyParseStatus = true; })},
    {{"zup", "-mid", "AB", "x.zup"}, with([](StartupSettings& s) { s.defaultModelId = {'A', 'B', '\0', '\0'}; })},
    {{"zup", "-mid", "ABCD", "x.zup"}, with([](StartupSettings& s) { s.defaultModelId = {'A', 'B', 'C', '\0'}; })},
    {{"zup", "-instance", "vornex:12", "x.zup"}, StartupSettings{}},
    {{"zup", "-instance", "kovo", "x.zup"}, StartupSettings{}},
    {{"zup", "-instance", "KOVO:ab", "x.zup"}, with([](StartupSettings& s) { s.instanceLink = true; })},
    // The source name is compared too: -parse alone is both the option and the name.
    {{"zup", "-parse"}, with([](StartupSettings& s) { s.parseOnly = true; })},
    // The checking options: any case, and also as another option's value.
    {{"zup", "-WARN", "-Check", "-sTrIcT", "x.zup"}, with([](StartupSettings& s) {
       s.warn = true;
       s.check = true;
       s.strict = true;
     })},
    {{"zup", "-log", "-strict", "x.zup"}, with([](StartupSettings& s) {
       s.logFileName = "-strict";
       s.strict = true;
     })},
    {{"zup", "-warnings", "-checks", "x.zup"}, StartupSettings{}},
    {{"zup", "-mid"}, std::nullopt},
    {{"zup", "x.zup", "-persist"}, std::nullopt},
    {{"zup", "-parse", "-LOG"}, std::nullopt},
    {{"zup", "-instance"}, std::nullopt},
    {{"zup", "-resume", "2.5", "x.zup"}, with([](StartupSettings& s) { s.resumeSeconds = 2.5; })},
    {{"zup", "-resume", "soon", "x.zup"}, std::nullopt},
    {{"zup", "-resume", "-1", "x.zup"}, std::nullopt},
    {{"zup", "-resume", "1e9", "x.zup"}, std::nullopt},
};

TEST(ReadOptions, FollowsTheArgumentVector) {
  for (const Case& c : kCases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(readOptions(c.args), c.settings);
  }
}

TEST(IsCommandFileName, NeedsMoreThanTheExtensionAndItsExactCase) {
  EXPECT_TRUE(isCommandFileName("a.zuf"));
  EXPECT_TRUE(isCommandFileName("dir/plant one.zuf"));
  EXPECT_FALSE(isCommandFileName(".zuf"));
  EXPECT_FALSE(isCommandFileName("a.ZUF"));
  EXPECT_FALSE(isCommandFileName("a.zup"));
}

}  // namespace
}  // namespace zup
