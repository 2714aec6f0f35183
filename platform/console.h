// platform/console.h: the console: a text sink with a title, opened by the script's console command.
#pragma once

#include <string_view>

namespace zup {

// Opens the console with `title` (the banner). Writes go to ZUP_CONSOLE when set, else the
// terminal when there is one, else standard error.
void vyxCreateConsole(std::string_view title);
bool vyxConsoleIsOpen();
void vyxConsoleWrite(std::string_view text);

}  // namespace zup
