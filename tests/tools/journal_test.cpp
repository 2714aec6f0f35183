// tests/tools/journal_test.cpp: journal lines: their exact form, round trips, and lines that are refused.
#include "tools/common/journal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace zup {
namespace {

Message sample() {
  Message m;
  m.opcode = 506;
  m.senderClass = 0x800000;
  m.sender = 12;
  m.modelId = "AB|";
  m.msgTime = 12.5;
  m.items = {7, -0.25, std::string("say \"hi\"\\\n\t\x01 ü"), TextList{"a", "", "b c"}};
  return m;
}

TEST(Journal, LineHasTheDocumentedForm) {
  EXPECT_EQ(formatJournalLine(sample(), 1700000000.5),
            "{\"wall\":1700000000.5,\"class\":8388608,\"sender\":12,\"opcode\":506,\"model\":\"AB|\","
            "\"msg_time\":12.5,\"items\":[{\"int\":7},{\"real\":-0.25},"
            "{\"text\":\"say \\\"hi\\\"\\\\\\n\\t\\u0001 ü\"},{\"list\":[\"a\",\"\",\"b c\"]}]}");
}

// zupsim -journal-model-time: the arrival's model time stands after msg_time and reads back.
TEST(Journal, ModelTimeOfArrivalFollowsMsgTime) {
  Message m = sample();
  m.items = {std::string("A"), 1.5};
  const std::string line = formatJournalLine(m, 2.0, 10.25);
  EXPECT_EQ(line, "{\"wall\":2,\"class\":8388608,\"sender\":12,\"opcode\":506,\"model\":\"AB|\","
                  "\"msg_time\":12.5,\"model_time\":10.25,\"items\":[{\"text\":\"A\"},{\"real\":1.5}]}");
  std::optional<JournalRecord> back = parseJournalLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->modelTime, 10.25);
  EXPECT_EQ(back->message.items, m.items);
  EXPECT_FALSE(parseJournalLine(formatJournalLine(m, 2.0))->modelTime);
}

TEST(Journal, RoundTripsEveryItemType) {
  Message m = sample();
  std::optional<JournalRecord> back = parseJournalLine(formatJournalLine(m, 3.25));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->wall, 3.25);
  EXPECT_EQ(back->message.opcode, m.opcode);
  EXPECT_EQ(back->message.senderClass, m.senderClass);
  EXPECT_EQ(back->message.sender, m.sender);
  EXPECT_EQ(back->message.modelId, m.modelId);
  EXPECT_EQ(back->message.msgTime, m.msgTime);
  EXPECT_EQ(back->message.items, m.items);

  // Reals keep their exact value, and a non-finite one is written as null.
  m.items = {0.1 + 0.2, 1e-300, std::nan("")};
  back = parseJournalLine(formatJournalLine(m, 0));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<double>(back->message.items[0]), 0.1 + 0.2);
  EXPECT_EQ(std::get<double>(back->message.items[1]), 1e-300);
  EXPECT_TRUE(std::isnan(std::get<double>(back->message.items[2])));
}

// Bytes that are not UTF-8 (Latin-1 text, stray bytes, overlong forms, surrogates) make the text
// {"latin1": ...}: the line stays valid JSON and reads back byte for byte, in every text field.
TEST(Journal, TextsThatAreNotUtf8RoundTrip) {
  const std::string texts[] = {"caf\xe9", "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok \xe2\x82"};
  for (const std::string& text : texts) {
    Message m;
    m.opcode = 205;
    m.modelId = text.substr(0, 3);
    m.items = {text, TextList{"plain", text}};
    const std::string line = formatJournalLine(m, 1.0);
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    std::optional<JournalRecord> back = parseJournalLine(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->message.modelId, m.modelId);
    EXPECT_EQ(back->message.items, m.items);
  }
  Message m;
  m.items = {std::string("caf\xe9")};
  EXPECT_EQ(formatJournalLine(m, 0), R"({"wall":0,"class":0,"sender":0,"opcode":0,"model":"","msg_time":0,)"
                                     R"("items":[{"text":{"latin1":"caf\u00e9"}}]})");
  // UTF-8 text, four-byte forms included, stays a plain string.
  m.items = {std::string("\xf0\x9f\x98\x80 \xc3\xa9")};
  EXPECT_NE(formatJournalLine(m, 0).find("{\"text\":\"\xf0\x9f\x98\x80 \xc3\xa9\"}"), std::string::npos);
}

TEST(Journal, RefusesLinesOfAnotherShape) {
  const char* kLines[] = {
      "",
      "{}",                                            // no opcode
      "{\"opcode\":1",                                 // not closed
      "{\"opcode\":1} x",                              // trailing text
      "{\"opcode\":\"1\"}",                            // wrong type
      "{\"opcode\":1,\"colour\":2}",                   // unknown field
      "{\"opcode\":1,\"items\":[{\"blob\":1}]}",       // unknown item type
      "{\"opcode\":1,\"items\":[{\"int\":1.5}]}",      // not an integer
      "{\"opcode\":1,\"model\":\"ab\\q\"}",            // bad escape
      "{\"opcode\":1,\"model\":\"ab\\u12\"}",          // short \u
      "{\"opcode\":1,\"model\":\"abc}",                // string not closed
      "{\"opcode\":1,\"model\":{\"latin1\":\"\\u0100\"}}",  // no byte above 255
      "{\"opcode\":1,\"items\":[{\"text\":{\"utf16\":\"a\"}}]}",  // unknown text form
      "{\"opcode\":1,\"items\":[{\"int\":1}, {\"int\":3000000000}]}",  // beyond an int
  };
  for (const char* line : kLines) EXPECT_FALSE(parseJournalLine(line)) << line;
}

TEST(Journal, FileIsReadableWhileWritten) {
  std::string path = ::testing::TempDir() + "journal_test.jsonl";
  Journal journal;
  ASSERT_TRUE(journal.open(path, "test"));
  journal.write(sample(), 1.0);
  std::ofstream(path, std::ios::app) << "not a journal line\n";
  journal.write(sample(), 2.0);
  std::vector<JournalRecord> records = readJournalFile(path);  // read before the journal closes
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].wall, 2.0);
  std::remove(path.c_str());

  Journal bad;
  EXPECT_FALSE(bad.open("/nonexistent/dir/j.jsonl", "test"));
  bad.write(sample(), 1.0);  // harmless
}

}  // namespace
}  // namespace zup
