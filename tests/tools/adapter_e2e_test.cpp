// tests/tools/adapter_e2e_test.cpp: a zup script end to end against the Python simulator adapter of examples/adapters.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "tests/support/tools_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

// Every test starts with the adapter on the private broker.
class AdapterEndToEnd : public ToolsFixture {
 protected:
  void SetUp() override {
    ToolsFixture::SetUp();
    options_.argv = {"/usr/bin/python3", sourceFile("examples/adapters/sim_adapter.py")};
    for (const std::string& arg : busArgs(kClassSimulator)) options_.argv.push_back(arg);
    options_.stdoutPath = dir_.path() + "/adapter.out";
    options_.stderrPath = dir_.path() + "/adapter.err";
    adapter_ = ChildProcess::start(options_);
    ASSERT_TRUE(adapter_);
    if (waitForText(options_.stdoutPath, "sim_adapter: serving", 10s)) return;
    if (adapterErrors().find("No module named 'paho'") != std::string::npos) GTEST_SKIP() << "python3-paho-mqtt is missing";
    FAIL() << adapterErrors();
  }

  std::string adapterErrors() const { return readTextFile(options_.stderrPath); }

  // A clean leave on SIGTERM.
  void stopAdapter() {
    adapter_->kill(SIGTERM);
    EXPECT_EQ(adapter_->waitFor(5s), 0) << adapterErrors();
  }

  ChildOptions options_;
  std::optional<ChildProcess> adapter_;
};

TEST_F(AdapterEndToEnd, ZupReadsTypesAndSetsTheAdaptersVariablesAndEndsConfirmed) {
  // {<n>NT} has a substitution: zup asks for COUNT's type before it sets it.
  std::string script = dir_.write("adapter.zup",
                                  "message(\"before\", {COUNT}, {LEVEL}, {MODE}, {NOPE})\n"
                                  "{COUNT} = 7.9\n"
                                  "{LEVEL} = {LEVEL} + 0.5\n"
                                  "{MODE} = \"manual\"\n"
                                  "n = \"COU\"\n"
                                  "{<n>NT} = 11.6\n"
                                  "message(\"after\", {COUNT}, {LEVEL}, {MODE}, time > 0)\n");
  std::optional<ChildProcess> run = startZup(script);
  ASSERT_TRUE(run);
  // Exit code 0 within well under the 5 s zup grants the end-of-run confirmation: it was answered.
  EXPECT_EQ(run->waitFor(4s), 0) << readTextFile(zupErrPath()) << adapterErrors();
  std::string out = readTextFile(zupOutPath());
  EXPECT_EQ(out.substr(out.find('\n') + 1), "before 3 1 auto 0\nafter 11 1.5 manual 1\n");  // after zup's command line
  std::string errors = readTextFile(zupErrPath());
  // The start check's type request for NOPE got an answer without a value.
  EXPECT_NE(errors.find("not known,\n     or have invalid types:\n\n {NOPE}\n"), std::string::npos);
  EXPECT_EQ(errors.find("message bus"), std::string::npos) << errors;
  stopAdapter();
}

// The adapter announces many reads in one request (and many sets in one message, which the first
// test's lines 3 and 4 go in) in its presence and answers one entry per
// name: a count and the items its read would get; what is no name is left to a read of its own.
TEST_F(AdapterEndToEnd, AnnouncesAndAnswersManyReadsInOneRequest) {
  connectTestPeer(kClassZup);
  int sim = 0;
  ASSERT_TRUE(pumpUntil([&] { return (sim = testPort_->log_on(kClassSimulator)) != 0; }, 3s));
  EXPECT_EQ(zelqPeerFeatures(sim) & (kFeatureReadMany | kFeatureSetMany), kFeatureReadMany | kFeatureSetMany);
  zelqMsgPort request;
  for (const char* name : {"COUNT", "LEVEL@V_type", "NOPE"}) request.push(name);
  request.push(5);
  request.push("MODE");
  zelqMsgPort* reply = zelqRequestBlock(request, sim, 65, "   ", 5, vyx1Event);
  ASSERT_NE(reply, nullptr);
  std::vector<int> numbers;
  for (int value = 0; reply->ctype() == kItemInteger && reply->pop(value);) numbers.push_back(value);
  EXPECT_EQ(numbers, (std::vector<int>{1, 3, 1, 1, 0, -1, 1}));
  std::string mode;
  EXPECT_EQ(reply->pop(mode), 1);
  EXPECT_EQ(mode, "auto");
  EXPECT_EQ(reply->ctype(), 0);
  stopAdapter();
}

// More sets than the bus's window of 256 unconfirmed messages, then a confirmation of all of
// them: the adapter drops nothing, keeps the order and answers the confirmation request.
TEST_F(AdapterEndToEnd, ConfirmsAFloodOfSetsInOrder) {
  connectTestPeer(kClassZup);
  int sim = 0;
  ASSERT_TRUE(pumpUntil([&] { return (sim = testPort_->log_on(kClassSimulator)) != 0; }, 3s));
  constexpr int kSets = 300;  // no multiple of 64: the last ones are confirmed only on request
  for (int i = 1; i <= kSets; ++i) {
    zelqMsgPort set;
    set.push("COUNT");
    set.push(i);
    ASSERT_EQ(set.write(sim, 48, "   "), 1) << i;
  }
  EXPECT_TRUE(zelqConfirmDelivery(sim, 5));
  EXPECT_EQ(zelqLostToPeers(), 0u);
  zelqMsgPort read;
  read.push("COUNT");
  zelqMsgPort* reply = zelqRequestBlock(read, sim, 64, "   ", 5, vyx1Event);
  ASSERT_NE(reply, nullptr);
  int value = 0;
  EXPECT_EQ(reply->pop(value), 1);
  EXPECT_EQ(value, kSets);
  stopAdapter();
}

}  // namespace
}  // namespace zup::testing
