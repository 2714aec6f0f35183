// sim/link_state.cpp: the one record of the simulator link and its reset.
#include "sim/link_state.h"

#include <ctime>

#include "sim/set_batch.h"

namespace zup {

int64_t systemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

void resetSimLink() {
  simLink() = SimLinkState{};
  resetHeldSets();
}

}  // namespace zup
