// tools/common/terminal_text.cpp: escaping control characters and broken UTF-8 for display.
#include "tools/common/terminal_text.h"

#include <cstdio>

#include "tools/common/utf8.h"

namespace zup {
namespace {

void appendHex(std::string& out, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
  out += buffer;
}


}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t' || (byte >= 0x20 && byte < 0x7f)) {
      out += static_cast<char>(byte);
    } else if (byte < 0x80) {
      appendHex(out, byte);  // C0 controls and DEL
    } else if (size_t length = utf8SequenceLength(text.substr(i)); length == 0) {
      appendHex(out, byte);
    } else if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      appendHex(out, byte);  // a C1 control: 0x9b alone starts an escape sequence on some terminals
      appendHex(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
      continue;
    } else {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace zup
