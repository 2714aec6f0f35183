// tests/tools/adapter_e2e_test.cpp: a zup script end to end against the Python simulator adapter of examples/adapters.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/tools_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

class AdapterEndToEnd : public ToolsFixture {};

TEST_F(AdapterEndToEnd, ZupReadsTypesAndSetsTheAdaptersVariables) {
  ChildOptions adapter;
  adapter.argv = {"/usr/bin/python3", sourceFile("examples/adapters/sim_adapter.py")};
  for (const std::string& arg : busArgs(kClassSimulator)) adapter.argv.push_back(arg);
  adapter.stdoutPath = dir_.path() + "/adapter.out";
  adapter.stderrPath = dir_.path() + "/adapter.err";
  std::optional<ChildProcess> sim = ChildProcess::start(adapter);
  ASSERT_TRUE(sim);
  if (!waitForText(adapter.stdoutPath, "sim_adapter: serving", 10s)) {
    std::string errors = readTextFile(adapter.stderrPath);
    if (errors.find("No module named 'paho'") != std::string::npos) GTEST_SKIP() << "python3-paho-mqtt is missing";
    FAIL() << errors;
  }

  // {<n>NT} has a substitution: zup asks for COUNT's type before it sets it.
  std::string script = dir_.write("adapter.zup",
                                  "message(\"before\", {COUNT}, {LEVEL}, {MODE}, {NOPE})\n"
                                  "{COUNT} = 7.9\n"
                                  "{LEVEL} = {LEVEL} + 0.5\n"
                                  "{MODE} = \"manual\"\n"
                                  "n = \"COU\"\n"
                                  "{<n>NT} = 11.6\n"
                                  "message(\"after\", {COUNT}, {LEVEL}, {MODE}, time > 0)\n");
  ChildOptions zup;
  zup.argv = {findProgram("zup")};
  for (const std::string& arg : busArgs(kClassZup)) zup.argv.push_back(arg);
  zup.argv.push_back(script);
  zup.env = {{"ZUP_EXIT_PAUSE", "0"}};
  zup.stdoutPath = dir_.path() + "/zup.out";
  zup.stderrPath = dir_.path() + "/zup.err";
  std::optional<ChildProcess> run = ChildProcess::start(zup);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->waitFor(20s), 0) << readTextFile(zup.stderrPath) << readTextFile(adapter.stderrPath);
  std::string out = readTextFile(zup.stdoutPath);
  EXPECT_EQ(out.substr(out.find('\n') + 1), "before 3 1 auto 0\nafter 11 1.5 manual 1\n");  // after zup's command line
  // The start check's type request for NOPE got an answer without a value.
  EXPECT_NE(readTextFile(zup.stderrPath).find("not known,\n     or have invalid types:\n\n {NOPE}\n"), std::string::npos);

  sim->kill(SIGTERM);
  EXPECT_EQ(sim->waitFor(5s), 0) << readTextFile(adapter.stderrPath);
}

}  // namespace
}  // namespace zup::testing
