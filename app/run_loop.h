// app/run_loop.h: the run loop: the sequential part, the message tick, the liveness check and the ways the run ends.
#pragma once

#include <cstdint>
#include <string>

#include "lang/program_list.h"
#include "platform/msg_port.h"
#include "platform/protocol.h"

namespace zup {

inline constexpr int64_t kFirstTickMs = 50;       // messageTick's first delay, armed by the run start
inline constexpr int64_t kTickMs = 10;            // messageTick's period
inline constexpr int64_t kLivenessCheckMs = 1000;  // livenessCheck's period
inline constexpr int64_t kSimulatorWatchMs = 250;  // watchSimulator's period, in every phase of the run
inline constexpr int kSchedulerMask = 0x50000;
inline constexpr int kExitPauseSeconds = 5;

// The pause before an exit that pauses: ZUP_EXIT_PAUSE seconds when that is set to a whole number;
// otherwise kExitPauseSeconds while standard input or standard output is a terminal (someone may be
// reading the message there), and none when neither is.
int exitPause(bool inputIsTerminal, bool outputIsTerminal);

// Pauses for exitPause() of this process's standard input and output.
void pauseBeforeExit();

// From now on SIGINT, SIGTERM and SIGHUP end the run in order, wherever it is (the sequential part,
// a wait, a block): the message on standard error, the log closed, both peers logged off, exit
// code 1, without the pause. Before this a signal ends the process at once.
void watchSignals();

// Runs the sequential part from `program`'s cursor node with the running flag set, then checks
// the events once, arms the liveness check and enters the main loop. Never returns: the process
// ends in one of the exits below, or with 0 should the main loop ever return.
[[noreturn]] void runTopLevel(ProgramList& program);

// Polls the simulator's status until it sends it on its own, hands the arrived messages out, and
// runs the start check when the status has become non-zero. It runs every 10 ms while it has work
// (linkNeedsTick, zelqSchedulerHasWork) and is not armed while it has none, so an idle run sleeps
// until a timer or the bus needs it. Work that comes up wakes it: at once, or 10 ms after its last
// run when that is later, so it never runs more often than every 10 ms.
void messageTick();

// Arms messageTick for its first run, kFirstTickMs from now, and has the link and the bus wake it
// when work comes up. Called once by the run start (again by tests, after vyxReset).
void startMessageTick();

// Whether messageTick is armed (tests).
bool messageTickArmed();

// Ends the process when the simulator has gone, or when no event block is pending and no ramp
// runs (the script is done); else re-arms itself every second.
void livenessCheck();

// Ends the run ("zup: Model process has terminated - aborting!", exit code 1) when the simulator
// zup logged on to has left the bus; armed by the run start, so it covers the sequential part,
// waits, blocks and ramps alike. Re-arms itself every 250 ms.
void watchSimulator();

// The link's handler for a lost simulator: with -resume it waits for one to come back and logs on
// to it; otherwise (or when none came) the run gives up.
void onSimulatorLost();

// The bus's handler for a broker that stayed away longer than the outage limit: the run gives up
// with "zup: Message bus at BROKER lost - aborting!".
[[noreturn]] void onBusLost(const std::string& broker);

// The non-reply handler: a status sent by the simulator on its own (32), and the stop message
// (514) from the operator interface zup logged on to. Everything else is ignored.
void onUnsolicitedMessage(int opcode, zelqMsgPort* port);

// True when `port` holds a message from the operator interface that this run logged on to: its
// sender is operatorAddress (not 0) and of the operator interface's class.
bool isFromOperator(const zelqMsgPort& port);

}  // namespace zup
