// tools/zupsim/fmu/fmu_model.cpp: Model::open(): unpack, describe, name, load, bind.
#include "tools/zupsim/fmu/fmu_model.h"

#include "tools/zupsim/fmu/bound_model.h"

namespace zup::fmu {
namespace {

// The platform folders of FMI 2 and FMI 3 for the machine zupsim was built for.
#if defined(__x86_64__)
constexpr const char* kFmi2Platform = "linux64";
constexpr const char* kFmi3Platform = "x86_64-linux";
#elif defined(__aarch64__)
constexpr const char* kFmi2Platform = "linux64";  // FMI 2 names no other 64-bit Linux
constexpr const char* kFmi3Platform = "aarch64-linux";
#else
constexpr const char* kFmi2Platform = "linux32";
constexpr const char* kFmi3Platform = "x86-linux";
#endif

// The binary this platform loads, relative to the unpacked folder.
std::string binaryPath(int fmiMajor, const std::string& modelIdentifier) {
  // For FMI 3 on x86-64, the identifier "tank" gives "binaries/x86_64-linux/tank.so".
  return std::string("binaries/") + (fmiMajor == 2 ? kFmi2Platform : kFmi3Platform) + "/" + modelIdentifier + ".so";
}

void reportLeftOut(const Description& description, const LogSink& log) {
  // Calling an empty std::function would throw, so a missing sink ends it here.
  if (description.leftOut.empty() || !log) return;
  std::string names;
  for (const std::string& name : description.leftOut) names += (names.empty() ? "" : ", ") + name;
  log("zupsim: modelDescription.xml: not served (Binary and Clock variables are not supported yet): " + names);
}

}  // namespace

// Each stage needs the one before it, and the first failure ends the open. Everything gained so
// far is owned by unpacked or a local, so an early return releases it.
std::variant<std::unique_ptr<Model>, Error> Model::open(const std::string& path, OpenOptions options) {
  auto unpackedFolder = unpackArchive(path);
  if (auto* error = std::get_if<Error>(&unpackedFolder)) return *error;
  Unpacked unpacked;
  unpacked.folder = std::move(std::get<std::unique_ptr<TempFolder>>(unpackedFolder));
  auto described = readDescription(unpacked.folder->path() / "modelDescription.xml");
  // From here on errors get the archive's path in front; the unpacking error above is returned as
  // it came.
  if (auto* error = std::get_if<Error>(&described)) return Error{path + ": " + error->text};
  unpacked.description = std::move(std::get<Description>(described));
  Description& description = unpacked.description;
  // Changes the names in place, so it comes before the description is handed to the binding.
  if (auto error = assignBusNames(description.info.variables, options.renames)) return Error{path + ": " + error->text};
  std::string binary = binaryPath(description.info.fmiMajor, description.modelIdentifier);
  // The full path is what gets loaded; the relative one is for messages, as the temporary folder
  // would mean nothing to a reader.
  auto loaded = Library::open((unpacked.folder->path() / binary).string(), binary);
  if (auto* error = std::get_if<Error>(&loaded)) return Error{path + ": " + error->text};
  unpacked.library = std::move(std::get<std::unique_ptr<Library>>(loaded));
  // Has to come before the next line, which moves options and its log sink away.
  reportLeftOut(description, options.log);
  unpacked.options = std::move(options);
  // The version is read through a reference into unpacked; the condition is evaluated before
  // either branch moves unpacked, and the reference must not be used afterwards.
  auto bound = description.info.fmiMajor == 2 ? bindFmi2(std::move(unpacked)) : bindFmi3(std::move(unpacked));
  if (auto* error = std::get_if<Error>(&bound)) return Error{path + ": " + error->text};
  return bound;
}

}  // namespace zup::fmu
