// tools/zupsim/fmu/library.h: an FMU's shared library, opened with dlopen and closed with dlclose.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "tools/zupsim/fmu/fmu_model.h"

namespace zup::fmu {

class Library {
  struct Opened {};  // only open() constructs

 public:
  // Opens [file] (RTLD_NOW | RTLD_LOCAL); [shownAs] names it in messages ("binaries/linux64/tank.so").
  static std::variant<std::unique_ptr<Library>, Error> open(const std::string& file, const std::string& shownAs);
  Library(Opened, void* handle, std::string shownAs) : handle_(handle), shownAs_(std::move(shownAs)) {}
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Resolves [name] into [function]; false, with the missing name added to [missing], when the
  // library does not export it.
  template <class F>
  bool resolve(const char* name, F*& function, std::string& missing) {
    function = reinterpret_cast<F*>(symbol(name));
    if (!function) missing += (missing.empty() ? "" : ", ") + std::string(name);
    return function != nullptr;
  }
  const std::string& shownAs() const { return shownAs_; }

 private:
  void* symbol(const char* name) const;
  void* handle_;
  std::string shownAs_;
};

}  // namespace zup::fmu
