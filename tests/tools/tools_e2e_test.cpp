// tests/tools/tools_e2e_test.cpp: zupsim and zupmon as processes on a private broker, against this test as the other peer.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/event_loop.h"
#include "platform/msg_port.h"
#include "tests/support/tools_fixture.h"
#include "tools/common/message.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

// One model without `multi`, so it answers any model id and its status has the five-item form.
// That is why `ask` can send ABC while `send` uses blanks.
constexpr char kModel[] =
    "model ABC\n"
    "integer N 3\n"
    "real R 2.5\n"
    "text T \"two words\"\n"
    "list L p q r\n"
    "status 5\n"
    "reply 700 real 1.5\n";

// Messages that arrive at this test as plain (non-reply) messages.
std::vector<Message> received;
// Only tests that register this with `zelqRegisterNonReply` fill `received`; in the others it
// stays empty.
void collect(int opcode, zelqMsgPort* port) { received.push_back(readMessage(opcode, *port)); }

class ToolsEndToEnd : public ToolsFixture {
 protected:
  void SetUp() override {
    ToolsFixture::SetUp();
    // The list belongs to the file and not to the fixture, so messages of an earlier test would
    // otherwise satisfy the waits of the next one.
    received.clear();
  }

  // Logs on to a peer of `peerClass`, waiting until it is on the bus.
  int logOnTo(int peerClass) {
    // The address stays 0 when no such peer appears within 3 s, so callers check it before they
    // send.
    int address = 0;
    pumpUntil([&] { return (address = testPort_->log_on(peerClass)) != 0; }, 3s);
    return address;
  }

  // A waiting request to zupsim; the reply's items, or nothing without a reply.
  std::optional<std::vector<Item>> ask(int address, int opcode, const std::vector<Item>& items, double limit = 5) {
    zelqMsgPort out;
    pushItems(out, items);
    zelqMsgPort* reply = zelqRequestBlock(out, address, opcode, "ABC", limit, vyx1Event);
    // No reply within the limit gives nullopt, while a reply without items gives an empty list.
    // The two must stay apart, as an unknown variable is answered with no items and a silenced one
    // not at all.
    if (!reply) return std::nullopt;
    return readMessage(opcode, *reply).items;
  }

  void send(int address, int opcode, const std::vector<Item>& items, double msgTime = 0.0) {
    zelqMsgPort out;
    pushItems(out, items);
    // The time travels beside the items, and the monitor shows and journals it as the message's
    // time.
    out.msg_time = msgTime;
    out.write(address, opcode, "   ");
  }
};

TEST_F(ToolsEndToEnd, SimulatorAnswersAClientAndJournalsEverything) {
  ASSERT_TRUE(startSim(kModel, {"-silent", "R"}));
  connectTestPeer(kClassZup);
  int sim = logOnTo(kClassSimulator);
  ASSERT_NE(sim, 0);

  using Items = std::vector<Item>;
  EXPECT_EQ(ask(sim, 64, {std::string("N")}), (Items{3}));
  EXPECT_EQ(ask(sim, 64, {std::string("T@V_type")}), (Items{12}));
  EXPECT_EQ(ask(sim, 64, {std::string("ABC|L"), -1}), (Items{TextList{"p", "q", "r"}}));
  EXPECT_EQ(ask(sim, 700, {1}), (Items{1.5}));
  // The real 8.7 is stored in the integer N, so the read below gives 8. That read also shows that
  // the one-way set has been handled by then.
  zelqMsgPort set;
  set.push("N");
  set.push(8.7);
  set.write(kClassSimulator, 48, "ABC");  // one-way, to the simulator's class
  EXPECT_EQ(ask(sim, 64, {std::string("N")}), (Items{8}));
  // A silenced read can end only at its time limit, so a short one keeps the test quick.
  EXPECT_EQ(ask(sim, 64, {std::string("R")}, 0.5), std::nullopt);  // silenced

  std::optional<Items> status = ask(sim, 32, {});
  ASSERT_TRUE(status);
  ASSERT_EQ(status->size(), 5u);
  EXPECT_EQ(std::get<int>((*status)[1]), 5);

  // The status request was sent last, so once 32 is in the journal the records before it are there
  // too.
  std::vector<JournalRecord> journal = waitForJournal(simJournalPath(), 32);
  std::vector<int> opcodes;
  for (const JournalRecord& r : journal) opcodes.push_back(r.message.opcode);
  // The journal lists the requests in the order sent, with the unanswered read of R among them and
  // without the replies.
  EXPECT_EQ(opcodes, (std::vector<int>{64, 64, 64, 700, 48, 64, 64, 32}));
  const Message& setRecord = journal.at(4).message;
  EXPECT_EQ(setRecord.senderClass, kClassZup);
  EXPECT_EQ(setRecord.modelId, "ABC");
  // The journal holds what was sent, 8.7, and not the 8 that the simulator stored.
  EXPECT_EQ(setRecord.items, (Items{std::string("N"), 8.7}));
}

