// tools/zupsim/fmu/description.h: modelDescription.xml read into the variables zupsim serves and what binding them needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/zupsim/fmu/fmu_model.h"

namespace zup::fmu {

// Where a variable's value lives in the FMU: its value reference and, for an element of an FMI 3
// array, the element's place (0-based, row-major) among the array's `elements` values.
struct Slot {
  uint32_t valueReference = 0;
  size_t element = 0;
  size_t elements = 1;
};

struct Description {
  ModelInfo info;
  std::vector<Slot> slots;            // one for each of info.variables, in the same order
  std::string modelIdentifier;        // of the CoSimulation element: names the binary
  std::string token;                  // FMI 2 guid, FMI 3 instantiationToken
  std::vector<std::string> logCategories;
  std::vector<std::string> leftOut;   // variables not served (FMI 3 Binary, Clock): "name (line N)"
  std::set<uint32_t> sizeReferences;  // value references that <Dimension valueReference/> names
};

// Reads the description from its text; [fileName] heads the messages ("modelDescription.xml:12: ...").
std::variant<Description, Error> parseDescription(std::string_view text, const std::string& fileName);
// Reads the description from the file; a missing file is an error that says so.
std::variant<Description, Error> readDescription(const std::filesystem::path& file);

}  // namespace zup::fmu
