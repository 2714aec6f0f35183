// tests/convert/command_file_test.cpp: command-file records in, exact ZUP text and verdict out; file naming and messages.
#include "convert/command_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zup {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string output;  // exact text written, also what stays after a read error
  ConvertStatus status;
};

const std::string kLongWord(kMaxCommandWord, 'w');

const Case kCases[] = {
    {"worked example",
     "at 10:00:00 {PT101} set 5\n"
     "ditto x {FV12} ramp 100 1:00 0:10\n"
     "now x {PT102} set 1\n"
     "when {LT3}>5 {FV12} set 0\n",
     "at ([10:00:00])\n"
     "\t{PT101} = 5\n"
     "\tramp({FV12}, 100, [1:00], [0:10])\n"
     "end\n"
     "{PT102} = 1\n"
     "when ({LT3}>5)\n"
     "\t{FV12} = 0\n"
     "end\n",
     ConvertStatus::Converted},
    {"empty file", "", "", ConvertStatus::Converted},
    {"blanks only", " \n\t\n", "", ConvertStatus::Converted},
    {"ditto with no open block", "ditto x v set 1", "v = 1\n", ConvertStatus::Converted},
    {"each at closes the block before",
     "at 1 v set 1 at 2 w set 2", "at ([1])\n\tv = 1\nend\nat ([2])\n\tw = 2\nend\n", ConvertStatus::Converted},
    {"after and records split over lines", "after\n5:00\nv\nset\n2\n", "after ([5:00])\n\tv = 2\nend\n",
     ConvertStatus::Converted},
    {"time words keep their case", "At 1 v set 1", "", ConvertStatus::ReadError},
    {"action word is case-sensitive: Set is a ramp", "now x v Set 1 2 3", "ramp(v, 1, [2], [3])\n",
     ConvertStatus::Converted},
    {"quoted words lose their quotes and keep blanks",
     "when \"{LT3} > 5\" {FV12} set \"a b\tc\"", "when ({LT3} > 5)\n\t{FV12} = a b\tc\nend\n",
     ConvertStatus::Converted},
    {"line end inside a quoted value", "now x v set \"1\nabort\"", "v = ", ConvertStatus::ReadError},
    {"line end inside a quoted condition", "when \"{L} > 5\r\nabort\" v set 1", "when (", ConvertStatus::ReadError},
    {"line end inside a quoted time word", "\"at\n\" 5 v set 1", "", ConvertStatus::ReadError},
    {"quote inside a word is ordinary", "now x a\"b set 1", "a\"b = 1\n", ConvertStatus::Converted},
    {"ramp with two values before the end", "now x {FV12} ramp 100 1:00", "ramp({FV12}, 100, [1:00]",
     ConvertStatus::ReadError},
    {"input ends after the time word", "at", "at (", ConvertStatus::ReadError},
    {"input ends before the value", "at 5 v set", "at ([5])\n\tv = ", ConvertStatus::ReadError},
    {"record not starting with a time word", "now x v set 1 v set 2", "v = 1\n", ConvertStatus::ReadError},
    {"open quote where a time word is due ends the file",
     "at 5 v set 1 \"at 6 w set 2", "at ([5])\n\tv = 1\nend\n", ConvertStatus::Converted},
    {"open quote inside a record", "now x v set \"abc", "v = ", ConvertStatus::ReadError},
    {"CR LF line ends read as LF", "now x v set 1\r\nnow x w set \"a b\"\r\n", "v = 1\nw = a b\n",
     ConvertStatus::Converted},
    {"longest word", "now x v set " + kLongWord, "v = " + kLongWord + "\n", ConvertStatus::Converted},
    {"word over the limit", "now x v set " + kLongWord + "w", "v = ", ConvertStatus::ReadError},
    {"quoted word over the limit", "\"" + kLongWord + "w\"", "", ConvertStatus::ReadError},
};

TEST(ConvertCommands, TranslatesRecords) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    EXPECT_EQ(convertCommands(c.input, out), c.status);
    EXPECT_EQ(out.str(), c.output);
  }
}

class ConvertCommandFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zup_convert_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static void write(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;
};

TEST_F(ConvertCommandFile, WritesTheScriptNextToTheInputReplacingIt) {
  const std::string input = path("plant.zuf");
  write(input, "now x {PT102} set 1\n");
  write(path("plant.zup"), "old text that must go\nmore old text\n");
  std::ostringstream errors;
  EXPECT_TRUE(convertCommandFile(input, errors));
  EXPECT_EQ(read(path("plant.zup")), "{PT102} = 1\n");
  EXPECT_EQ(errors.str(), "");
}

TEST_F(ConvertCommandFile, MissingInputIsReportedAndMakesNoScript) {
  const std::string input = path("none.zuf");
  std::ostringstream errors;
  EXPECT_FALSE(convertCommandFile(input, errors));
  EXPECT_EQ(errors.str(), "Cannot open " + input + "\n");
  EXPECT_FALSE(std::filesystem::exists(path("none.zup")));
}

TEST_F(ConvertCommandFile, UnwritableOutputIsReportedByItsName) {
  const std::string input = path("plant.zuf");
  write(input, "now x v set 1\n");
  std::filesystem::create_directory(path("plant.zup"));  // a directory cannot be opened for writing
  std::ostringstream errors;
  EXPECT_FALSE(convertCommandFile(input, errors));
  EXPECT_EQ(errors.str(), "Cannot open " + path("plant.zup") + "\n");
}

TEST_F(ConvertCommandFile, ReadErrorKeepsThePartialScript) {
  const std::string input = path("bad.zuf");
  write(input, "at 5 v set 1\nAt 6 w set 2\n");
  std::ostringstream errors;
  EXPECT_FALSE(convertCommandFile(input, errors));
  EXPECT_EQ(errors.str(), "Error reading " + input + "\n");
  EXPECT_EQ(read(path("bad.zup")), "at ([5])\n\tv = 1\n");
}

TEST(ConvertedName, ReplacesTheLastThreeCharacters) {
  EXPECT_EQ(convertedName("plant.zuf"), "plant.zup");
  EXPECT_EQ(convertedName("dir.zuf/a b.zuf"), "dir.zuf/a b.zup");
}

}  // namespace
}  // namespace zup
