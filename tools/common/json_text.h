// tools/common/json_text.h: JSON text for output that carries a script's bytes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zup {

// Compact JSON; bytes that are not UTF-8 (a script may send any) become U+FFFD instead of failing.
std::string dumpJson(const nlohmann::json& value);

}  // namespace zup
