// tests/app/run_start_test.cpp: how the script text is cut into the 506 pieces sent to the operator interface.
#include "app/run_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zup {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> pieces;
};

const std::string k999(999, 'a');

const Case kCases[] = {
    {"empty text", "", {}},
    {"lines without their ends", "x = 1\ny = 2\n", {"x = 1", "y = 2"}},
    {"last line without a line end", "x = 1\ny = 2", {"x = 1", "y = 2"}},
    {"empty lines keep their numbers", "\n\nx\n", {"", "", "x"}},
    {"CR LF is one line end", "x\r\ny\r\n", {"x", "y"}},
    {"a long line in pieces of 999", std::string(2100, 'a') + "\nb\n",
     {k999, k999, std::string(102, 'a'), "b"}},
    {"999 characters and the line end read twice", k999 + "\nb\n", {k999, "", "b"}},
};

TEST(RunStart, CutsTheSourceIntoLinePieces) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sourcePieces(c.text), c.pieces);
  }
}

}  // namespace
}  // namespace zup