TEST_F(ToolsEndToEnd, SimulatorPushesStatusToItsClientsAndExitsAtItsTime) {
  // Ten model seconds at speed 10 make one wall second, which leaves room for several pushes at
  // 0.1 s before the exit.
  ASSERT_TRUE(startSim("start 100\nspeed 10\nstatus 2\n", {"-push", "0.1", "-exit-at", "110"}));
  connectTestPeer(kClassZup);
  // The handler is registered before the log-on so that the first pushed status is not missed.
  zelqRegisterNonReply(collect);
  ASSERT_NE(logOnTo(kClassSimulator), 0);

  ASSERT_TRUE(pumpUntil([] { return received.size() >= 2; }, 3s));
  for (const Message& m : received) {
    ASSERT_EQ(m.opcode, 32);
    ASSERT_EQ(m.items.size(), 5u);
    EXPECT_GE(std::get<double>(m.items[0]), 100.0);
    EXPECT_EQ(std::get<int>(m.items[1]), 2);
  }
  // Model time 110 comes one wall second after the start; then the simulator leaves the bus.
  EXPECT_EQ(sim_->waitFor(3s), 0);
  EXPECT_TRUE(pumpUntil([this] { return testPort_->is_user(kClassSimulator) == 0; }, 2s));
  EXPECT_NE(simOutput().find("exit time reached"), std::string::npos);
}

TEST_F(ToolsEndToEnd, SimulatorLeavesTheBusOnSigterm) {
  // No exit time is given, so the signal is what ends this simulator.
  ASSERT_TRUE(startSim(kModel));
  connectTestPeer(kClassZup);
  ASSERT_NE(logOnTo(kClassSimulator), 0);
  sim_->kill(SIGTERM);
  EXPECT_EQ(sim_->waitFor(3s), 0);
  EXPECT_TRUE(pumpUntil([this] { return testPort_->is_user(kClassSimulator) == 0; }, 2s));
}

TEST_F(ToolsEndToEnd, MonitorShowsAndJournalsWhatARunSends) {
  ASSERT_TRUE(startMon());
  connectTestPeer(kClassZup);
  int mon = logOnTo(kClassOperator);
  ASSERT_NE(mon, 0);
  send(mon, 515, {});
  send(mon, 505, {std::string("demo.zup")});
  send(mon, 506, {1, std::string("{VALVE} = 1")});
  send(mon, 507, {});
  send(mon, 508, {1}, 12.5);
  send(mon, 510, {1, 2}, 13.0);
  send(mon, 205, {std::string("hello\n")}, 14.0);

  std::vector<JournalRecord> journal = waitForJournal(monJournalPath(), 205);
  // Each of the seven messages gives one record, so the 508 sent fifth is at index 4.
  ASSERT_EQ(journal.size(), 7u) << toolLogs();
  const Message& trace = journal[4].message;
  EXPECT_EQ(trace.opcode, 508);
  EXPECT_EQ(trace.senderClass, kClassZup);
  EXPECT_EQ(trace.msgTime, 12.5);
  EXPECT_EQ(trace.items, (std::vector<Item>{1}));
  EXPECT_TRUE(waitForText(monOutputPath(), "14.000  message: hello", 2s));
  // The 508 message held only the number 1. The text shown comes from the earlier 506, so the
  // monitor has to remember the lines of the script.
  EXPECT_NE(monOutput().find("12.500  line 1: {VALVE} = 1"), std::string::npos);
}

// Escape sequences from a peer reach zupmon's terminal escaped; its journal keeps every byte.
TEST_F(ToolsEndToEnd, MonitorShowsHostileTextEscapedAndJournalsItExactly) {
  ASSERT_TRUE(startMon());
  connectTestPeer(kClassZup);
  int mon = logOnTo(kClassOperator);
  ASSERT_NE(mon, 0);
  // The text tries a title change, a screen clear, a faked output line, an 8-bit control character
  // and a byte that is not UTF-8.
  const std::string hostile = "\x1b]0;owned\x07\x1b[2Jok\n     9.000  script done\xc2\x9b\xff";
  send(mon, 505, {hostile});
  // Sent both as a text item and inside a list, because the journal has to keep the bytes exactly
  // in both forms.
  send(mon, 205, {hostile, TextList{hostile}});

  std::vector<JournalRecord> journal = waitForJournal(monJournalPath(), 205);
  ASSERT_EQ(journal.size(), 2u) << toolLogs();
  EXPECT_EQ(journal[0].message.items, (std::vector<Item>{hostile}));
  EXPECT_EQ(journal[1].message.items, (std::vector<Item>{hostile, TextList{hostile}}));
  const std::string shown = "\\x1b]0;owned\\x07\\x1b[2Jok\\n     9.000  script done\\xc2\\x9b\\xff";
  EXPECT_TRUE(waitForText(monOutputPath(), "message: " + shown, 2s)) << monOutput();
  EXPECT_NE(monOutput().find("script " + shown), std::string::npos);
  // The fragments found above do not show that nothing raw came with them, so each byte is
  // checked: newline or printable ASCII. The cast makes bytes from 0x80 on print as positive
  // numbers.
  for (char c : monOutput()) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f)) << "byte " << int(byte) << " reached the terminal";
  }
}

