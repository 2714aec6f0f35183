// tests/support/secure_bus.cpp: making the test PKI and passwords, and the shipped broker configuration for a test.
#include "tests/support/secure_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

#include "platform/msg_port.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"

namespace zup::testing {
namespace {

constexpr auto kToolLimit = std::chrono::seconds(20);
// The role users of the shipped ACL, "mallory" (no role) and four people with accounts of their own.
const char* const kUsers[] = {"zupsim", "zupmon", "zup", "receiver", "mallory", "ann", "ben", "cal", "dee"};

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

bool secureBusRequested() {
  const char* value = std::getenv("ZUP_TEST_BUS");
  return value != nullptr && std::string(value) == "secure";
}

}  // namespace zup::testing
