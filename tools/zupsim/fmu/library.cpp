// tools/zupsim/fmu/library.cpp: dlopen and dlsym for an FMU's binary.
#include "tools/zupsim/fmu/library.h"

#include <dlfcn.h>

#include <filesystem>

namespace zup::fmu {

// Turns a binary's path into an owned dlopen handle: a path that is no regular file is reported as
// a missing platform, and a Library is built only after dlopen succeeds, so its destructor always
// has a handle to close.
std::variant<std::unique_ptr<Library>, Error> Library::open(const std::string& file, const std::string& shownAs) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return Error{"no binary for this platform: the FMU has no " + shownAs};
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Error{shownAs + " cannot be loaded: " + ::dlerror()};
  return std::make_unique<Library>(Opened{}, handle, shownAs);
}

Library::~Library() { ::dlclose(handle_); }

void* Library::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace zup::fmu
