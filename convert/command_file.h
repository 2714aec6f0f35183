// convert/command_file.h: translates a legacy ".zuf" command file of timed set-points into a ZUP script.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace zup {

// Longest word a command file may hold; a longer word is a read error.
inline constexpr size_t kMaxCommandWord = 255;

// How a translation ended.
enum class ConvertStatus {
  Converted,  // every record was translated
  ReadError,  // a record did not start with a time word, the input ended inside one, or a word was too
              // long or a quoted word held a line end
};

// Translates the words of `input` (the whole command file, line ends already LF or CRLF) into ZUP
// text on `output`. On a read error `output` keeps what was written before it.
ConvertStatus convertCommands(std::string_view input, std::ostream& output);

// The script written for the command file `name`: its last three characters replaced by "zup".
std::string convertedName(std::string_view name);

// Converts the command file `name` into convertedName(name), replacing that file. Gives true on
// success; on failure it has written "Cannot open <name>" or "Error reading <name>" to `errors`.
bool convertCommandFile(const std::string& name, std::ostream& errors);
bool convertCommandFile(const std::string& name);  // messages to standard error

}  // namespace zup
