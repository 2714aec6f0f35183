// platform/console.h: the console: a text sink with a title, opened by the script's console command.
#pragma once

#include <string_view>

namespace zup {

// Opens the console with `title` (the banner), written as its first line. Writes go to the file
// named by ZUP_CONSOLE (appended to) when set, else the terminal when there is one, else standard
// error. A console that is already open stays as it is.
void vyxCreateConsole(std::string_view title);
bool vyxConsoleIsOpen();

// Appends `text` to the console; nothing when no console is open. False when the write failed:
// the first failure is reported on standard error with the console's file name.
bool vyxConsoleWrite(std::string_view text);

// True once a write to the console has failed (its title line included).
bool vyxConsoleFailed();

// Closes the console (tests).
void resetConsole();

}  // namespace zup
