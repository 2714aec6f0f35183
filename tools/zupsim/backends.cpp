// tools/zupsim/backends.cpp: opening each model's FMU and settling the start time and the grid step it asks for.
#include "tools/zupsim/backends.h"

#include <algorithm>

#include "tools/zupsim/fmu_backend.h"
#include "tools/zupsim/static_backend.h"

namespace zup {

// Turns each model section into a backend in two passes. The first opens the FMUs, or takes a
// static backend where no path is given, and collects the start time and step the FMUs ask for.
// Only then are the description's start and step settled, and the second pass starts each FMU at
// that one start time.
ModelSpec fmuDescription(const std::string& path) {
  ModelSpec description;
  ModelSection model;
  model.id = std::string(kBlankModelId);
  model.fmu.path = path;
  description.models.push_back(std::move(model));
  return description;
}

BackendSet openBackends(ModelSpec& description, const fmu::LogSink& log) {
  BackendSet set;
  // These borrowed pointers stay valid while set.backends grows, since only the owning unique_ptrs
  // move.
  std::vector<FmuBackend*> fmus;
  std::optional<double> firstStart;
  std::optional<double> smallestStep;
  for (const ModelSection& model : description.models) {
    if (model.fmu.path.empty()) {
      set.backends.push_back(staticBackendOf(description, model));
      continue;
    }
    auto opened = FmuBackend::open(model.fmu, log);
    if (std::string* error = std::get_if<std::string>(&opened)) return {{}, *error};
    FmuBackend* fmu = std::get<std::unique_ptr<FmuBackend>>(opened).get();
    const fmu::ModelInfo& info = fmu->info();
    if (!firstStart && info.startTime) firstStart = info.startTime;
    // Steps of 0.1 and 0.02 give 0.02; a missing, zero or negative step is ignored.
    if (info.stepSize && *info.stepSize > 0.0) smallestStep = std::min(smallestStep.value_or(*info.stepSize), *info.stepSize);
    fmus.push_back(fmu);
    set.backends.push_back(std::move(std::get<std::unique_ptr<FmuBackend>>(opened)));
  }
  // Without an FMU the description's start and step stay as they came.
  if (fmus.empty()) return set;
  if (!description.startGiven && firstStart) description.start = *firstStart;
  if (!description.step) description.step = smallestStep.value_or(kDefaultStep);
  for (FmuBackend* fmu : fmus) {
    if (std::optional<std::string> error = fmu->start(description.start)) return {{}, *error};
  }
  return set;
}

}  // namespace zup