TEST_F(ToolsEndToEnd, MonitorStopsTheRunAfterNLines) {
  ASSERT_TRUE(startMon({"-stop-after-lines", "2", "-once"}));
  connectTestPeer(kClassZup);
  zelqRegisterNonReply(collect);
  int mon = logOnTo(kClassOperator);
  ASSERT_NE(mon, 0);
  // This message must not count as a line, or the first 508 would already bring the stop.
  send(mon, 512, {});
  send(mon, 508, {1});
  // Here the wait is meant to run out: it returns false after 300 ms without a message.
  ASSERT_FALSE(pumpUntil([] { return !received.empty(); }, 300ms));  // one line: no stop yet
  send(mon, 508, {2});
  ASSERT_TRUE(pumpUntil([] { return !received.empty(); }, 3s));
  EXPECT_EQ(received.front().opcode, 514);
  EXPECT_EQ(received.front().senderClass, kClassOperator);
  EXPECT_EQ(mon_->waitFor(3s), 0);  // -once: done after the stop
}

TEST_F(ToolsEndToEnd, MonitorStopsTheRunOnInterrupt) {
  ASSERT_TRUE(startMon({"-receiver"}));
  connectTestPeer(kClassZup);
  zelqRegisterNonReply(collect);
  // With `-receiver` the monitor is on the bus as kClassInstance, so it is looked for, and its
  // stop message checked, under that class.
  int receiver = logOnTo(kClassInstance);
  ASSERT_NE(receiver, 0);
  send(receiver, 203, {std::string("open valve")});
  // The interrupt must come after the monitor has seen this message, which the journal shows;
  // otherwise it might not yet know of a run to stop.
  waitForJournal(monJournalPath(), 203);
  mon_->kill(SIGINT);
  // The monitor still has to send its stop message after the signal, so the message is awaited
  // before the exit.
  ASSERT_TRUE(pumpUntil([] { return !received.empty(); }, 3s));
  EXPECT_EQ(received.front().opcode, 514);
  EXPECT_EQ(received.front().senderClass, kClassInstance);
  EXPECT_EQ(mon_->waitFor(3s), 0);
  EXPECT_TRUE(pumpUntil([this] { return testPort_->is_user(kClassInstance) == 0; }, 2s));
}

// Without a broker both tools end at once with exit code 1 and say which broker and namespace
// they tried: the options' when given, else the environment's.
TEST(ToolsWithoutBus, NameTheBrokerAndNamespaceTheyTried) {
  TempDir dir;
  int closedPort = 0;
  {
    // A broker is started only to get a port number. When the block ends it is stopped, and the
    // port is one where a connection is refused.
    std::unique_ptr<PrivateBroker> broker = PrivateBroker::start();
    if (!broker) GTEST_SKIP() << "mosquitto could not be started";
    closedPort = broker->port();
  }  // stopped: nothing listens on its port now
  const std::string address = "127.0.0.1:" + std::to_string(closedPort);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  // Both rows give the same broker and namespace, once as options and once through the
  // environment, so one expected message serves both.
  const Case cases[] = {
      {{"-host", address, "-instance", "lab-7"}, {}},
      {{}, {{"ZELQ_BROKER", address}, {"ZELQ_INSTANCE", "lab-7"}}},
  };
  for (const char* tool : {"zupsim", "zupmon"}) {
    for (const Case& c : cases) {
      ChildOptions options;
      options.argv = {findProgram(tool)};
      options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
      options.env = c.env;
      // The settings path names a file that does not exist in the new directory, so settings of
      // whoever runs the test cannot change the outcome.
      options.env.emplace_back("ZUP_SETTINGS", dir.path() + "/none");
      options.stdoutPath = dir.path() + "/out";
      options.stderrPath = dir.path() + "/err";
      std::optional<ChildProcess> child = ChildProcess::start(options);
      ASSERT_TRUE(child);
      EXPECT_EQ(child->waitFor(10s), 1) << tool;
      // The whole error output is compared, so nothing else may be printed, and the message starts
      // with the tool's own name.
      EXPECT_EQ(readTextFile(options.stderrPath),
                std::string(tool) + ": no message bus reachable at broker " + address +
                    ", namespace lab-7 (set them with -host and -instance, or ZELQ_BROKER and ZELQ_INSTANCE)\n");
    }
  }
}

}  // namespace
}  // namespace zup::testing
