// eval/model_name.h: model variable names: the model id prefix and "<name>" substitutions.
#pragma once

#include <string>
#include <string_view>

namespace zup {

// The longest name the link sends; expandName stops substituting once its result is longer.
inline constexpr size_t kMaxModelNameLength = 255;

// A name has a model id prefix when it has at least 5 characters and the fourth is '|':
// "ABC|level" is the variable "level" of the model "ABC".
bool hasModelIdPrefix(std::string_view name);

// The three-character model id of `name`: its prefix, else the default model id. The view points
// into `name` or into the evaluation state; use it at once.
std::string_view modelIdOf(std::string_view name);

// `name` without its prefix (a view into `name`).
std::string_view stripModelId(std::string_view name);

// Sets the default model id from the -mid argument: its first three characters; a shorter
// argument leaves zero characters in the remaining places. Three blanks until set.
void setDefaultModelId(std::string_view mid);
std::string_view defaultModelId();

// True when `name` holds a "<" and so may need expandName.
inline bool hasSubstitution(std::string_view name) {
  return name.find('<') != std::string_view::npos;
}

// Replaces each "<text>" in `name`, first to last, with the current value of the script variable
// `text` as an expression leaf reads it ("time" and "status" included; a missing variable gives
// 0): a string as its text, an integer with %d, a real with %g. A substituted value holding
// another "<...>" pair is expanded in turn. A "<" without a ">" after it stays as written.
// Expansion stops early, leaving the rest as written, once the result is longer than
// kMaxModelNameLength (the link refuses such a name whole rather than send a cut one) or after
// kMaxSubstitutions replacements (a value that names itself cannot loop for ever).
inline constexpr int kMaxSubstitutions = 256;
std::string expandName(std::string_view name);

}  // namespace zup
