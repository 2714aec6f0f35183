// tests/e2e/missing_peer_test.cpp: a run that finds no broker, or a broker without a simulator, says which and where it looked.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/run_fixture.h"

namespace zup::testing {
namespace {

class MissingPeer : public RunFixture {
 protected:
  // The broker as zup names it: the -host value of the bus options.
  std::string brokerShown() const {
    const std::vector<std::string> args = busArgs(kClassZup);
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-host") return args[i + 1];
    }
    return "";
  }
};

TEST_F(MissingPeer, BrokerWithoutSimulatorNamesTheBrokerNamespaceAndModelId) {
  const RunResult run = runZup({.options = {"-nomm", "-mid", "AB"}, .script = "x.zup", .text = "x = 1\n"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, run.echo);
  EXPECT_EQ(run.err, "zup: no simulator on the bus (broker " + brokerShown() +
                         ", namespace \"tools-test\", model id \"AB\"); nothing run\n");

  // A command file is converted first; the echo names the script compiled, and -mid is not given.
  const RunResult converted = runZup({.options = {"-nomm"}, .script = "a.zuf", .text = "now x v set 1\n"});
  EXPECT_EQ(converted.exitCode, 1);
  std::string echo = converted.echo;
  echo.replace(echo.rfind(".zuf"), 4, ".zup");
  EXPECT_EQ(converted.out, echo);
  EXPECT_EQ(converted.err, "zup: no simulator on the bus (broker " + brokerShown() +
                               ", namespace \"tools-test\", model id \"   \"); nothing run\n");
}

TEST_F(MissingPeer, NoBrokerNamesTheAddressTried) {
  broker_->stop();
  const RunResult run = runZup({.options = {"-nomm"}, .script = "x.zup", .text = "x = 1\n"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, run.echo);
  EXPECT_EQ(run.err, "zup: no message bus broker answers at " + brokerShown() + " (namespace \"tools-test\"); nothing run\n");
}

}  // namespace
}  // namespace zup::testing
