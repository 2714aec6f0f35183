// tests/tools/terminal_text_test.cpp: what a terminal is shown of hostile and ordinary received text.
#include "tools/common/terminal_text.h"

#include <gtest/gtest.h>

namespace zup {
namespace {

// Printable characters in valid UTF-8 and tabs pass unchanged. Newline and carriage return become
// \\n and \\r, and each byte of anything else becomes \\x and two hex digits, also when a sequence
// is cut short.
TEST(TerminalSafe, EscapesWhatATerminalWouldActOn) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // The NUL case gives its length because a plain literal would end at the zero byte. "\\x9b" and
  // "2J" are separate literals because the 2 would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"plain text and tabs stay", "level\t2.5 {T1}", "level\t2.5 {T1}"},
      {"UTF-8 stays", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5"},
      {"title change", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"fake line", "ok\n     1.000  script done\r", "ok\\n     1.000  script done\\r"},
      {"NUL, backspace and DEL", std::string("a\0b\bc\x7f", 6), "a\\x00b\\x08c\\x7f"},
      {"C1 control sequence introducer", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"first printable after C1", "\xc2\xa0", "\xc2\xa0"},
      {"lone 8-bit CSI", "\x9b" "2J", "\\x9b2J"},
      {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"truncated sequence at the end", "x\xe2\x82", "x\\xe2\\x82"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminalSafe(c.text), c.shown);
  }
}

}  // namespace
}  // namespace zup
