// tests/e2e/parse_status_test.cpp: zup -npstatus against a private broker: opcode 201 reaches the operator interface.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "tests/support/private_broker.h"
#include "tests/support/scoped_env.h"
#include "zup_process.h"

namespace zup::e2e {
namespace {

// One message as the operator interface received it.
struct Received {
  int opcode = 0;
  std::string modelId;
  std::string name;
  int line = 0;
  std::string text;
  bool shaped = false;  // the items were exactly text, integer, text
};

std::vector<Received> received;

void recordMessage(int opcode, zelqMsgPort* port) {
  Received r;
  r.opcode = opcode;
  r.modelId = std::string(port->modelId());
  r.shaped = port->check_template("svivsv") != 0;
  port->pop(r.name);
  port->pop(r.line);
  port->pop(r.text);
  received.push_back(r);
}

// Dispatches bus input until a message has been handled or `limitMs` have passed.
void awaitMessage(int limitMs) {
  bool timedOut = false;
  const vyxTimeoutId deadline = vyxAddTimeout(limitMs, [&timedOut] { timedOut = true; });
  while (received.empty() && !timedOut) {
    vyx1Event();
    zelqScheduler(0);
  }
  vyxCancelTimeout(deadline);
}

struct Case {
  const char* name;
  std::string script;
  int exitCode;
  int line;
  std::string text;
};

const Case kCases[] = {
    {"success", "x = 1\n", 0, -1, "ZUP file parsed successfully"},
    {"failure", "x = 1\n\nmessage x\n", 1, 3, "Parsing failed - error:\nOpen bracket expected.\nAt line: 3"},
};

// The environment that puts zup on `broker` with its role's credentials.
std::vector<std::string> zupEnv(const testing::PrivateBroker& broker) {
  std::vector<std::string> env;
  for (const auto& [name, value] : broker.clientEnv(kClassZup)) env.push_back(name + "=" + value);
  return env;
}

TEST(ZupParseStatus, ReachesTheOperatorInterface) {
  std::unique_ptr<testing::PrivateBroker> broker = testing::PrivateBroker::start();
  ASSERT_TRUE(broker) << "mosquitto did not start";
  std::vector<std::unique_ptr<testing::ScopedEnv>> operatorEnv;
  for (const auto& [name, value] : broker->clientEnv(kClassOperator)) {
    operatorEnv.push_back(std::make_unique<testing::ScopedEnv>(name, value));
  }
  zelqMsgPort operatorPort({"zup_e2e_operator"}, kClassOperator, 1, 0, 1);
  zelqRegisterNonReply(recordMessage);

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    received.clear();
    TempDir dir;
    dir.write("x.zup", c.script);
    const ProcessResult result =
        runProcess(zupPath(), {"-npstatus", "-parse", "x.zup"}, dir.path(), zupEnv(*broker));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    awaitMessage(2000);
    ASSERT_EQ(received.size(), 1u);
    const Received& r = received.front();
    EXPECT_EQ(r.opcode, 201);
    EXPECT_EQ(r.modelId, "   ");
    EXPECT_TRUE(r.shaped);
    EXPECT_EQ(r.name, "x.zup");
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.text, c.text);
  }
  zelqRegisterNonReply(nullptr);
}

// Without -npstatus nothing is sent, even with the operator interface present.
TEST(ZupParseStatus, NotSentWithoutTheOption) {
  std::unique_ptr<testing::PrivateBroker> broker = testing::PrivateBroker::start();
  ASSERT_TRUE(broker) << "mosquitto did not start";
  std::vector<std::unique_ptr<testing::ScopedEnv>> operatorEnv;
  for (const auto& [name, value] : broker->clientEnv(kClassOperator)) {
    operatorEnv.push_back(std::make_unique<testing::ScopedEnv>(name, value));
  }
  zelqMsgPort operatorPort({"zup_e2e_operator"}, kClassOperator, 1, 0, 1);
  zelqRegisterNonReply(recordMessage);
  received.clear();
  TempDir dir;
  dir.write("x.zup", "x = 1\n");
  const ProcessResult result =
      runProcess(zupPath(), {"-parse", "x.zup"}, dir.path(), zupEnv(*broker));
  EXPECT_EQ(result.exitCode, 0);
  awaitMessage(500);
  EXPECT_TRUE(received.empty());
  zelqRegisterNonReply(nullptr);
}

}  // namespace
}  // namespace zup::e2e
