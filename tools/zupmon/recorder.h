// tools/zupmon/recorder.h: zupmon -record: model variables sampled on a model-time grid, to CSV, journal, page and SVG.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/common/message.h"

namespace zup {

struct RecordOptions {
  std::vector<std::string> names;  // "NAME" or "ABC|NAME"; empty: no recording
  double every = 1.0;              // model seconds between samples
  std::string csvFile;             // "" : none
  std::string plotFile;            // "" : none
};

// One sample: the model time and status it was taken at, and each variable's value (nothing:
// unknown to the simulator, or not answered).
struct RecordRow {
  double modelTime = 0.0;
  int modelStatus = 0;
  std::vector<std::optional<Item>> values;
};

// Decides when to sample and assembles each sample from the replies; free of the bus: the caller
// sends the reads it asks for and hands back the answers.
class Recorder {
 public:
  explicit Recorder(RecordOptions options) : options_(std::move(options)) {}

  // Opens the CSV file and writes its header; false with `error` set when it cannot.
  bool open(std::string& error);

  // A status arrived. When `start` is set a sample starts now: read every name of sampleNames().
  // A sample still waiting for answers at the next grid point is finished without them.
  struct StatusOutcome {
    bool start = false;
    int sample = 0;  // the started sample's number, for answer()
    std::optional<RecordRow> finished;
  };
  StatusOutcome onStatus(double modelTime, int modelStatus);
  const std::vector<std::string>& names() const { return options_.names; }
  // The names to read for the sample that started: those the simulator has not said it lacks.
  std::vector<std::string> sampleNames() const;

  // The answer for `name` in sample number `sample`; nothing: the simulator answered without a
  // value. Gives the finished row once every name has its answer. An answer for a sample that
  // was already finished is dropped.
  std::optional<RecordRow> answer(int sample, const std::string& name, const std::optional<Item>& value);

  // Names the simulator said it does not know, each given once (for the one report).
  std::vector<std::string> takeNewUnknown();

  const std::vector<RecordRow>& rows() const { return rows_; }

  // The CSV line of a row (no line end), and the row as JSON values by name (null when none).
  std::string csvLine(const RecordRow& row) const;
  nlohmann::json valuesJson(const RecordRow& row) const;
  // An SVG document: one panel per variable over model time.
  std::string plotSvg() const;
  // Writes plotSvg() to the -plot file; false when it cannot.
  bool writePlot() const;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  RecordRow finish();

  RecordOptions options_;
  std::unique_ptr<std::FILE, FileCloser> csv_;
  std::optional<double> next_;   // model time of the next grid point; none before the first sample
  std::optional<RecordRow> current_;
  int sample_ = 0;  // number of the current (or last) sample
  std::set<std::string> waiting_;  // names of the current sample still unanswered
  std::set<std::string> unknown_;
  std::vector<std::string> newUnknown_;
  std::vector<RecordRow> rows_;
};

}  // namespace zup
