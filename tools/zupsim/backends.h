// tools/zupsim/backends.h: the backend of every model: its own variables, or the FMU that computes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/zupsim/fmu/fmu_model.h"
#include "tools/zupsim/model_backend.h"

namespace zup {

// The communication step when neither -step, a "step" line nor an FMU gives one.
inline constexpr double kDefaultStep = 0.01;

struct BackendSet {
  std::vector<std::unique_ptr<ModelBackend>> backends;  // one per section, in order
  std::string error;                                    // the first failure; backends are empty then
};

// Opens the FMU of each section that names one and starts it. Settles the description's start
// (a "start" line, else the first FMU's default experiment, else 0) and, with an FMU, its grid
// step (-step or "step", else the smallest step of the FMUs' default experiments, else
// kDefaultStep).
BackendSet openBackends(ModelSpec& description, const fmu::LogSink& log);

// The description of one FMU served alone (zupsim FILE.fmu), as the model of three blanks.
ModelSpec fmuDescription(const std::string& path);

}  // namespace zup
