// app/run_start.h: the hand-over from a successful compilation to the run of the script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/program_list.h"

namespace zup {

inline constexpr int kOpScriptStart = 515;
inline constexpr int kOpScriptName = 505;
inline constexpr int kOpScriptLine = 506;
inline constexpr int kOpScriptEnd = 507;
inline constexpr int kOpRunStart = 512;

// The longest piece of a source line sent in one 506 message; a longer line goes in several.
inline constexpr size_t kMaxLinePiece = 999;

// The run-mode start-up: logs on to the simulator, starts the toolkit, loads the stored
// environment, arms the message tick, waits for the simulator's status, installs the non-reply
// handler, runs the start check when the model is running, logs on to the operator interface and
// sends it `sourceText`, opens the log file, logs on to the instance, sends 512 and runs the
// program. Gives the exit code only when the run ends before it starts: 1 when no simulator
// answers the log-on, 0 for an empty program; otherwise the run ends the process itself.
int startRun(ProgramList program, std::string_view sourceText);

// Why a run cannot start when the simulator log-on gives 0, and where zup looked: the broker
// `broker` when `brokerReached` is false, else the simulator in `instance` under `modelId` (the
// -mid value, up to its first zero character).
std::string missingPeerText(bool brokerReached, std::string_view broker, std::string_view instance,
                            std::string_view modelId);

// The pieces of `text` as a line reader with room for 999 characters reads them: each piece ends
// after a line end or after 999 characters; the line end (LF, or CR LF) is not part of the text.
// A last line without a line end is a piece of its own; an empty text gives none.
std::vector<std::string> sourcePieces(std::string_view text);

}  // namespace zup
