// tests/tools/sniffer_test.cpp: zupmon -sniff's JSON lines, from frames and from a live namespace.
#include "tools/zupmon/sniffer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/bus_frame.h"
#include "platform/bus_options.h"
#include "platform/event_loop.h"
#include "tests/support/tools_fixture.h"
#include "tools/common/message.h"

namespace zup::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Hands topics and encoded frames to the sniffer's describe() and checks the JSON line that comes
// back. The order of calls matters: presence topics teach the sniffer the class of each peer,
// later lines between those peers show it, and a leave removes it. Other tests cover topics
// outside the layout and the names of opcodes and control codes. The last one runs the sniffer as
// a process beside a simulator and a test peer and reads its output file.
std::string presencePayload(int peerClass) {
  BusFrame frame;
  frame.flags = kFrameControl;
  frame.opcode = static_cast<int32_t>(ControlCode::Presence);
  frame.items = {BusItem::integer(peerClass), BusItem::integer(1234)};
  return encodeFrame(frame);
}

TEST(BusSniffer, DescribesFramesWithNamesTypesAndTheClassesLearntFromPresenceTopics) {
  // A slash separates topic levels, so the one inside the namespace has to appear as %2F.
  BusSniffer sniffer("plant/1");  // a namespace that needs escaping in the topic
  std::string base = "zelq/plant%2F1/";
  // The class is the presence topic's; the payload's claim does not count.
  json joined = json::parse(sniffer.describe(base + "presence/800000/ops/zup-a", presencePayload(0x10000), 1.5));
  EXPECT_EQ(joined["kind"], "presence");
  EXPECT_EQ(joined["name"], "presence");
  EXPECT_EQ(joined["sender"], "ops/zup-a");
  EXPECT_EQ(joined["classes"]["sender"], 0x800000);
  // Called only to teach the class of sim-b, which the receiver class of the next frame depends
  // on.
  sniffer.describe(base + "presence/10000/-/sim-b", presencePayload(0x10000), 1.6);

  BusFrame read;
  read.opcode = 64;
  read.requestId = 7;
  read.msgTime = 12.5;
  read.setModelId("AB");
  read.items = {BusItem::text("T1"), BusItem::integer(-1), BusItem::real(2.5, 11), BusItem::textList({"p", "<q>"})};
  // The topic names the receiver first, after "to", and the sender after "from". Each is a user
  // level and a name, with "-" for sim-b's user.
  json line = json::parse(sniffer.describe(base + "to/-/sim-b/from/ops/zup-a", encodeFrame(read), 2.0));
  EXPECT_EQ(line["time"], 2.0);
  EXPECT_EQ(line["kind"], "request");
  EXPECT_EQ(line["sender"], "ops/zup-a");
  EXPECT_EQ(line["receiver"], "-/sim-b");
  EXPECT_EQ(line["classes"], (json{{"sender", 0x800000}, {"receiver", 0x10000}}));
  EXPECT_EQ(line["opcode"], 64);
  EXPECT_EQ(line["name"], "read");
  EXPECT_EQ(line["request_id"], 7);
  EXPECT_EQ(line["sequence"], nullptr);
  EXPECT_EQ(line["model"], "AB");
  EXPECT_EQ(line["msg_time"], 12.5);
  // The code is shown as the item carries it: the real was made with code 11, and that is what
  // must appear next to its type.
  EXPECT_EQ(line["items"], json::parse(R"([{"type":"text","code":7,"value":"T1"},
      {"type":"integer","code":2,"value":-1},{"type":"real","code":11,"value":2.5},
      {"type":"list","code":18,"value":["p","<q>"]}])"));

  read.flags = kFrameReply;
  // 4000000000 is above 2147483647, the largest signed 32-bit number, so the line is right only if
  // the sequence is handled as unsigned.
  read.sequence = 4000000000u;  // flag 0x04: the number sits between the header and the items
  // The byte FF never occurs in valid UTF-8. It must come out as U+FFFD, the bytes EF BF BD,
  // because JSON text has to be valid UTF-8.
  read.items = {BusItem::text(std::string("bad \xff utf-8"))};
  line = json::parse(sniffer.describe(base + "to/ops/zup-a/from/-/sim-b", encodeFrame(read), 2.1));
  EXPECT_EQ(line["kind"], "reply");
  EXPECT_EQ(line["sequence"], 4000000000u);
  EXPECT_EQ(line["model"], "AB");
  EXPECT_EQ(line["items"][0]["value"], "bad \xEF\xBF\xBD utf-8");  // replaced, not refused

  // An empty payload on a presence topic means that the peer has left. This line still shows its
  // class; only later lines lose it.
  json left = json::parse(sniffer.describe(base + "presence/10000/-/sim-b", "", 3.0));
  EXPECT_EQ(left["kind"], "leave");
  EXPECT_EQ(left["sender"], "-/sim-b");
  EXPECT_EQ(left["classes"]["sender"], 0x10000);
  // Three bytes do not make a frame, so the line gives their number instead of an opcode and
  // items.
  line = json::parse(sniffer.describe(base + "to/ops/zup-a/from/-/sim-b", "ZQ\x01", 3.1));
  EXPECT_EQ(line["kind"], "malformed");
  EXPECT_EQ(line["bytes"], 3);
  line = json::parse(sniffer.describe(base + "to/ops/zup-a/from/-/sim-b", encodeFrame(read), 3.2));
  EXPECT_EQ(line["classes"]["sender"], nullptr);  // forgotten with its leave
}

