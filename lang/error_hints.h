// lang/error_hints.h: hints for compile errors that a common slip explains (a trailing comment, ! as not, = in a condition).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zup {

// The hint for the first compile error of [source], reported at [line], when one of the common
// slips on that line is what causes it: the hint is given only when undoing the slip lets the
// compilation get past that line. None otherwise.
std::optional<std::string> compileErrorHint(std::string_view source, int32_t line);

}  // namespace zup
