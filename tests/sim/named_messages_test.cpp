// tests/sim/named_messages_test.cpp: named messages and requests (send, obtain) against zupsim's simulator, checked on the wire.
#include <gtest/gtest.h>

#include "tests/sim/sim_link_fixture.h"

namespace zup::testing {
namespace {

constexpr char kReplies[] =
    "integer N 0\n"
    "reply 81 real 2.5\n"
    "reply 82 integer 7\n"
    "reply 83 text \"two words\"\n"
    "reply 84\n";

// Each item goes in its own type (an untyped value carries nothing), with the model id given; a
// request's reply gives its first item as a value, and a reply without items gives none.
TEST_F(SimLinkTest, NamedMessagesCarryTheirItemsAndRepliesGiveTheirFirstItem) {
  if (!startLink(kReplies)) return;
  Value unset = newZero();
  unset.type = ValueType::TypeUnset;
  const Value sent[] = {newInteger(1), newReal(2.5), newString("a3"), unset};
  modelLink().sendMessage(80, "XYZ", sent);
  struct Case {
    int opcode;
    std::optional<Value> reply;
  };
  const Case cases[] = {{81, newReal(2.5)}, {82, newInteger(7)}, {83, newString("two words")}, {84, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    const std::optional<Value> got = modelLink().requestMessage(c.opcode, "XYZ", std::span(sent, 1));
    ASSERT_EQ(got.has_value(), c.reply.has_value());
    if (!got) continue;
    EXPECT_EQ(got->type, c.reply->type);
    EXPECT_EQ(valueText(*got), valueText(*c.reply));
  }

  const std::vector<Message> messages = received(80);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].modelId, "XYZ");
  EXPECT_EQ(messages[0].items, (std::vector<Item>{1, 2.5, std::string("a3")}));
  const std::vector<Message> asked = received(82);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].items, (std::vector<Item>{1}));
}

}  // namespace
}  // namespace zup::testing
