// platform/command_line.cpp: splitting a command-line text into arguments, with double quotes grouping.
#include "platform/command_line.h"

namespace zup {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Between words the quote flag is always clear: a word ends at a blank only outside a quotation.
// A quote that closes a quotation is left out of the word only when the word ends right after it;
// the quote that opens a word is never part of it; every other quote stays.
std::vector<std::string> splitCommandLine(std::string_view text) {
  std::vector<std::string> args{"zup"};
  size_t pos = 0;
  const size_t size = text.size();
  for (;;) {
    while (pos < size && isBlank(text[pos])) ++pos;
    if (pos == size) break;
    bool quoted = false;
    if (text[pos] == '"') {
      quoted = true;
      ++pos;
    }
    const size_t start = pos;
    bool justClosed = false;  // the character just passed was a closing quote
    while (pos < size) {
      const char c = text[pos];
      if (c == '"') {
        quoted = !quoted;
        justClosed = !quoted;
        ++pos;
        continue;
      }
      if (!quoted && isBlank(c)) break;
      justClosed = false;
      ++pos;
    }
    if (quoted) break;  // the text ended inside a quotation: that word is dropped
    const size_t end = justClosed ? pos - 1 : pos;
    args.emplace_back(text.substr(start, end - start));
  }
  return args;
}

}  // namespace zup
