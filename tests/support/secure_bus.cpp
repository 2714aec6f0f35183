// tests/support/secure_bus.cpp: making the test PKI and passwords, and the shipped broker configuration for a test.
#include "tests/support/secure_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "platform/bus_options.h"
#include "platform/msg_port.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"

namespace zup::testing {
namespace {

constexpr auto kToolLimit = std::chrono::seconds(20);
// The role users of the shipped ACL, "mallory" (no role) and five people with accounts of their own.
const char* const kUsers[] = {"zupsim", "zupmon", "zup", "receiver", "mallory", "ann", "ben", "cal", "dee", "j.smith"};

// Runs a program to its end; true when it exits with 0.
bool runTool(const TempDir& dir, std::vector<std::string> argv) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.stdoutPath = dir.path() + "/pki.log";
  options.stderrPath = dir.path() + "/pki.log";
  std::optional<ChildProcess> child = ChildProcess::start(options);
  return child && child->waitFor(kToolLimit) == 0;
}

std::string randomPassword() {
  std::random_device random;
  std::ostringstream out;
  out << std::hex << random() << random() << random() << random();
  return out.str();
}

// EC keys: quick to make, so every test process can have its own.
std::vector<std::string> newKey(const std::string& keyPath) {
  return {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", keyPath};
}

// A key and a certificate signed by the CA, for `subject`, with `extensions` (an openssl extension file).
bool signedCertificate(const TempDir& dir, const TestPki& pki, const std::string& name, const std::string& subject,
                       const std::string& extensions) {
  std::vector<std::string> request = newKey(dir.path() + "/" + name + ".key");
  request.insert(request.end(), {"-out", dir.path() + "/" + name + ".csr", "-subj", subject});
  const std::string caKey = dir.path() + "/ca.key";
  return runTool(dir, request) &&
         runTool(dir, {"/usr/bin/openssl", "x509", "-req", "-in", dir.path() + "/" + name + ".csr", "-CA", pki.caFile,
                       "-CAkey", caKey, "-CAcreateserial", "-days", "2", "-out", dir.path() + "/" + name + ".crt",
                       "-extfile", dir.write(name + ".ext", extensions)});
}

std::unique_ptr<TestPki> makePki(const TempDir& dir) {
  auto pki = std::make_unique<TestPki>();
  pki->dir = dir.path();
  pki->caFile = dir.path() + "/ca.crt";
  pki->serverCert = dir.path() + "/server.crt";
  pki->serverKey = dir.path() + "/server.key";
  pki->clientCert = dir.path() + "/client.crt";
  pki->clientKey = dir.path() + "/client.key";
  pki->brokerPasswords = dir.path() + "/broker.passwd";
  std::vector<std::string> ca = newKey(dir.path() + "/ca.key");
  ca.insert(ca.end(), {"-x509", "-days", "2", "-out", pki->caFile, "-subj", "/CN=zup test CA"});
  if (!runTool(dir, ca)) return nullptr;
  if (!signedCertificate(dir, *pki, "server", "/CN=localhost", "subjectAltName=IP:127.0.0.1,DNS:localhost\n")) {
    return nullptr;
  }
  if (!signedCertificate(dir, *pki, "client", "/CN=zupsim", "extendedKeyUsage=clientAuth\n")) return nullptr;
  std::string passwords;
  for (const char* user : kUsers) {
    const std::string password = randomPassword();
    passwords += std::string(user) + ":" + password + "\n";
    chmod(dir.write(std::string(user) + ".password", password + "\n").c_str(), 0600);
  }
  dir.write("broker.passwd", passwords);
  if (!runTool(dir, {"/usr/bin/mosquitto_passwd", "-U", pki->brokerPasswords})) return nullptr;
  // The broker may drop to its own user when started as root: let it read its files.
  for (const std::string& path : {pki->brokerPasswords, pki->serverKey}) chmod(path.c_str(), 0644);
  chmod(pki->clientKey.c_str(), 0600);
  return pki;
}

// The first word of a configuration line.
std::string keyOf(const std::string& line) { return line.substr(0, line.find(' ')); }

constexpr const char* kBcryptTool = "/usr/bin/mkpasswd";

// A bcrypt hash of `password` as conf/zelq-nats.conf.example says to make one, at the lowest cost
// (the cost only slows each log-on); "" when mkpasswd fails.
std::string bcryptHash(const std::string& password) {
  static TempDir dir;
  ChildOptions options;
  options.argv = {kBcryptTool, "-m", "bcrypt", "-R", "5", password};
  options.stdoutPath = dir.path() + "/hash";
  options.stderrPath = dir.path() + "/hash.log";
  std::optional<ChildProcess> child = ChildProcess::start(options);
  if (!child || child->waitFor(kToolLimit) != 0) return "";
  std::string hash = readTextFile(options.stdoutPath);
  return hash.substr(0, hash.find('\n'));
}

// The hash of the test password of `user`, made once per test process.
std::string passwordHash(const TestPki& pki, const std::string& user) {
  static std::map<std::string, std::string> made;
  std::string& hash = made[user];
  if (hash.empty()) {
    const std::string password = readTextFile(pki.passwordFile(user));
    hash = bcryptHash(password.substr(0, password.find('\n')));
  }
  return hash;
}

// The lines of a file of the source tree.
std::vector<std::string> fileLines(const std::string& relative) {
  std::istringstream text(readTextFile(sourceFile(relative)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A NATS configuration line without its indentation.
std::string trimmed(const std::string& line) {
  const size_t start = line.find_first_not_of(' ');
  return start == std::string::npos ? "" : line.substr(start);
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The quoted or bare value of a "key: value" line.
std::string valueOf(const std::string& line) {
  std::string value = trimmed(line.substr(line.find(':') + 1));
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// Follows the blocks a NATS configuration line opens and closes ("name {", "}").
void trackBlocks(const std::string& line, std::vector<std::string>& blocks) {
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '{') {
      std::string before = trimmed(line.substr(0, at));
      while (!before.empty() && (before.back() == ' ' || before.back() == ':')) before.pop_back();
      blocks.push_back(before.substr(before.rfind(' ') + 1));  // npos + 1: the whole text
    } else if (line[at] == '}' && !blocks.empty()) {
      blocks.pop_back();
    }
  }
}

}  // namespace

const TestPki* testPki() {
  static TempDir dir;
  static const std::unique_ptr<TestPki> pki = makePki(dir);
  return pki.get();
}

std::string roleUser(int peerClass) {
  switch (peerClass) {
    case kClassSimulator: return "zupsim";
    case kClassOperator: return "zupmon";
    case kClassInstance: return "receiver";
    case kClassZup: return "zup";
  }
  return "mallory";
}

std::string productionConfig(int port, const TestPki& pki, const std::string& aclPath) {
  std::istringstream shipped(readTextFile(sourceFile("conf/zelq-broker.conf")));
  const std::vector<std::pair<std::string, std::string>> replaced = {
      {"listener", std::to_string(port) + " 127.0.0.1"}, {"cafile", pki.caFile},
      {"certfile", pki.serverCert},  {"keyfile", pki.serverKey},
      {"password_file", pki.brokerPasswords}, {"acl_file", aclPath},
  };
  std::string text;
  std::string line;
  while (std::getline(shipped, line)) {
    for (const auto& [key, value] : replaced) {
      if (keyOf(line) == key) line = key + " " + value;
    }
    text += line + "\n";
  }
  return text + "log_dest stderr\n";
}

std::string personalAclBlock(const std::string& role, const std::string& person) {
  std::istringstream shipped(readTextFile(sourceFile("conf/zelq-broker.acl")));
  std::string block;
  bool inBlock = false;
  for (std::string line; std::getline(shipped, line);) {
    if (keyOf(line) == "user") inBlock = line == "user " + role;
    if (!inBlock) continue;
    for (size_t at = line.find(role); at != std::string::npos;) {
      const bool wholeLevel = (at == 0 || line[at - 1] == ' ' || line[at - 1] == '/') &&
                              (at + role.size() == line.size() || line[at + role.size()] == '/');
      if (wholeLevel) line.replace(at, role.size(), person);
      at = line.find(role, at + (wholeLevel ? person.size() : 1));
    }
    block += line + "\n";
  }
  return block;
}

bool bcryptToolInstalled() { return access(kBcryptTool, X_OK) == 0; }

std::string natsRolelessUser(const std::string& name) {
  // The password is put in as for the shipped users; one that no password matches until then.
  return "      {\n        user: " + name + "\n        password: \"$2b$11$unset\"\n        allowed_connection_types: [MQTT]\n      }\n";
}

std::string natsPersonalBlock(const std::string& role, const std::string& person) {
  std::vector<std::string> lines = fileLines("conf/zelq-nats.conf.example");
  // The entry is the "{" line above "user: ROLE" down to the "}" line of the same indentation.
  auto user = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return trimmed(line) == "user: " + role; });
  if (user == lines.end()) return "";
  auto open = std::find_if(std::make_reverse_iterator(user), lines.rend(), [](const std::string& line) { return trimmed(line) == "{"; });
  if (open == lines.rend()) return "";
  const std::string indent = open->substr(0, open->size() - 1);
  const std::string level = escapeTopicLevel(person);
  std::string block;
  for (auto line = std::prev(open.base()); line != lines.end(); ++line) {
    std::string copy = trimmed(*line) == "user: " + role ? indent + "  user: \"" + person + "\"" : *line;
    // The role's level in a subject, a whole token between dots: "zup" and never "zupsim".
    for (size_t at = copy.find("." + role + "."); at != std::string::npos; at = copy.find("." + role + ".", at + 1)) {
      copy.replace(at + 1, role.size(), level);
    }
    block += copy + "\n";
    if (*line == indent + "}") break;
  }
  return block;
}

std::optional<std::string> natsProductionConfig(const NatsNode& node, const TestPki& pki, const std::string& extraUsers) {
  std::vector<std::string> lines = fileLines("conf/zelq-nats.conf.example");
  auto users = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return trimmed(line) == "users: ["; });
  const bool hasUsers = users != lines.end();
  if (hasUsers) {
    std::istringstream extra(extraUsers);
    std::vector<std::string> added;
    for (std::string line; std::getline(extra, line);) added.push_back(line);
    lines.insert(std::next(users), added.begin(), added.end());
  }
  std::map<std::string, int> putIn;  // each setting put in, counted
  std::vector<std::string> blocks;   // the blocks around the current line
  std::string user;                  // the user whose entry the current line is in
  std::string text;
  for (std::string& line : lines) {
    const std::string bare = trimmed(line);
    const bool inMqtt = std::find(blocks.begin(), blocks.end(), "mqtt") != blocks.end();
    const bool inJetStream = blocks == std::vector<std::string>{"jetstream"};
    auto put = [&](const std::string& setting, const std::string& replacement) {
      line = line.substr(0, line.size() - bare.size()) + replacement;
      ++putIn[setting];
    };
    if (!startsWith(bare, "#")) {
      if (startsWith(bare, "server_name:")) put("server_name", "server_name: " + node.name);
      if (startsWith(bare, "listen:") && blocks.empty()) put("listen", "listen: 127.0.0.1:" + std::to_string(node.clientPort));
      if (startsWith(bare, "listen:") && inMqtt) put("mqtt listen", "listen: 127.0.0.1:" + std::to_string(node.mqttPort));
      if (startsWith(bare, "store_dir:") && inJetStream) put("store_dir", "store_dir: \"" + node.storeDir + "\"");
      if (startsWith(bare, "cert_file:") && inMqtt) put("cert_file", "cert_file: \"" + pki.serverCert + "\"");
      if (startsWith(bare, "key_file:") && inMqtt) put("key_file", "key_file: \"" + pki.serverKey + "\"");
      if (startsWith(bare, "user:")) user = valueOf(line);
      if (startsWith(bare, "password:") && access(pki.passwordFile(user).c_str(), R_OK) == 0) {
        const std::string hash = passwordHash(pki, user);
        if (hash.empty()) return std::nullopt;
        put("password", "password: \"" + hash + "\"");
      }
      trackBlocks(line, blocks);
    }
    text += line + "\n";
  }
  for (const char* setting : {"server_name", "listen", "mqtt listen", "store_dir", "cert_file", "key_file"}) {
    if (putIn[setting] != 1) {
      std::fprintf(stderr, "conf/zelq-nats.conf.example: the test found %s %d times, not once\n", setting, putIn[setting]);
      return std::nullopt;
    }
  }
  if (!hasUsers || putIn["password"] < 4) {  // zupsim, zupmon, zup and receiver at least
    std::fprintf(stderr, "conf/zelq-nats.conf.example: the test found the passwords of %d of its users\n", putIn["password"]);
    return std::nullopt;
  }
  return text;
}

bool secureBusRequested() {
  const char* value = std::getenv("ZUP_TEST_BUS");
  return value != nullptr && std::string(value) == "secure";
}

}  // namespace zup::testing
