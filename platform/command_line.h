// platform/command_line.h: splitting a command-line text into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zup {

// Splits `text` into words: blanks and tabs separate, double quotes group. Argument 0 is always
// "zup"; the words follow. A word whose quotation is still open at the end of the text is dropped.
std::vector<std::string> splitCommandLine(std::string_view text);

}  // namespace zup
