// sim/status.h: the simulator's status and model time, from status messages (opcode 32).
#pragma once

#include <cstdint>

#include "platform/msg_port.h"
#include "platform/protocol.h"

namespace zup {

inline constexpr double kStatusLimit = 120;  // limit of a waiting status request

// Asks the simulator for its status. Waiting: a blocking request (limit 120, vyx1Event while it
// waits) whose reply goes to onStatusMessage; no reply changes nothing. Not waiting: sends a
// request whose reply comes later through zelqScheduler, but sends nothing while an earlier one
// is unanswered and was sent in the same second of the system clock.
void requestStatus(bool wait);

// Reads a status message, single-model ("rvivrvrvrv") or multi-model (an integer n, then n entries
// of a model id and the five items; the entry of defaultModelId is used). Drops a message that
// does not fit. On acceptance updates model time and status, sets startModelTime once, sets
// statusActivated on a change from exactly 0 to non-zero, and runs the model-time timers.
// Every message, dropped or not, clears statusRequestPending.
void onStatusMessage(zelqMsgPort* port);

// onStatusMessage in the library's reply-handler form (the data and status are not used).
void onStatusReply(zelqMsgPort* port, void* data, int status);

// 1 when statusActivated was set (and clears it), else 0.
int takeStatusActivated();

// Whether the message tick has work on the link: the status to poll (the simulator has not sent
// it on its own), an activation for the start check, or start-check replies being waited for.
bool linkNeedsTick();

// Wakes the message tick through the link's wakeTick, if there is one.
void wakeMessageTick();

double modelTime();
double startModelTime();  // -1.0 until the first accepted status message
int32_t modelStatus();    // the last status; 0 while it is not yet known
int simulatorAddress();

// Follows the shared status topic of the simulator at simulatorAddress when its presence announces
// kFeatureStatusTopic (a run announces the bit too, so that simulator sends it no status of its
// own), and stops following the one followed before. Called after each log-on to a simulator.
void followSimulatorStatus();

// Whether the simulator zup logged on to is still on the bus. When it has gone, the lost handler
// of the link state runs first (it ends the run, or logs on to a simulator that has come back),
// and the answer is whether there is one now.
bool checkSimulator();

}  // namespace zup
