// tests/fmu/room/fmu_fixture.cpp: zip archives written with libzip, the room tanks' entries, a private TMPDIR.
#include "fmu/room/fmu_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <sstream>

namespace zup::fmu::testing {

// Builds the archives and folders the FMU tests run on. Scratch makes a unique folder and points
// TMPDIR at a subfolder; openRoom then gathers the entries of a tank, writes them with writeZip
// and hands the path to Model::open. Entry contents are whole files held in memory as strings. The
// lookups at, real and integer go through Model::find by name, and report an unknown name as a
// test failure.
void writeZip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr) << path;
  for (const Entry& entry : entries) {
    // The last argument 0 leaves the bytes owned by the entry: libzip neither copies nor frees
    // them and reads them at zip_close, so entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(zip);
    // On Unix the upper 16 bits of the external attributes hold the file mode, hence the shift.
    if (entry.symlink)
      zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  // libzip writes the archive only here; until the close succeeds there is no complete file to
  // open.
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string roomDescription(int major) {
  return readText(std::filesystem::path(ZUP_ROOM_DIR) / (major == 2 ? "room2.xml" : "room3.xml"));
}

std::vector<Entry> roomEntries(int major, const std::string& description) {
  std::string binary = major == 2 ? "binaries/linux64/room2.so" : "binaries/x86_64-linux/room3.so";
  return {{"modelDescription.xml", description}, {binary, readText(major == 2 ? ZUP_ROOM2_SO : ZUP_ROOM3_SO)}};
}

Scratch::Scratch() {
  // Read before TMPDIR is overridden below, so the folder is made in the outer temporary
  // directory. mkdtemp overwrites the six X's in place, which is why the pattern is a mutable
  // string.
  std::string pattern = (std::filesystem::temp_directory_path() / "fmu-room-test-XXXXXX").string();
  root_ = ::mkdtemp(pattern.data());
  std::filesystem::create_directory(tmp());
  tmpdir_ = std::make_unique<zup::testing::ScopedEnv>("TMPDIR", tmp().string());
}

Scratch::~Scratch() {
  // The override ends before the folder it names is deleted.
  tmpdir_.reset();
  std::filesystem::remove_all(root_);
}

size_t Scratch::leftInTmp() const {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp())) ++n;
  return n;
}

std::string Scratch::archive(const std::string& name, const std::vector<Entry>& entries) const {
  std::filesystem::path path = root_ / name;
  writeZip(path, entries);
  return path.string();
}

std::unique_ptr<Model> Scratch::openRoom(int major, OpenOptions options, std::string description) const {
  if (description.empty()) description = roomDescription(major);
  std::string path = archive(major == 2 ? "room2.fmu" : "room3.fmu", roomEntries(major, description));
  auto opened = Model::open(path, std::move(options));
  if (auto* error = std::get_if<Error>(&opened)) {
    ADD_FAILURE() << error->text;
    return nullptr;
  }
  // The pointer is moved out because the variant holds a unique_ptr, which cannot be copied.
  return std::move(std::get<std::unique_ptr<Model>>(opened));
}

size_t at(const Model& model, std::string_view name) {
  std::optional<size_t> index = model.find(name);
  EXPECT_TRUE(index) << name;
  // A missing name has already failed the test; index 0 merely lets the caller carry on.
  return index.value_or(0);
}

double real(Model& model, std::string_view name) { return std::get<double>(model.value(at(model, name))); }

int64_t integer(Model& model, std::string_view name) { return std::get<int64_t>(model.value(at(model, name))); }

std::string openError(const std::string& path, OpenOptions options) {
  auto opened = Model::open(path, std::move(options));
  if (auto* error = std::get_if<Error>(&opened)) return error->text;
  return "";
}

}  // namespace zup::fmu::testing
