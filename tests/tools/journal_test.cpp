// tests/tools/journal_test.cpp: journal lines: their exact form, round trips, and lines that are refused.
#include "tools/common/journal.h"

#include <gtest/gtest.h>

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
