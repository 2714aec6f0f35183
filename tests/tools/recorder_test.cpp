// tests/tools/recorder_test.cpp: the recording's grid, unknown variables, CSV and SVG, and its options.
#include "tools/zupmon/recorder.h"

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"
#include "tests/support/tools_fixture.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <sstream>
#include "tools/zupmon/mon_options.h"

namespace zup {
namespace {

// Feeds Recorder model times, statuses and answers by hand, checks how the monitor's options are
// read, then records from a running simulator. A status that reaches the next grid point opens a
// sample; answers come back under that sample's id, and the last outstanding one yields a row,
// which the tests turn into a CSV line, JSON values or a plot. A sample still open when the next
// one is due is closed with gaps. The end-to-end test checks the same path through the CSV, the
// SVG, the error output and the journal.
RecordOptions options(std::vector<std::string> names, double every = 1.0) {
  RecordOptions o;
  o.names = std::move(names);
  o.every = every;
  return o;
}

// Starts a sample when the status says so and answers every read at once with `answers`.
std::optional<RecordRow> sample(Recorder& r, double modelTime, const std::map<std::string, std::optional<Item>>& answers) {
  Recorder::StatusOutcome outcome = r.onStatus(modelTime, 1);
  if (!outcome.start) return outcome.finished;
  std::optional<RecordRow> row;
  // Each answer overwrites `row`; only the last outstanding one gives a row, so the value left
  // after the loop is the finished sample. A name missing from `answers` makes at() throw.
  for (const std::string& name : r.sampleNames()) row = r.answer(outcome.sample, name, answers.at(name));
  return row;
}

TEST(Recorder, SamplesOnAFixedModelTimeGrid) {
  Recorder r(options({"A"}, 0.5));
  std::map<std::string, std::optional<Item>> answers = {{"A", Item(1.5)}};
  std::vector<double> taken;
  // With a step of 0.5, 0.1 is taken for grid point 0, 0.2 and 0.49 come before 0.5, and 0.9 comes
  // before 1.0.
  for (double t : {0.1, 0.2, 0.49, 0.5, 0.9, 1.7, 1.8, 2.0}) {
    if (std::optional<RecordRow> row = sample(r, t, answers)) taken.push_back(row->modelTime);
  }
  // 1.7 is late for the grid point 1.0; the next one is still 2.0, not 2.2.
  EXPECT_EQ(taken, (std::vector<double>{0.1, 0.5, 1.7, 2.0}));
}

TEST(Recorder, ReportsAnUnknownVariableOnceAndNeverRecordsItAsZero) {
  Recorder r(options({"A", "NOPE", "T"}));
  // std::nullopt stands for a simulator that does not know the name, which differs from a read
  // that gets no answer at all.
  std::map<std::string, std::optional<Item>> answers = {{"A", Item(2)}, {"NOPE", std::nullopt}, {"T", Item(std::string("a,\"b\""))}};
  std::optional<RecordRow> first = sample(r, 0.0, answers);
  ASSERT_TRUE(first);
  EXPECT_EQ(r.takeNewUnknown(), (std::vector<std::string>{"NOPE"}));
  EXPECT_EQ(r.sampleNames(), (std::vector<std::string>{"A", "T"}));  // no longer asked for
  // NOPE is no longer asked for, so the answers for A and T alone must complete this row.
  ASSERT_TRUE(sample(r, 1.0, answers));
  EXPECT_EQ(r.takeNewUnknown(), std::vector<std::string>{});
  // The unknown name keeps its column, left empty, so later columns do not shift. The text holds a
  // comma and quotes, so it is quoted and its inner quotes are doubled.
  EXPECT_EQ(r.csvLine(*first), "0,1,2,,\"a,\"\"b\"\"\"");
  EXPECT_EQ(r.valuesJson(*first), (nlohmann::json{{"A", 2.0}, {"NOPE", nullptr}, {"T", "a,\"b\""}}));
}

TEST(Recorder, FinishesAnOverdueSampleWithoutItsMissingAnswers) {
  Recorder r(options({"A", "B"}));
  // The second argument is the model's status, which lands in the second CSV column.
  Recorder::StatusOutcome first = r.onStatus(0.0, 3);
  ASSERT_TRUE(first.start);
  EXPECT_FALSE(r.answer(first.sample, "A", Item(1.0)));  // B does not answer in time
  // One call does both jobs here: it closes the sample of time 0, with B left empty, and opens the
  // one for time 1.
  Recorder::StatusOutcome next = r.onStatus(1.0, 3);
  ASSERT_TRUE(next.finished);
  EXPECT_EQ(r.csvLine(*next.finished), "0,3,1,");
  ASSERT_TRUE(next.start);
  EXPECT_FALSE(r.answer(first.sample, "B", Item(9.0)));  // late: dropped, not taken for the new sample
  EXPECT_FALSE(r.answer(next.sample, "A", Item(2.0)));
  std::optional<RecordRow> row = r.answer(next.sample, "B", Item(4.0));
  ASSERT_TRUE(row);
  EXPECT_EQ(r.csvLine(*row), "1,3,2,4");
  EXPECT_EQ(r.takeNewUnknown(), std::vector<std::string>{});  // no answer is not "unknown"
}

TEST(Recorder, WritesTheCsvFileAndAnSvgPlotWithGapsAndEscapedNames) {
  testing::TempDir dir;
  RecordOptions o = options({"<b>A</b>", "ABC|B"});
  o.csvFile = dir.path() + "/r.csv";
  o.plotFile = dir.path() + "/r.svg";
  Recorder r(o);
  std::string error;
  ASSERT_TRUE(r.open(error)) << error;
  // The text at time 1 has no place on a numeric axis. It splits ABC|B into the pieces 5 and 7,
  // while A stays one line through three points.
  sample(r, 0.0, {{"<b>A</b>", Item(1.0)}, {"ABC|B", Item(5)}});
  sample(r, 1.0, {{"<b>A</b>", Item(2.0)}, {"ABC|B", Item(std::string("text"))}});
  sample(r, 2.0, {{"<b>A</b>", Item(3.0)}, {"ABC|B", Item(7)}});
  ASSERT_TRUE(r.writePlot());
  // The recorder is still alive here, so the rows must have reached the file without waiting for
  // its destructor.
  EXPECT_EQ(testing::readTextFile(o.csvFile), "model_time,status,<b>A</b>,ABC|B\n0,1,1,5\n1,1,2,text\n2,1,3,7\n");
  std::string svg = testing::readTextFile(o.plotFile);
  EXPECT_NE(svg.find("&lt;b&gt;A&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  size_t lines = 0;
  for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++lines;
  EXPECT_EQ(lines, 3u);  // A in one piece, B broken by its text value

  // A variable that stays at one value gets labels around it and a line mid-panel, not on the frame.
  RecordOptions still = options({"Z"});
  still.plotFile = dir.path() + "/z.svg";
  Recorder zero(still);
  ASSERT_TRUE(zero.open(error)) << error;
  sample(zero, 0.0, {{"Z", Item(0)}});
  sample(zero, 1.0, {{"Z", Item(0)}});
  ASSERT_TRUE(zero.writePlot());
  std::string flat = testing::readTextFile(still.plotFile);
  EXPECT_NE(flat.find(">1</text>"), std::string::npos) << flat;
  EXPECT_NE(flat.find(">-1</text>"), std::string::npos) << flat;
  EXPECT_NE(flat.find(",104\""), std::string::npos) << flat;  // mid-panel: 24 + 160 / 2

  RecordOptions bad = options({"A"});
  bad.csvFile = dir.path() + "/no/such/dir/r.csv";
  Recorder cannot(bad);
  EXPECT_FALSE(cannot.open(error));
  EXPECT_NE(error.find("no/such/dir"), std::string::npos);
}

// Blanks around names are trimmed and empty entries dropped, so "A, ABC|B,,C" gives three names. A
// bare port for -web leaves the host at the loopback address.
TEST(RecordOptions, AreReadAndCheckedTogether) {
  MonOptionsResult read = readMonOptions({"zupmon", "-record", "A, ABC|B,,C", "-every", "0.25", "-csv", "r.csv",
                                          "-plot", "r.svg", "-web", "0"});
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.options.record.names, (std::vector<std::string>{"A", "ABC|B", "C"}));
  EXPECT_EQ(read.options.record.every, 0.25);
  EXPECT_EQ(read.options.record.csvFile, "r.csv");
  EXPECT_EQ(read.options.record.plotFile, "r.svg");
  ASSERT_TRUE(read.options.web);
  EXPECT_EQ(read.options.web->host, "127.0.0.1");

  // Each case must give exactly this message. The first list has no name left once blanks and
  // empty entries are gone; -csv and -every are refused without -record.
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"zupmon", "-record", " , "}, "option -record needs NAME[,NAME...], not ' , '"},
      {{"zupmon", "-record", "A", "-every", "0"}, "option -every needs a number of model seconds above 0, not '0'"},
      {{"zupmon", "-csv", "r.csv"}, "option -csv needs -record"},
      {{"zupmon", "-every", "2"}, "option -every needs -record"},
      {{"zupmon", "-web", "host:x"}, "option -web needs [HOST:]PORT, not 'host:x'"},
  };
  for (const Case& c : cases) EXPECT_EQ(readMonOptions(c.args).error, c.error);
}

}  // namespace
}  // namespace zup

