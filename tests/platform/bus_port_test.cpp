// tests/platform/bus_port_test.cpp: the message port without a broker: reading items, templates, named messages, no connection, the scheduler's work.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/bus_port.h"
#include "platform/event_loop.h"
#include "platform/settings.h"
#include "tests/support/memory_bus.h"
#include "tests/support/private_broker.h"
#include "tests/support/scoped_env.h"

namespace zup {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

void receive(zelqMsgPort& port, std::vector<BusItem> items) {
  BusMessage message;
  message.frame.items = std::move(items);
  loadMessage(port, std::move(message));
}

TEST(BusPort, PopTakesItemsOfItsOwnTypeOnly) {
  zelqMsgPort port;
  receive(port, {BusItem::integer(7), BusItem::real(2.5, 11), BusItem::text("abc"), BusItem::textList({"p", "q", "r"})});
  int i = 1;
  double d = 1.0;
  std::string s = "old";
  int count = 0;
  std::vector<std::string> list;

  EXPECT_EQ(port.ctype(), kItemInteger);
  EXPECT_EQ(port.pop(d, kPopDefault), 0);  // a failed pop leaves the item and, with -99999, the place
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(port.pop(d, 0), 0);            // any other fallback lands in the place
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(port.pop(i), 1);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(port.ctype(), kItemRealAlt);
  EXPECT_EQ(port.pop(d), 1);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(port.pop(s, kPopDefault, 2), 1);  // size cuts the text
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(port.ctype(), kItemTextList);
  EXPECT_EQ(port.pop(count, list, kPopDefault, -1), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(list, (std::vector<std::string>{"p", "q", "r"}));
  EXPECT_EQ(port.ctype(), 0);
  EXPECT_EQ(port.pop(i), 0);
  EXPECT_EQ(i, 7);
}

TEST(BusPort, SeekMovesWithinTheMessage) {
  zelqMsgPort port;
  receive(port, {BusItem::integer(0), BusItem::integer(1), BusItem::integer(2), BusItem::integer(3),
                 BusItem::integer(4), BusItem::integer(5), BusItem::integer(6)});
  int v = -1;
  EXPECT_EQ(port.seek(1, 5, 100), 1);
  EXPECT_EQ(port.pop(v), 1);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(port.seek(1, 2, 100), 0);  // past the end: refused, position kept
  EXPECT_EQ(port.seek(1, 1, 100), 1);
  EXPECT_EQ(port.ctype(), 0);          // at the end
  EXPECT_EQ(port.seek(1, 1, 0), 0);    // beyond the limit
  EXPECT_EQ(port.seek(0, 2, 100), 1);
  EXPECT_EQ(port.pop(v), 1);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(port.seek(2, -1, 100), 1);
  EXPECT_EQ(port.pop(v), 1);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(port.seek(7, 0, 100), 0);
}

TEST(BusPort, TemplateMatchesTheRemainingItems) {
  const std::vector<BusItem> status = {BusItem::real(12.5), BusItem::integer(1), BusItem::real(0), BusItem::real(0, 11),
                                       BusItem::real(0)};
  struct Case {
    std::vector<BusItem> items;
    const char* tmpl;
    int want;
  };
  const Case cases[] = {
      {status, "rvivrvrvrv", 1},
      {status, "rvivrvrv", 0},            // fewer letters than items
      {status, "rvivrvrvrvrv", 0},        // more letters than items
      {status, "rvrvrvrvrv", 0},          // an integer where a real is asked for
      {{BusItem::real(1), BusItem::real(2)}, "rvivrvrvrv", 0},  // a real where the status is
      {{BusItem::text("a"), BusItem::textList({"b"})}, "svsa", 1},
      {{BusItem::text("a")}, "sa", 0},
      {{BusItem::integer(1)}, "ia", 0},
      {{BusItem::integer(1)}, "i", 0},    // half a pair
      {{BusItem::integer(1)}, "xv", 0},
      {{}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    zelqMsgPort port;
    receive(port, c.items);
    EXPECT_EQ(port.check_template(c.tmpl), c.want);
  }
}

// A multi-model status message: the entry of one model is found by popping ids and seeking over
// the other entries, then the rest must match the status template.
TEST(BusPort, WalksAMultiModelStatus) {
  zelqMsgPort port;
  receive(port, {BusItem::integer(2), BusItem::text("ABC"), BusItem::real(1), BusItem::integer(0), BusItem::real(0),
                 BusItem::real(0), BusItem::real(0), BusItem::text("DEF"), BusItem::real(7.5), BusItem::integer(5),
                 BusItem::real(0), BusItem::real(0), BusItem::real(0)});
  int n = 0;
  std::string id;
  ASSERT_EQ(port.pop(n), 1);
  ASSERT_EQ(port.pop(id, kPopDefault, -1), 1);
  ASSERT_EQ(id, "ABC");
  ASSERT_EQ(port.seek(1, 5, 100), 1);
  ASSERT_EQ(port.pop(id, kPopDefault, -1), 1);
  ASSERT_EQ(id, "DEF");
  EXPECT_EQ(port.check_template("rvivrvrvrv"), 1);
  double time = 0;
  EXPECT_EQ(port.pop(time), 1);
  EXPECT_EQ(time, 7.5);
}

TEST(BusPort, NamedMessagesComeFromTheSettingsStore) {
  TempDir dir;
  ScopedEnv store("ZUP_SETTINGS", dir.write("settings", "[messages]\nsetpoint = 77\nhexed = 0x41\nbad = 12x\nzero = 0\n"));
  reloadSettings();
  EXPECT_EQ(zelqFindNameOpcode("setpoint"), 77);
  EXPECT_EQ(zelqFindNameOpcode("hexed"), 0x41);
  EXPECT_EQ(zelqFindNameOpcode("bad"), 0);
  EXPECT_EQ(zelqFindNameOpcode("zero"), 0);
  EXPECT_EQ(zelqFindNameOpcode("unknown"), 0);
  EXPECT_EQ(zelqFindNameOpcode(""), 0);
}

// With no broker listening the port stays unconnected, quickly, and every operation is harmless.
TEST(BusPort, NoBrokerLeavesThePortUnconnected) {
  resetBus();
  int port = testing::freeLoopbackPort();
  auto start = std::chrono::steady_clock::now();
  zelqMsgPort app({"zup", "-host", "127.0.0.1:" + std::to_string(port), "x.zup"}, kClassZup, 1, 0, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_FALSE(zelqConnected());
  EXPECT_EQ(app.log_on(kClassSimulator), 0);
  EXPECT_EQ(app.is_user(kClassSimulator), 0);
  app.push(1);
  EXPECT_EQ(app.write(kClassSimulator, 48, "ABC"), 0);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(zelqRequestBlock(app, kClassSimulator, 32, "   ", 120, nullptr), nullptr);  // no wait for the limit
  EXPECT_EQ(zelqRequest(app, kClassSimulator, 32, "   ", nullptr, nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  zelqScheduler(0x50000);
}

// A listener that completes the TCP handshake but never answers: the port gives up within its
// budget of about a second instead of waiting for it.
TEST(BusPort, SilentBrokerCostsAboutASecond) {
  resetBus();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto start = std::chrono::steady_clock::now();
  zelqMsgPort app({"zup", "-host", host, "x.zup"}, kClassZup, 1, 0, 1);
  auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  EXPECT_FALSE(zelqConnected());
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

// What makes work for zelqScheduler is told to the program when it comes up and done by the next
// zelqScheduler, the way a tick that runs only while there is work calls it: from a timeout, just
// after a wait that found the bus quiet. A send the socket could not take goes out then too.
TEST(BusPort, SchedulerTellsOfItsWorkAndDoesIt) {
  resetBus();
  vyxReset();
  zelqMsgPort owner;
  auto memory = std::make_unique<testing::MemoryBus>();
  testing::MemoryBus& bus = *memory;
  testing::attachMemoryBus(std::move(memory), owner);
  std::vector<int> peerGot;
  const int peer = bus.addPeer(kClassSimulator, 0, [&](int, const BusFrame& frame) { peerGot.push_back(frame.opcode); });
  static int told = 0;
  static std::vector<int> handedOut;
  told = 0;
  handedOut.clear();
  zelqRegisterSchedulerWork([] { ++told; });
  zelqRegisterNonReply([](int opcode, zelqMsgPort*) { handedOut.push_back(opcode); });
  auto tickOnce = [] {
    bool ran = false;
    vyxAddTimeout(1, [&ran] {
      zelqScheduler(0);
      ran = true;
    });
    while (!ran) vyx1Event();
  };

  bus.holdSends(true);
  zelqMsgPort out;
  out.push(1);
  out.write(peer, 700, "   ");
  bus.holdSends(false);
  EXPECT_TRUE(peerGot.empty());
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(zelqSchedulerHasWork());
  tickOnce();
  EXPECT_EQ(peerGot, std::vector<int>{700});
  EXPECT_FALSE(zelqSchedulerHasWork());

  BusFrame frame;
  frame.opcode = 701;
  bus.deliver(peer, frame);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (told == 1 && std::chrono::steady_clock::now() < limit) vyx1Event();  // the loop reads it
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(zelqSchedulerHasWork());
  EXPECT_TRUE(handedOut.empty());
  tickOnce();
  EXPECT_EQ(handedOut, std::vector<int>{701});
  EXPECT_FALSE(zelqSchedulerHasWork());

  bus.setOutage(true);
  EXPECT_TRUE(zelqPeerPresent(peer));  // any look at the link sees the outage
  EXPECT_EQ(told, 3);
  tickOnce();
  EXPECT_TRUE(zelqSchedulerHasWork());  // until the outage is over
  bus.setOutage(false);
  EXPECT_FALSE(zelqSchedulerHasWork());
  resetBus();
  vyxReset();
}

}  // namespace
}  // namespace zup
