// fuzz/replay_test.cpp: every seed and every crash ever found, fed again to its fuzz target in the normal suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fuzz/fuzz_target.h"
#include "tests/support/child_process.h"

namespace zup::fuzz {

namespace {

std::map<std::string, FuzzEntry, std::less<>>& targets() {
  static std::map<std::string, FuzzEntry, std::less<>> all;
  return all;
}

}  // namespace

bool registerTarget(std::string_view name, FuzzEntry entry) {
  targets().emplace(std::string(name), entry);
  return true;
}

FuzzEntry findTarget(std::string_view name) {
  auto found = targets().find(name);
  return found == targets().end() ? nullptr : found->second;
}

namespace {

// Feeds every file of fuzz/corpus/<name> and fuzz/regressions/<name> to the target; gives how many.
size_t replay(const std::string& name) {
  FuzzEntry entry = findTarget(name);
  EXPECT_NE(entry, nullptr) << "no fuzz target " << name;
  if (entry == nullptr) return 0;
  size_t count = 0;
  for (const char* folder : {"fuzz/corpus/", "fuzz/regressions/"}) {
    const std::filesystem::path dir = testing::sourceFile(folder + name);
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      if (!file.is_regular_file() || file.path().filename().string().front() == '.') continue;
      SCOPED_TRACE(file.path().string());
      std::ifstream in(file.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  return count;
}

TEST(FuzzReplay, BusFrame) { EXPECT_GT(replay("bus_frame"), 0u); }
TEST(FuzzReplay, TimeConstant) { EXPECT_GT(replay("time_constant"), 0u); }
TEST(FuzzReplay, Compiler) { EXPECT_GT(replay("compiler"), 0u); }
TEST(FuzzReplay, Converter) { EXPECT_GT(replay("converter"), 0u); }

}  // namespace
}  // namespace zup::fuzz
