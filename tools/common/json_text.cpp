// tools/common/json_text.cpp: compact JSON that never refuses a text.
#include "tools/common/json_text.h"

namespace zup {

std::string dumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zup
