// tests/fmu/room/fmu_fixture.h: FMU archives made at run time from the room tanks (or from anything else), in a private TMPDIR.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "tools/zupsim/fmu/fmu_model.h"

namespace zup::fmu::testing {

struct Entry {
  std::string name;
  std::string content;
  bool symlink = false;  // a Unix symbolic link whose target is the content
};

// Writes a zip archive at [path] holding [entries], names as given (".." and "/" included).
void writeZip(const std::filesystem::path& path, const std::vector<Entry>& entries);
std::string readText(const std::filesystem::path& path);
// [text] with its one occurrence of [from] replaced by [to]; fails the test when [from] is absent.
std::string replaced(std::string text, std::string_view from, std::string_view to);

// room2.xml or room3.xml, the descriptions of the tanks.
std::string roomDescription(int major);
// The archive of a room tank: [description] and the tank's binary where FMI [major] wants it.
std::vector<Entry> roomEntries(int major, const std::string& description);

// A folder of its own, which is also TMPDIR while the object lives: unpacking leaves its temporary
// folders under tmp(), and archives are written beside it.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  std::filesystem::path root() const { return root_; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  // How many entries tmp() holds: 1 while an FMU is open, 0 once everything is cleaned up.
  size_t leftInTmp() const;
  // Writes the archive [name] and gives its path.
  std::string archive(const std::string& name, const std::vector<Entry>& entries) const;
  // Writes the room tank for FMI [major] (with [description], by default its own) and opens it.
  std::unique_ptr<Model> openRoom(int major, OpenOptions options = {}, std::string description = "") const;

 private:
  std::filesystem::path root_;
  std::unique_ptr<zup::testing::ScopedEnv> tmpdir_;
};

// The index of the variable [name] (a test failure when there is none), and its value as a real or an integer.
size_t at(const Model& model, std::string_view name);
double real(Model& model, std::string_view name);
int64_t integer(Model& model, std::string_view name);

// The error of a failed open, or "" when it opened.
std::string openError(const std::string& path, OpenOptions options = {});

}  // namespace zup::fmu::testing
