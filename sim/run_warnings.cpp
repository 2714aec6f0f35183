// sim/run_warnings.cpp: the once-per-variable warnings for reads and writes of model variables without a type.
#include "sim/run_warnings.h"

#include <cstdio>

#include "eval/model_name.h"
#include "eval/variable_table.h"

namespace zup {

namespace {

// The name as a script writes it: with its model id prefix when it is not the default model's.
std::string writtenName(std::string_view name, std::string_view modelId) {
  std::string written;
  if (modelId != defaultModelId()) written.append(modelId).append("|");
  written.append(name);
  return written;
}

std::string lowerCase(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (char c : text) lower += static_cast<char>(lowerAscii(c));
  return lower;
}

// Lowers the name but keeps the model id's case, so writes under "A" and "a" as model ids stay
// apart. noteModelWrite and lineOfRefusedWrite must both build their key here to meet.
std::string writeKey(std::string_view name, std::string_view modelId) {
  std::string key(modelId);
  return key.append("|").append(lowerCase(name));
}

}  // namespace

// Clears typeCheckRan too, so untyped uses count as early again until the next start check ends.
void resetRunWarnings() { runWarnings() = RunWarningState{}; }

void warnUntypedUse(std::string_view name, std::string_view modelId, UntypedUse use) {
  RunWarningState& state = runWarnings();
  const bool early = !state.typeCheckRan;
  const std::string written = writtenName(name, modelId);
  std::string key;
  // Use and phase are both in the key: a first read of Speed before the check stores "re:speed", a
  // later one "ru:speed", so one variable can be warned about once in each phase.
  key.append(use == UntypedUse::Read ? "r" : "w").append(early ? "e:" : "u:").append(lowerCase(written));
  if (!state.reported.insert(std::move(key)).second) return;
  const char* verb = use == UntypedUse::Read ? "read" : "written";
  const char* outcome = use == UntypedUse::Read ? "0 used" : "no value sent";
  if (early) {
    std::fprintf(stderr, "zup: line %d: {%s} %s before the simulator was ready; %s\n", state.line,
                 written.c_str(), verb, outcome);
  } else {
    std::fprintf(stderr, "zup: line %d: {%s} %s, but the simulator does not know it; %s\n", state.line,
                 written.c_str(), verb, outcome);
  }
  std::fflush(stderr);
}

void noteModelWrite(std::string_view name, std::string_view modelId, std::string value) {
  std::vector<SentWrite>& writes = runWarnings().writes[writeKey(name, modelId)];
  // The oldest write goes first, so the fifth write of a variable pushes out its first and the
  // list stays oldest to newest.
  if (writes.size() == kKeptWrites) writes.erase(writes.begin());
  writes.push_back({runWarnings().line, std::move(value)});
}

namespace {

// Expects the same name and model id that noteModelWrite was given. With no write kept for them,
// the line running now is the answer.
int32_t lineOfRefusedWrite(std::string_view name, std::string_view modelId, const std::optional<std::string>& value) {
  const RunWarningState& state = runWarnings();
  auto it = state.writes.find(writeKey(name, modelId));
  if (it == state.writes.end() || it->second.empty()) return state.line;
  if (value) {
    for (auto write = it->second.rbegin(); write != it->second.rend(); ++write) {
      if (write->value == *value) return write->line;
    }
  }
  return it->second.back().line;
}

}  // namespace

void warnRefusedSet(std::string_view name, std::string_view modelId, std::string_view reason,
                    const std::optional<std::string>& value) {
  RunWarningState& state = runWarnings();
  const std::string written = writtenName(name, modelId);
  std::string key = "s:" + lowerCase(written);
  // The reason keeps its case, and a second, different reason for the same variable is reported as
  // well.
  key.append(":").append(reason);
  if (!state.reported.insert(std::move(key)).second) return;
  std::fprintf(stderr, "zup: line %d: {%s} written, but the simulator refused the value: %.*s\n",
               lineOfRefusedWrite(name, modelId, value), written.c_str(), static_cast<int>(reason.size()),
               reason.data());
  std::fflush(stderr);
}

}  // namespace zup
