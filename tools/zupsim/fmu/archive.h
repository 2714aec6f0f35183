// tools/zupsim/fmu/archive.h: an FMU's zip archive unpacked, safely, into a private temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "tools/zupsim/fmu/fmu_model.h"

namespace zup::fmu {

// Bounds on what one archive may unpack to: beyond them it is refused as absurd.
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{2} << 30;  // 2 GiB
inline constexpr uint64_t kMaxEntries = 100000;

// A folder made by mkdtemp (mode 0700) and removed with everything in it by the destructor.
class TempFolder {
  struct Made {};  // only make() constructs

 public:
  static std::variant<std::unique_ptr<TempFolder>, Error> make();
  TempFolder(Made, std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Unpacks the zip archive at [archive] into a new TempFolder. Every entry is checked before
// anything is written: an entry that would land outside the folder (a ".." element, an absolute
// path, either with "/" or "\" as separator), a symbolic link, or an archive past the bounds above
// refuses the whole archive. When unpacking fails, the folder is already gone.
std::variant<std::unique_ptr<TempFolder>, Error> unpackArchive(const std::string& archive);

}  // namespace zup::fmu
