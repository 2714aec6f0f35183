// tools/zupsim/plant.cpp: integration of the tank and heater over model time.
#include "tools/zupsim/plant.h"

#include <algorithm>
#include <cmath>

namespace zup {

namespace {

// Euler steps of at most this many model seconds keep the level equation stable; a long stretch
// is cut into at most kMaxSteps steps.
constexpr double kMaxStep = 0.1;
constexpr int kMaxSteps = 10000;

double numberOf(const ModelSection& model, std::string_view name) {
  auto it = model.variables.find(std::string(name));
  return it == model.variables.end() ? 0.0 : it->second.realValue;
}

void storeNumber(ModelSection& model, std::string_view name, double value) {
  auto it = model.variables.find(std::string(name));
  if (it != model.variables.end()) assignItem(it->second, value);
}

}  // namespace

void advancePlant(ModelSection& model, double seconds) {
  if (!(seconds > 0.0)) return;
  int steps = std::clamp(static_cast<int>(std::ceil(seconds / kMaxStep)), 1, kMaxSteps);
  double h = seconds / steps;
  double valve = std::clamp(numberOf(model, "VALVE"), 0.0, 1.0);
  bool heaterOn = numberOf(model, "HEATER") != 0.0;
  double level = numberOf(model, "LEVEL");
  double temp = numberOf(model, "TEMP");
  for (int k = 0; k < steps; ++k) {
    double inflow = kMaxInflow * valve;
    double outflow = kOutflowCoefficient * std::sqrt(std::max(level, 0.0));
    level = std::clamp(level + h * (inflow - outflow) / kTankArea, 0.0, kTankHeight);
    temp += h * ((heaterOn ? kHeatRate : 0.0) - kLossRate * (temp - kAmbient));
  }
  storeNumber(model, "LEVEL", level);
  storeNumber(model, "TEMP", temp);
}

}  // namespace zup
