// tools/common/journal.h: the journal of received messages, one JSON object per line, and its reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "tools/common/message.h"

namespace zup {

// One journal line read back: the wall-clock time of receipt and the message.
struct JournalRecord {
  double wall = 0.0;  // seconds since the epoch when the message was taken from the bus
  std::optional<double> modelTime;  // the receiver's model time then, where the line gives it
  Message message;
};

// The line for one message, without its line end:
// {"wall":W,"class":C,"sender":S,"opcode":N,"model":"ABC","msg_time":T,"items":[{"int":1},{"real":2.5},{"text":"x"},{"list":["a"]}]}
// With `modelTime` (zupsim -journal-model-time) "model_time":M, the receiver's model time when it
// took the message, follows "msg_time".
std::string formatJournalLine(const Message& message, double wallSeconds, std::optional<double> modelTime = std::nullopt);

// Reads one line written by formatJournalLine; nothing when it is not such a line.
std::optional<JournalRecord> parseJournalLine(std::string_view line);

// Reads a whole journal file; lines that do not parse are skipped.
std::vector<JournalRecord> readJournalFile(const std::string& path);

// Appends journal lines to a file, each in one write at once, so that a reader sees it while we
// run and never finds half a line, even when the disk fills.
class Journal {
 public:
  // Opens (truncating) `path`; false when it cannot be opened. `program` names the writer in the
  // report of the first failed write: "zupsim: cannot write the journal PATH: reason".
  bool open(const std::string& path, std::string_view program);
  bool isOpen() const { return file_.isOpen(); }
  void write(const Message& message, double wallSeconds, std::optional<double> modelTime = std::nullopt);
  // A line of another kind (zupmon's recording), written and flushed the same way.
  void writeLine(std::string_view line);
  // True once a line could not be written.
  bool failed() const { return file_.failed(); }

 private:
  OutputFile file_;
};

// Seconds since the epoch, with sub-second precision.
double wallClockSeconds();

}  // namespace zup
