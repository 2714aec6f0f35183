// tests/app/command_line_test.cpp: splitting a command-line text: blanks, quotes and open quotations.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zup {
namespace {

struct Case {
  std::string_view text;
  std::vector<std::string> words;  // the arguments after "zup"
};

const Case kCases[] = {
    {"", {}},
    {" \t  ", {}},
    {"x.zup", {"x.zup"}},
    {"  -parse\tx.zup  ", {"-parse", "x.zup"}},
    {"\"a b\"", {"a b"}},                  // a quote that opens a word and one that ends it are left out
    {"ab\"c d\"", {"ab\"c d"}},            // an inner opening quote stays, the closing one at the end goes
    {"a\"b\"c", {"a\"b\"c"}},              // quotes inside a word stay
    {"\"a b\"c", {"a b\"c"}},              // a closing quote not at the end stays
    {"\"a\" b", {"a", "b"}},
    {"\"\" x", {"", "x"}},                 // an empty quotation is an empty argument
    {"\"a\tb\"\t\"c\"", {"a\tb", "c"}},
    {"x.zup \"ab", {"x.zup"}},             // a word whose quotation is still open is dropped
    {"a\"b c", {}},
    {"-log run.log -nomm \"my script.zup\"", {"-log", "run.log", "-nomm", "my script.zup"}},
};

TEST(SplitCommandLine, SplitsAtBlanksOutsideQuotes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> expected{"zup"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(splitCommandLine(c.text), expected);
  }
}

}  // namespace
}  // namespace zup
