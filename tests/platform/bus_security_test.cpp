// tests/platform/bus_security_test.cpp: where the credentials and TLS files come from, and which secrets are refused.
#include "platform/bus_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "platform/settings.h"
#include "tests/support/private_broker.h"
#include "tests/support/scoped_env.h"

namespace zup {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Clears every bus variable and points the store at `settingsText` for one case.
class SecurityEnvironment {
 public:
  SecurityEnvironment(const TempDir& dir, const std::string& settingsText, mode_t settingsMode = 0600) {
    for (const char* name : {"ZELQ_USER", "ZELQ_PASSWORD", "ZELQ_PASSWORD_FILE", "ZELQ_CAFILE", "ZELQ_CERTFILE",
                             "ZELQ_KEYFILE"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    const std::string path = dir.write("settings", settingsText);
    chmod(path.c_str(), settingsMode);
    store_ = std::make_unique<ScopedEnv>("ZUP_SETTINGS", path);
    reloadSettings();
  }
  ~SecurityEnvironment() { reloadSettings(); }
  void set(const char* name, const std::string& value) { cleared_.push_back(std::make_unique<ScopedEnv>(name, value)); }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  std::unique_ptr<ScopedEnv> store_;
};

std::string privateFile(const TempDir& dir, const char* name, const std::string& text, mode_t mode = 0600) {
  std::string path = dir.write(name, text);
  chmod(path.c_str(), mode);
  return path;
}

// Option, then environment, then settings store, for each value.
TEST(BusSecurity, EachValueFromTheFirstSourceThatHasIt) {
  TempDir dir;
  const std::string optionFile = privateFile(dir, "option.pw", "from-option-file\nsecond line\n");
  const std::string envFile = privateFile(dir, "env.pw", "from-env-file\r\n");
  const std::string storeFile = privateFile(dir, "store.pw", "from-store-file\n");
  const std::string store = "[bus]\nuser = stored\npassword_file = " + storeFile +
                            "\npassword = from-store\ncafile = /s/ca\ncertfile = /s/cert\nkeyfile = " + storeFile + "\n";
  {
    SecurityEnvironment env(dir, store);
    env.set("ZELQ_USER", "envuser");
    env.set("ZELQ_PASSWORD_FILE", envFile);
    env.set("ZELQ_PASSWORD", "from-env");
    env.set("ZELQ_CAFILE", "/e/ca");
    BusSecurity s = busSecurityFrom({"zup", "-USER", "arguser", "-password-file", optionFile, "-cafile", "/a/ca", "x.zup"});
    EXPECT_EQ(s.username, "arguser");
    EXPECT_EQ(s.password, "from-option-file");
    EXPECT_EQ(s.caFile, "/a/ca");
    EXPECT_EQ(s.certFile, "/s/cert");
    EXPECT_EQ(s.problem, "");
    s = busSecurityFrom({"zup", "x.zup"});
    EXPECT_EQ(s.username, "envuser");
    EXPECT_EQ(s.password, "from-env-file");
    EXPECT_EQ(s.caFile, "/e/ca");
  }
  {
    SecurityEnvironment env(dir, store);
    env.set("ZELQ_PASSWORD", "from-env");
    EXPECT_EQ(busSecurityFrom({"zup", "x.zup"}).password, "from-env");
  }
  {
    SecurityEnvironment env(dir, store);
    BusSecurity s = busSecurityFrom({"zup", "x.zup"});
    EXPECT_EQ(s.username, "stored");
    EXPECT_EQ(s.password, "from-store-file");
    EXPECT_TRUE(s.tls());
  }
  {
    SecurityEnvironment env(dir, "[bus]\nuser = stored\npassword = from-store\n");
    EXPECT_EQ(busSecurityFrom({"zup", "x.zup"}).password, "from-store");
  }
  {
    SecurityEnvironment env(dir, "[bus]\nbroker = b\n");
    BusSecurity s = busSecurityFrom({"zup", "x.zup"});
    EXPECT_FALSE(s.authenticated());
    EXPECT_FALSE(s.tls());
    EXPECT_EQ(s.problem, "");
  }
}

// A secret readable by others is not used, and says why; so are half-given certificates.
TEST(BusSecurity, RefusesSecretsOpenToOthersAndHalfGivenCertificates) {
  TempDir dir;
  const std::string openFile = privateFile(dir, "open.pw", "pw\n", 0644);
  const std::string key = privateFile(dir, "client.key", "key");
  const std::string openKey = privateFile(dir, "open.key", "key", 0640);
  struct Case {
    const char* name;
    std::string settings;
    mode_t settingsMode;
    std::vector<std::string> args;
    std::string problemStart;
  };
  const Case cases[] = {
      {"password file open to others", "", 0600, {"zup", "-user", "u", "-password-file", openFile, "x"},
       "the password file " + openFile + " is open"},
      {"missing password file", "", 0600, {"zup", "-user", "u", "-password-file", dir.path() + "/none", "x"},
       "cannot read the password file"},
      {"settings store with a password open to others", "[bus]\nuser = u\npassword = p\n", 0644, {"zup", "x"},
       "the settings store "},
      {"certificate without key", "", 0600, {"zup", "-cafile", "ca", "-certfile", "c", "x"}, "a client certificate needs its key"},
      {"certificate without CA", "", 0600, {"zup", "-certfile", "c", "-keyfile", key, "x"}, "a client certificate needs TLS"},
      {"key open to others", "", 0600, {"zup", "-cafile", "ca", "-certfile", "c", "-keyfile", openKey, "x"},
       "the key file " + openKey + " is open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecurityEnvironment env(dir, c.settings, c.settingsMode);
    BusSecurity s = busSecurityFrom(c.args);
    EXPECT_EQ(s.problem.substr(0, c.problemStart.size()), c.problemStart) << s.problem;
  }
  // A store without a password may be readable by everyone.
  SecurityEnvironment env(dir, "[bus]\nuser = u\n", 0644);
  EXPECT_EQ(busSecurityFrom({"zup", "x"}).problem, "");
}

}  // namespace
}  // namespace zup
