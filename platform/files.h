// platform/files.h: reading a whole file without exceptions, whatever the name turns out to be.
#pragma once

#include <optional>
#include <string>

namespace zup {

// The whole of the file `name`, or nothing when it cannot be opened or read: a directory, a file
// without read permission, or one whose read fails part-way (a device that gives an I/O error).
std::optional<std::string> readWholeFile(const std::string& name);

}  // namespace zup
