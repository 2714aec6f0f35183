// tools/zupsim/plant.h: the built-in plant: a tank with an inflow valve and a level, and a heater with a temperature.
#pragma once

#include <string_view>

#include "tools/zupsim/model_file.h"

namespace zup {

// The plant's variables, added to the model that holds the "plant" line unless the file declares
// them first (which sets their initial values).
struct PlantVariableSpec {
  std::string_view name;
  VarType type;
  double initial;
};
inline constexpr PlantVariableSpec kPlantVariables[] = {
    {"VALVE", VarType::Real, 0.0},     // inflow valve opening: 0 shut .. 1 open (set by scripts)
    {"LEVEL", VarType::Real, 1.0},     // tank level in metres, 0 .. kTankHeight
    {"HEATER", VarType::Integer, 0},   // heater switch: 0 off, anything else on (set by scripts)
    {"TEMP", VarType::Real, 20.0},     // water temperature in degrees Celsius
};

inline constexpr double kTankArea = 2.0;           // m^2
inline constexpr double kTankHeight = 5.0;         // m; the tank overflows above it
inline constexpr double kMaxInflow = 0.5;          // m^3/s with the valve fully open
inline constexpr double kOutflowCoefficient = 0.2; // outflow = coefficient * sqrt(level), m^3/s
inline constexpr double kHeatRate = 0.5;           // degrees per second with the heater on
inline constexpr double kLossRate = 0.01;          // per second, towards kAmbient
inline constexpr double kAmbient = 20.0;           // degrees Celsius

// Integrates the plant of `model` over `seconds` of model time (nothing for 0 or less), reading
// VALVE and HEATER and writing LEVEL and TEMP.
void advancePlant(ModelSection& model, double seconds);

}  // namespace zup
