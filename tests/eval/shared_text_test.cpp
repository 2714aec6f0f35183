// tests/eval/shared_text_test.cpp: shared texts: copies share characters, no holder sees another's change, and assignments of text values share.
#include <gtest/gtest.h>

#include "eval/shared_text.h"
#include "lang/statement.h"
#include "tests/eval/eval_fixture.h"

namespace zup {
namespace {

using test::EvalTest;

constexpr const char* kLong = "a text longer than fifteen characters";

TEST(SharedText, CopiesShareAndNoHolderSeesAnothersChange) {
  SharedText a(kLong);
  SharedText b = a;
  EXPECT_TRUE(b.sameAs(a));
  a.assign("short");  // shared: a new block, b keeps the old one
  EXPECT_EQ(b, kLong);
  EXPECT_EQ(a, "short");

  SharedText c = b;
  c.clear();
  EXPECT_EQ(b, kLong);
  EXPECT_TRUE(c.empty());
  EXPECT_STREQ(c.c_str(), "");

  b.assign("x");  // b holds its block alone: written in place
  SharedText d = b;
  b.assign("y");  // shared again: d keeps "x"
  EXPECT_EQ(d, "x");
  EXPECT_EQ(b, "y");
  EXPECT_STREQ(b.c_str(), "y");
}

TEST(SharedText, AssignsFromItsOwnCharacters) {
  SharedText t("abcdef");
  const SharedText& same = t;
  t = same;
  EXPECT_EQ(t, "abcdef");
  t.assign(t.substr(2));
  EXPECT_EQ(t, "cdef");
  SharedText copy = t;
  t.assign(t.substr(1, 2));
  EXPECT_EQ(t, "de");
  EXPECT_EQ(copy, "cdef");
  t = std::move(t);
  t.clear();
  t.assign("again");
  EXPECT_EQ(t, "again");
}

// x = t, through the full path at the first evaluation and in place once t is bound: x shares
// t's text, and a later assignment to t leaves x as it was.
TEST_F(EvalTest, AssigningATextSharesItAndKeepsEachVariablesOwn) {
  test::CompiledExpression copy = test::compileExpression("t");
  ASSERT_TRUE(copy.tree);
  const Token& target = copy.program->first()->head;
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    test::assignScript("t", newString(kLong));
    copy.tree->moveCursorToRoot();
    assignExpression(target, *copy.tree);
    ASSERT_NE(findVariable("x"), nullptr);
    EXPECT_TRUE(findVariable("x")->value.text.sameAs(findVariable("t")->value.text));
    test::assignScript("t", newString("12 changed"));
    EXPECT_EQ(findVariable("x")->value.text, kLong);
    EXPECT_EQ(findVariable("t")->value.intValue, 12);
  }
}

}  // namespace
}  // namespace zup
