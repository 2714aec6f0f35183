// app/environment.cpp: the two passes of loadEnvironment over the stored environment entries.
#include "app/environment.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/settings.h"

namespace zup {

namespace {

constexpr int kTypePlain = 3;
constexpr int kTypeExpandable = 4;
constexpr size_t kMaxText = kEnvironmentBufferSize - 1;

bool fits(const std::string& name, const std::string& value) { return name.size() + 1 + value.size() <= kMaxText; }

// The stored value of an entry that takes part: type 3 or 4, and small enough for the buffers.
std::optional<std::string> usableValue(int root, const std::string& name, int type) {
  if (type != kTypePlain && type != kTypeExpandable) return std::nullopt;
  std::optional<std::string> value = vyxReadRegdbStrValue(root, kEnvironmentKey, name);
  if (!value || value->size() > kMaxText || !fits(name, *value)) return std::nullopt;
  return value;
}

// Calls `handle(name, value)` for every usable entry, in the store's order.
template <class Handle>
void forEachEntry(int root, Handle&& handle) {
  std::string name;
  int type = 0;
  for (int position = vyxReadRegdbKey(root, kEnvironmentKey, name, 0, type); position != 0;
       position = vyxReadRegdbKey(root, kEnvironmentKey, name, position, type)) {
    if (std::optional<std::string> value = usableValue(root, name, type)) handle(name, *value);
  }
}

void setVariable(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

// The second pass for one entry: a value whose expansion does not fit keeps its stored text.
void setExpanded(const std::string& name, std::string value) {
  if (vyxSubEnvs(value, kEnvironmentBufferSize, 0) == 0 || !fits(name, value)) return;
  setVariable(name, value);
}

}  // namespace

void loadEnvironment(int root) {
  forEachEntry(root, setVariable);
  forEachEntry(root, [](const std::string& name, const std::string& value) { setExpanded(name, value); });
}

}  // namespace zup
