// tools/common/utf8.h: well-formed UTF-8, as the journal and the terminal view tell it apart from other bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace zup {

// The length of the UTF-8 sequence at the start of `text`, 0 when none starts there: no overlong
// forms, no surrogates, nothing above U+10FFFF.
size_t utf8SequenceLength(std::string_view text);

// Whether all of `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);

}  // namespace zup
