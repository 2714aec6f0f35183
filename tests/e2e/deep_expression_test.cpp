// tests/e2e/deep_expression_test.cpp: expressions nested a million deep compile and run with the right value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/run_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

// A million under the sanitizers costs gigabytes of shadow memory; a fifth of it is still far
// deeper than the machine stack would take through recursion there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDepth = 200000;
#else
constexpr int kDepth = 1000000;
#endif

std::string repeat(const std::string& text, int count) {
  std::string result;
  result.reserve(text.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// kDepth terms in a row, joined by `joint`.
std::string terms(const std::string& term, const std::string& joint) {
  return term + repeat(joint + term, kDepth - 1);
}

class DeepExpression : public RunFixture {
 protected:
  DeepExpression() { runLimit_ = 120s; }

  // Runs `assignment` alone and gives the value zupsim received for the variable it sets.
  Item valueSet(const std::string& assignment) {
    const RunResult run = runZup({.options = {"-nomm"}, .script = "deep.zup", .text = assignment + "\n"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 400);
    EXPECT_EQ(run.err, "");
    waitForSim(48, 1);
    const std::vector<JournalRecord> sets = recordsOf(simRun(), 48);
    if (sets.size() != 1 || sets[0].message.items.size() != 2) {
      ADD_FAILURE() << "expected one set with a value";
      return Item{0};
    }
    return sets[0].message.items[1];
  }
};

// Nested brackets around a model variable (prefetched through every level), a long sum, signs
// nested inside brackets and a sum nested to the right, which keeps every partial value alive.
TEST_F(DeepExpression, RunsMillionDeepExpressions) {
  ASSERT_TRUE(startSim("integer N 3\nreal R 0\ninteger S 0\ninteger M 0\n"));
  EXPECT_EQ(valueSet("{R} = " + repeat("(", kDepth) + "{N} + 1.5" + repeat(")", kDepth)), Item{4.5});
  EXPECT_EQ(valueSet("{S} = " + terms("1", " + ")), Item{kDepth});
  // An even count of signs: -(-( ... ({N} - 10) ... )) is {N} - 10.
  EXPECT_EQ(valueSet("{M} = " + repeat("-(", kDepth) + "{N} - 10" + repeat(")", kDepth)), Item{-7});
  EXPECT_EQ(valueSet("{S} = " + repeat("1 + (", kDepth - 1) + "1" + repeat(")", kDepth - 1)), Item{kDepth});
}

}  // namespace
}  // namespace zup::testing
