// platform/settings.cpp: the settings store read from its text file, and ${NAME} environment references.
#include "platform/settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace zup {
namespace {

struct SettingEntry {
  std::string name;
  int type = kSettingPlain;
  std::string value;
};

// The store as last read from its file: each key with its entries in file order.
struct SettingsState {
  bool loaded = false;                                         // read lazily on first use
  std::map<std::string, std::vector<SettingEntry>, std::less<>> keys;
};

SettingsState& settings() {
  static SettingsState state;
  return state;
}

std::string_view trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// name, or name:TYPE with a whole decimal type code.
std::optional<SettingEntry> parseEntryHead(std::string_view head) {
  SettingEntry entry;
  size_t colon = head.find(':');
  entry.name = std::string(trim(head.substr(0, colon)));
  if (entry.name.empty()) return std::nullopt;
  if (colon == std::string_view::npos) return entry;
  std::string_view code = trim(head.substr(colon + 1));
  auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), entry.type);
  if (code.empty() || error != std::errc() || end != code.data() + code.size()) return std::nullopt;
  return entry;
}

// A value in double quotes keeps its blanks; the quotes are not part of it.
std::string parseValue(std::string_view text) {
  text = trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// A later entry of the same name replaces the earlier one in its place.
void addEntry(std::vector<SettingEntry>& entries, SettingEntry entry) {
  for (SettingEntry& existing : entries) {
    if (existing.name == entry.name) {
      existing = std::move(entry);
      return;
    }
  }
  entries.push_back(std::move(entry));
}

// line -> blank | "#" comment | "[" key "]" | name [":" type] "=" value. Other lines are passed over.
void parseLine(std::string_view line, std::vector<SettingEntry>*& section) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return;
  if (line.front() == '[') {
    section = nullptr;
    if (line.back() != ']') return;
    std::string key(trim(line.substr(1, line.size() - 2)));
    if (!key.empty()) section = &settings().keys[key];
    return;
  }
  size_t equals = line.find('=');
  if (section == nullptr || equals == std::string_view::npos) return;
  std::optional<SettingEntry> entry = parseEntryHead(line.substr(0, equals));
  if (!entry) return;
  entry->value = parseValue(line.substr(equals + 1));
  addEntry(*section, std::move(*entry));
}

void loadSettings() {
  SettingsState& s = settings();
  s = SettingsState{};
  s.loaded = true;
  std::string path = settingsPath();
  if (path.empty()) return;
  std::ifstream file(path);
  std::vector<SettingEntry>* section = nullptr;
  for (std::string line; std::getline(file, line);) parseLine(line, section);
}

const std::vector<SettingEntry>* entriesOf(std::string_view key) {
  SettingsState& s = settings();
  if (!s.loaded) loadSettings();
  auto found = s.keys.find(key);
  return found == s.keys.end() ? nullptr : &found->second;
}

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Gives the end of the reference ${NAME} that starts at `start`, or npos when there is none there.
// NAME is one or more letters, digits and underscores.
size_t referenceEnd(std::string_view text, size_t start) {
  if (text.compare(start, 2, "${") != 0) return std::string_view::npos;
  size_t end = start + 2;
  while (end < text.size() && isNameCharacter(text[end])) ++end;
  if (end == start + 2 || end == text.size() || text[end] != '}') return std::string_view::npos;
  return end + 1;
}

}  // namespace

std::string settingsPath() {
  std::string explicitPath = envOrEmpty("ZUP_SETTINGS");
  if (!explicitPath.empty()) return explicitPath;
  std::string configHome = envOrEmpty("XDG_CONFIG_HOME");
  if (!configHome.empty()) return configHome + "/zup/settings";
  std::string home = envOrEmpty("HOME");
  if (!home.empty()) return home + "/.config/zup/settings";
  return {};
}

void reloadSettings() { loadSettings(); }

int vyxReadRegdbKey(int, std::string_view key, std::string& name, int position, int& type, int*) {
  const std::vector<SettingEntry>* entries = entriesOf(key);
  if (entries == nullptr || position < 0 || static_cast<size_t>(position) >= entries->size()) return 0;
  const SettingEntry& entry = (*entries)[static_cast<size_t>(position)];
  name = entry.name;
  type = entry.type;
  return position + 1;
}

std::optional<std::string> vyxReadRegdbStrValue(int, std::string_view key, std::string_view name) {
  const std::vector<SettingEntry>* entries = entriesOf(key);
  if (entries == nullptr) return std::nullopt;
  for (const SettingEntry& entry : *entries) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// Values are inserted as they are: a reference inside a value is not expanded again.
int vyxSubEnvs(std::string& buffer, size_t size, int) {
  std::string result;
  size_t position = 0;
  while (position < buffer.size()) {
    size_t end = buffer[position] == '$' ? referenceEnd(buffer, position) : std::string::npos;
    if (end == std::string::npos) {
      result += buffer[position++];
      continue;
    }
    std::string name = buffer.substr(position + 2, end - position - 3);
    result += envOrEmpty(name.c_str());
    position = end;
  }
  if (size == 0 || result.size() > size - 1) return 0;
  buffer = std::move(result);
  return 1;
}

}  // namespace zup
