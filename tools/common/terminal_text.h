// tools/common/terminal_text.h: received text made harmless for a terminal before it is shown.
#pragma once

#include <string>
#include <string_view>

namespace zup {

// `text` with every byte a terminal could act on written out as an escape, so that a peer cannot
// move the cursor, clear the screen, set the title or start a fake line: line end and carriage
// return as \n and \r, other control characters (C0, DEL, the C1 range U+0080..U+009F) and bytes
// that are not UTF-8 as \xNN. Tabs and well-formed printable UTF-8 stay as they are.
std::string terminalSafe(std::string_view text);

}  // namespace zup