// Topics of the old one-level layout, or with a class level that is not lower-case hex, are not
// the bus's: shown raw, and they teach no class.
TEST(BusSniffer, ShowsTopicsOutsideTheLayoutAsUnknown) {
  BusSniffer sniffer("default");
  // In order: no class or user level, no user level, a class with a leading zero, a class in upper
  // case, peers without a user level, and another namespace.
  for (const char* topic : {"zelq/default/presence/zup-a", "zelq/default/presence/800000/zup-a",
                            "zelq/default/presence/0800000/-/zup-a", "zelq/default/presence/ABC/-/zup-a",
                            "zelq/default/to/sim-b/from/zup-a", "zelq/other/to/-/b/from/-/a"}) {
    SCOPED_TRACE(topic);
    json line = json::parse(sniffer.describe(topic, presencePayload(0x800000), 1.0));
    EXPECT_EQ(line["kind"], "unknown topic");
    EXPECT_EQ(line["topic"], topic);
  }
}

TEST(BusSniffer, NamesEveryOpcodeThatZupSendsOrAnswers) {
  BusSniffer sniffer("default");
  for (int opcode : {32, 48, 64, 201, 203, 205, 505, 506, 507, 508, 509, 510, 511, 512, 513, 514, 515}) {
    BusFrame frame;
    frame.opcode = opcode;
    json line = json::parse(sniffer.describe("zelq/default/to/-/a/from/-/b", encodeFrame(frame), 0));
    // Only asks for some name; the opcode is printed so that a failure shows which one has none.
    EXPECT_FALSE(line["name"].get<std::string>().empty()) << opcode;
  }
  struct Control { ControlCode code; const char* name; };
  for (Control c : {Control{ControlCode::Logon, "log-on"}, Control{ControlCode::SyncMarker, "sync marker"},
                    Control{ControlCode::Ack, "ack"}, Control{ControlCode::AckRequest, "ack request"}}) {
    BusFrame frame;
    // The control flag is what makes the line a "control" one, with its name taken from the
    // control codes.
    frame.flags = kFrameControl;
    frame.opcode = static_cast<int32_t>(c.code);
    json line = json::parse(sniffer.describe("zelq/default/to/-/a/from/-/b", encodeFrame(frame), 0));
    EXPECT_EQ(line["kind"], "control");
    EXPECT_EQ(line["name"], c.name);
  }
}

class SnifferEndToEnd : public ToolsFixture {};

TEST_F(SnifferEndToEnd, SeesRequestsAndRepliesBetweenOtherPeersWithoutAppearingOnTheBus) {
  ASSERT_TRUE(startSim("integer N 3\n"));
  // Started before the test peer connects, because the log-on looked for at the end is sent only
  // once.
  std::optional<ChildProcess> sniff = startSniffer();
  ASSERT_TRUE(sniff);

  connectTestPeer(kClassZup);
  int sim = 0;
  // Repeated until it gives a peer number, since the simulator may not be visible to the new port
  // at once.
  ASSERT_TRUE(pumpUntil([&] { return (sim = testPort_->log_on(kClassSimulator)) != 0; }, 3s));
  EXPECT_EQ(testPort_->is_user(kClassOperator), 0);  // the sniffer announced nothing
  zelqMsgPort out;
  out.push("N");
  ASSERT_NE(zelqRequestBlock(out, sim, 64, "   ", 5, vyx1Event), nullptr);
  // Waits until the reply is in the file; stopping the sniffer earlier could lose the line that
  // the rest of the test needs.
  ASSERT_TRUE(waitForText(sniffPath(), R"("kind":"reply")", 3s)) << readTextFile(sniffPath());

  sniff->kill(SIGINT);
  EXPECT_EQ(sniff->waitFor(3s), 0);
  std::istringstream lines(readTextFile(sniffPath()));
  std::vector<json> parsed;
  for (std::string text; std::getline(lines, text);) parsed.push_back(json::parse(text));  // every line is JSON
  // Returns the first line of that kind and name, or a null value when there is none, which the
  // callers check.
  auto find = [&](const std::string& kind, const std::string& name) {
    for (const json& line : parsed) {
      if (line["kind"] == kind && line.value("name", "") == name) return line;
    }
    return json();
  };
  json reply = find("reply", "read");
  ASSERT_FALSE(reply.is_null()) << readTextFile(sniffPath());
  EXPECT_EQ(reply["items"], json::parse(R"([{"type":"integer","code":2,"value":3}])"));
  EXPECT_EQ(reply["classes"]["sender"], kClassSimulator);
  EXPECT_EQ(reply["classes"]["receiver"], kClassZup);
  EXPECT_EQ(reply["sender"], zelqPeerId(sim));  // the identity USER/NAME
  EXPECT_EQ(reply["receiver"], zelqClientId());
  EXPECT_TRUE(reply["sequence"].is_number_unsigned()) << reply;  // every data message is numbered
  EXPECT_FALSE(find("request", "read").is_null());
  EXPECT_FALSE(find("control", "log-on").is_null());
}

}  // namespace
}  // namespace zup::testing
