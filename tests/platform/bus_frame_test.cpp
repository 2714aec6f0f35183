// tests/platform/bus_frame_test.cpp: the bus frame: round trips of every item type and refusal of malformed frames.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/bus_frame.h"

namespace zup {
namespace {

BusFrame everyItemFrame() {
  BusFrame frame;
  frame.flags = kFrameReply;
  frame.opcode = -514;
  frame.requestId = 0xfedcba98;
  frame.msgTime = 12.5;
  frame.setModelId("AB");
  frame.items = {
      BusItem::integer(std::numeric_limits<int32_t>::min()),
      BusItem::real(-0.1),
      BusItem::real(std::numeric_limits<double>::infinity(), 11),
      BusItem::text(std::string("a\0b", 3)),
      BusItem::text(""),
      BusItem::textList({"p", "", "rr"}),
      BusItem::textList({}),
  };
  return frame;
}

TEST(BusFrame, RoundTripKeepsHeaderAndEveryItemType) {
  BusFrame sent = everyItemFrame();
  std::optional<BusFrame> got = decodeFrame(encodeFrame(sent));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->flags, sent.flags);
  EXPECT_EQ(got->opcode, -514);
  EXPECT_EQ(got->requestId, 0xfedcba98u);
  EXPECT_EQ(got->msgTime, 12.5);
  EXPECT_EQ(got->modelIdText(), "AB");
  EXPECT_EQ(got->items, sent.items);  // type codes 3 and 11 both kept as sent
  EXPECT_EQ(got->sequence, 0u);
}

// A sequence number rides between the header and the items under flag 0x04; 0 is not one.
TEST(BusFrame, SequenceNumberRoundTripsAndZeroIsRefused) {
  BusFrame sent = everyItemFrame();
  sent.sequence = 0x01020304;
  std::string bytes = encodeFrame(sent);
  EXPECT_EQ(static_cast<uint8_t>(bytes[3]), kFrameReply | kFrameSequenced);
  std::optional<BusFrame> got = decodeFrame(bytes);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->flags, kFrameReply);
  EXPECT_EQ(got->sequence, 0x01020304u);
  EXPECT_EQ(got->items, sent.items);
  bytes.replace(kFrameHeaderSize, 4, std::string(4, '\0'));
  EXPECT_FALSE(decodeFrame(bytes));
}

TEST(BusFrame, ModelIdIsThreeBytesZeroPadded) {
  BusFrame frame;
  frame.setModelId("ABCD");
  EXPECT_EQ(frame.modelIdText(), "ABC");
  frame.setModelId("");
  EXPECT_EQ(frame.modelIdText(), "");
  frame.setModelId("   ");
  EXPECT_EQ(frame.modelIdText(), "   ");
}

// Little-endian u32 written into `bytes` at `at`.
void putU32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

TEST(BusFrame, RefusesMalformedFrames) {
  BusFrame one;
  one.items = {BusItem::text("abc")};
  const std::string good = encodeFrame(one);  // header, then type 7 at 27, length at 28, "abc" at 32
  BusFrame list;
  list.items = {BusItem::textList({"x"})};
  const std::string goodList = encodeFrame(list);  // type 18 at 27, count at 28, length at 32
  ASSERT_TRUE(decodeFrame(good));
  ASSERT_TRUE(decodeFrame(goodList));

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  auto changed = [](std::string bytes, size_t at, char c) { bytes[at] = c; return bytes; };
  auto withU32 = [](std::string bytes, size_t at, uint32_t v) { putU32(bytes, at, v); return bytes; };
  cases.push_back({"empty", ""});
  cases.push_back({"bad magic", changed(good, 0, 'X')});
  cases.push_back({"version 0", changed(good, 2, 0)});
  cases.push_back({"version 2", changed(good, 2, 2)});
  cases.push_back({"unknown flag", changed(good, 3, 0x08)});
  cases.push_back({"unknown item type", changed(good, 27, 5)});
  cases.push_back({"text length past the end", withU32(good, 28, 4)});
  cases.push_back({"huge text length", withU32(good, 28, 0xffffffff)});
  cases.push_back({"item count too large", withU32(good, 23, 2)});
  cases.push_back({"absurd item count", withU32(good, 23, 0xffffffff)});
  cases.push_back({"absurd list count", withU32(goodList, 28, 0x40000000)});
  cases.push_back({"list entry past the end", withU32(goodList, 32, 2)});
  cases.push_back({"trailing byte", good + "!"});
  for (size_t cut = 0; cut < good.size(); ++cut) cases.push_back({"truncated", good.substr(0, cut)});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(c.bytes.size()) + " bytes)");
    EXPECT_FALSE(decodeFrame(c.bytes));
  }
}

// Random and mutated frames must never crash the decoder or make it read outside its input (run
// under AddressSanitizer); whatever it accepts must encode back to the very same bytes.
TEST(BusFrame, SurvivesRandomAndMutatedInput) {
  std::mt19937 random(20240611);
  const std::string seed = encodeFrame(everyItemFrame());
  auto check = [](const std::string& bytes) {
    // A copy of exactly the input's size, so that any read past the end is a heap overflow.
    std::vector<char> exact(bytes.begin(), bytes.end());
    std::optional<BusFrame> frame = decodeFrame(std::string_view(exact.data(), exact.size()));
    if (frame) {
      EXPECT_EQ(encodeFrame(*frame), bytes);
    }
  };
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = seed;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        case 1: bytes[at] ^= static_cast<char>(1u << (random() % 8)); break;
        case 2: bytes.erase(at, 1 + random() % 8); break;
        case 3: bytes.insert(at, 1 + random() % 4, static_cast<char>(random())); break;
      }
      if (bytes.empty()) bytes = "Z";
    }
    check(bytes);
  }
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = seed.substr(0, kFrameHeaderSize);
    bytes.resize(kFrameHeaderSize + random() % 64);
    for (size_t i = 23; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random() % 24);
    check(bytes);
  }
}

}  // namespace
}  // namespace zup