namespace zup::testing {
namespace {

using namespace std::chrono_literals;

class RecordingEndToEnd : public ToolsFixture {};

TEST_F(RecordingEndToEnd, RecordsWhatTheSimulatorHoldsOnItsModelTimeGrid) {
  // At speed 20 a grid step of 2 model seconds passes in 0.1 s of real time, so five rows need
  // about half a second.
  ASSERT_TRUE(startSim("speed 20\ninteger N 3\nreal R 2.5\n"));
  std::string csv = dir_.path() + "/r.csv";
  std::string svg = dir_.path() + "/r.svg";
  ASSERT_TRUE(startMon({"-record", "N,R,GONE", "-every", "2", "-csv", csv, "-plot", svg}));
  // Counts line ends, so a line still being written does not count. Six means the header and five
  // full rows.
  auto rows = [&] {
    std::string text = readTextFile(csv);
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(pumpUntil([&] { return rows() >= 6; }, 5s)) << toolLogs();
  // The plot is read only after the monitor has exited with 0, so it must be written by the time
  // the process ends.
  mon_->kill(SIGTERM);
  ASSERT_EQ(mon_->waitFor(3s), 0);

  std::istringstream lines(readTextFile(csv));
  std::string header;
  std::getline(lines, header);
  EXPECT_EQ(header, "model_time,status,N,R,GONE");
  std::optional<double> previous;
  for (std::string line; std::getline(lines, line);) {
    // stod stops at the first comma, so it reads just the model_time column. The 0.5 allows for a
    // late sample: 2.4 followed by 4.0 is only 1.6 apart.
    double modelTime = std::stod(line);
    // One sample per grid step, at its first status; the first one belongs to the grid point 0.
    EXPECT_GE(modelTime, previous ? *previous + 2.0 - 0.5 : 0.0) << line;
    previous = modelTime;
    EXPECT_EQ(line.substr(line.find(',')), ",1,3,2.5,") << line;  // GONE empty, not 0
  }
  std::string errors = readTextFile(dir_.path() + "/zupmon.err");
  // Comparing the whole error output shows that GONE is reported once, not once per sample, and
  // that nothing else is written.
  EXPECT_EQ(errors, "zupmon: the simulator does not know GONE; it is not recorded\n");
  EXPECT_NE(readTextFile(svg).find("<polyline"), std::string::npos);
  std::string journal = readTextFile(monJournalPath());
  EXPECT_NE(journal.find(R"("values":{"GONE":null,"N":3.0,"R":2.5})"), std::string::npos) << journal;
}

}  // namespace
}  // namespace zup::testing
