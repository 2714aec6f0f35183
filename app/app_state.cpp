// app/app_state.cpp: owns the application shell's process-wide record.
#include "app/app_state.h"

namespace zup {
namespace {

AppState& stateRecord() {
  static AppState state;
  return state;
}

}  // namespace

AppState& appState() { return stateRecord(); }

void resetAppState() { stateRecord() = AppState{}; }

}  // namespace zup
