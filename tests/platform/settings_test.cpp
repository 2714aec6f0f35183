// tests/platform/settings_test.cpp: the settings file format, key enumeration, the store's place and ${NAME} expansion.
#include "platform/settings.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace zup {
namespace {

// Sets or unsets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A settings file in a fresh temporary directory, named by ZUP_SETTINGS while the fixture lives.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zup-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "settings";
    env_.emplace("ZUP_SETTINGS", path_.c_str());
  }
  void TearDown() override {
    env_.reset();
    std::filesystem::remove_all(dir_);
    reloadSettings();
  }

  void writeStore(const std::string& text) {
    std::ofstream(path_) << text;
    reloadSettings();
  }

  // name:type=value of every entry of `key`, in enumeration order.
  static std::vector<std::string> enumerate(std::string_view key) {
    std::vector<std::string> found;
    std::string name;
    int type = 0;
    for (int position = vyxReadRegdbKey(0, key, name, 0, type); position != 0;
         position = vyxReadRegdbKey(0, key, name, position, type)) {
      found.push_back(name + ":" + std::to_string(type) + "=" + vyxReadRegdbStrValue(0, key, name).value_or("?"));
    }
    return found;
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::optional<ScopedEnv> env_;
};

constexpr const char* kStore = R"(# settings of the test
top = before any key, ignored

[environment]
CLOCK_PRIORITY = 1
  VORNEX_BIN=/opt/v bin # not a comment
PADDED = "  two blanks  "
LIMIT:4 = 5
BLOB:1 = 0a0b
broken line without equals
BADTYPE:x = 1
 = no name
CLOCK_PRIORITY = 2

[other]
A = a
[environment]
LAST = z
[unclosed
HIDDEN = h
)";

TEST_F(SettingsFile, EnumeratesEntriesInFileOrderWithTypes) {
  writeStore(kStore);
  EXPECT_EQ(enumerate("environment"),
            (std::vector<std::string>{"CLOCK_PRIORITY:3=2", "VORNEX_BIN:3=/opt/v bin # not a comment",
                                      "PADDED:3=  two blanks  ", "LIMIT:4=5", "BLOB:1=0a0b", "LAST:3=z"}));
  EXPECT_EQ(enumerate("other"), std::vector<std::string>{"A:3=a"});
  EXPECT_TRUE(enumerate("unclosed").empty());
  EXPECT_TRUE(enumerate("missing").empty());
}

TEST_F(SettingsFile, ReadsValuesAndEndsEnumerationCleanly) {
  writeStore(kStore);
  EXPECT_EQ(vyxReadRegdbStrValue(0, "other", "A"), "a");
  EXPECT_EQ(vyxReadRegdbStrValue(0, "other", "a"), std::nullopt);
  EXPECT_EQ(vyxReadRegdbStrValue(0, "environment", "A"), std::nullopt);
  EXPECT_EQ(vyxReadRegdbStrValue(0, "missing", "A"), std::nullopt);
  std::string name = "keep";
  int type = -7;
  EXPECT_EQ(vyxReadRegdbKey(0, "other", name, 1, type), 0);   // past the end
  EXPECT_EQ(vyxReadRegdbKey(0, "other", name, -1, type), 0);  // never a valid position
  EXPECT_EQ(name, "keep");
  EXPECT_EQ(type, -7);
}

TEST_F(SettingsFile, ReloadRereadsAndMissingFileIsEmpty) {
  writeStore("[environment]\nX = 1\n");
  EXPECT_EQ(enumerate("environment"), std::vector<std::string>{"X:3=1"});
  std::ofstream(path_) << "[environment]\nY = 2\n";
  EXPECT_EQ(enumerate("environment"), std::vector<std::string>{"X:3=1"});  // cached until reloaded
  reloadSettings();
  EXPECT_EQ(enumerate("environment"), std::vector<std::string>{"Y:3=2"});
  std::filesystem::remove(path_);
  reloadSettings();
  EXPECT_TRUE(enumerate("environment").empty());
}

TEST(SettingsPath, FollowsTheEnvironmentInOrder) {
  struct Case {
    const char* zupSettings;
    const char* configHome;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/store", "/cfg", "/home/u", "/x/store"},
      {nullptr, "/cfg", "/home/u", "/cfg/zup/settings"},
      {"", "", "/home/u", "/home/u/.config/zup/settings"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv a("ZUP_SETTINGS", c.zupSettings);
    ScopedEnv b("XDG_CONFIG_HOME", c.configHome);
    ScopedEnv d("HOME", c.home);
    EXPECT_EQ(settingsPath(), c.expected);
  }
}

TEST(SubEnvs, ExpandsReferencesWithinTheSize) {
  ScopedEnv a("ZUP_T_A", "x");
  ScopedEnv b("ZUP_T_LONG", "0123456789");
  ScopedEnv self("ZUP_T_REF", "${ZUP_T_A}");
  ScopedEnv unset("ZUP_T_UNSET", nullptr);
  struct Case {
    std::string text;
    size_t size;
    std::string expected;
    int result;
  };
  const Case cases[] = {
      {"a${ZUP_T_A}b${ZUP_T_A}", 1024, "axbx", 1},
      {"[${ZUP_T_UNSET}]", 1024, "[]", 1},
      {"$ZUP_T_A ${ZUP_T_A $ ${} $$", 1024, "$ZUP_T_A ${ZUP_T_A $ ${} $$", 1},  // not references
      {"$${ZUP_T_A}}", 1024, "$x}", 1},
      {"${ZUP_T_REF}", 1024, "${ZUP_T_A}", 1},  // a value is not expanded again
      {"<${ZUP_T_LONG}>", 13, "<0123456789>", 1},  // 12 characters and the terminating zero
      {"<${ZUP_T_LONG}>", 12, "<${ZUP_T_LONG}>", 0},  // does not fit: unchanged
      {"0123456789", 5, "0123456789", 0},
      {"", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.size));
    std::string buffer = c.text;
    EXPECT_EQ(vyxSubEnvs(buffer, c.size, 0), c.result);
    EXPECT_EQ(buffer, c.expected);
  }
}

}  // namespace
}  // namespace zup
