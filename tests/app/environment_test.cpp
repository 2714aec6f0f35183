// tests/app/environment_test.cpp: the two passes of loadEnvironment over a settings file, and its length limits.
#include "app/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/settings.h"
#include "tests/support/scoped_env.h"

namespace zup {
namespace {

using ::zup::testing::ScopedEnv;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class Environment : public ::testing::Test {
 protected:
  void SetUp() override { path_ = std::filesystem::temp_directory_path() / ("zup_env_" + std::to_string(getpid())); }
  void TearDown() override {
    std::filesystem::remove(path_);
    reloadSettings();
  }

  // Writes the store with `entries` under [environment] and loads it.
  void load(const std::string& entries) {
    std::ofstream(path_) << "[other]\nZE_OTHER = no\n[environment]\n" << entries;
    ScopedEnv store("ZUP_SETTINGS", path_.string());
    reloadSettings();
    loadEnvironment(0);
  }

  std::filesystem::path path_;
};

TEST_F(Environment, LoadsInTwoPassesInStoreOrder) {
  ScopedEnv inherited("ZE_KEPT", "inherited");
  ScopedEnv replaced("ZE_REPLACED", "inherited");
  ScopedEnv a("ZE_A", std::nullopt), b("ZE_B", std::nullopt), c("ZE_C", std::nullopt), d("ZE_D", std::nullopt);
  ScopedEnv e("ZE_E", std::nullopt), f("ZE_F", std::nullopt), other("ZE_OTHER", std::nullopt);
  load("ZE_A = x\n"
       "ZE_B = ${ZE_A}y\n"         // refers to an entry before it: its expanded value
       "ZE_C = <${ZE_D}>\n"        // refers to an entry after it: its stored value
       "ZE_D = ${ZE_A}z\n"
       "ZE_E:5 = not loaded\n"     // other types are passed over
       "ZE_F:4 = ${ZE_KEPT}!\n"
       "ZE_REPLACED = stored\n");
  EXPECT_EQ(env("ZE_A"), "x");
  EXPECT_EQ(env("ZE_B"), "xy");
  EXPECT_EQ(env("ZE_C"), "<${ZE_A}z>");
  EXPECT_EQ(env("ZE_D"), "xz");
  EXPECT_EQ(env("ZE_E"), std::nullopt);
  EXPECT_EQ(env("ZE_F"), "inherited!");
  EXPECT_EQ(env("ZE_KEPT"), "inherited");
  EXPECT_EQ(env("ZE_REPLACED"), "stored");
  EXPECT_EQ(env("ZE_OTHER"), std::nullopt);  // another key
}

TEST_F(Environment, TooLongEntriesAreLeftAlone) {
  const std::string fits(1023 - std::string("ZE_FITS=").size(), 'f');
  ScopedEnv longValue("ZE_LONG", "as it was");
  ScopedEnv big("ZE_BIG", std::string(1000, 'b'));
  ScopedEnv fitting("ZE_FITS", std::nullopt), grows("ZE_GROWS", std::nullopt);
  load("ZE_LONG = " + std::string(1024, 'v') + "\n"  // stored value over 1023 characters: skipped
       "ZE_FITS = " + fits + "\n"                     // name=value of exactly 1023 characters
       "ZE_GROWS = ${ZE_BIG}${ZE_BIG}\n");            // expansion would overflow: stored text kept
  EXPECT_EQ(env("ZE_LONG"), "as it was");
  EXPECT_EQ(env("ZE_FITS"), fits);
  EXPECT_EQ(env("ZE_GROWS"), "${ZE_BIG}${ZE_BIG}");
}

TEST_F(Environment, MissingStoreChangesNothing) {
  ScopedEnv kept("ZE_KEPT", "inherited");
  ScopedEnv store("ZUP_SETTINGS", (path_ / "none").string());
  reloadSettings();
  loadEnvironment(0);
  EXPECT_EQ(env("ZE_KEPT"), "inherited");
}

}  // namespace
}  // namespace zup
