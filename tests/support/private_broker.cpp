// tests/support/private_broker.cpp: temp directories and a private mosquitto for bus tests.
#include "tests/support/private_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/secure_bus.h"

namespace zup::testing {
namespace {

constexpr const char* kBrokerProgram = "/usr/sbin/mosquitto";
constexpr const char* kNatsProgram = "/usr/sbin/nats-server";
constexpr int kStartAttempts = 5;
constexpr auto kReadyLimit = std::chrono::seconds(3);

// A socket descriptor that closes itself.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string configText(int port, const std::string& aclPath) {
  std::string text = "listener " + std::to_string(port) + " 127.0.0.1\n";
  text += "allow_anonymous true\npersistence false\nlog_dest stderr\nset_tcp_nodelay true\n";
  // The queue and size limits every configuration we ship sets (docs/bus.md, Delivery and Size).
  text += "max_queued_messages 1000\nmax_queued_bytes 16777216\nmessage_size_limit 1048576\n";
  if (!aclPath.empty()) text += "acl_file " + aclPath + "\n";
  return text;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zup-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
    // The broker may drop to its own user when started as root: let it read what is here.
    chmod(path_.c_str(), 0755);
  }
}

TempDir::~TempDir() {
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  std::string path = path_ + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int freeLoopbackPort() {
  Socket s;
  sockaddr_in address = loopback(0);
  if (s.fd() < 0 || bind(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t size = sizeof address;
  if (getsockname(s.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool acceptsConnections(int port) {
  Socket s;
  sockaddr_in address = loopback(port);
  return s.fd() >= 0 && connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::unique_ptr<PrivateBroker> PrivateBroker::start(const std::string& aclText) {
  if (aclText.empty() && secureBusRequested()) return startProduction();
  auto broker = std::make_unique<PrivateBroker>(Key());
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (broker->launch(aclText)) return broker;
  }
  return nullptr;
}

std::unique_ptr<PrivateBroker> PrivateBroker::startPlain(const std::string& extraConfig) {
  auto broker = std::make_unique<PrivateBroker>(Key());
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (broker->launchWith([&](int port) { return configText(port, "") + extraConfig; })) return broker;
  }
  return nullptr;
}

std::unique_ptr<PrivateBroker> PrivateBroker::startProduction(const std::string& extraConfig,
                                                              const std::string& extraAcl) {
  const TestPki* pki = testPki();
  if (pki == nullptr) return nullptr;
  auto broker = std::make_unique<PrivateBroker>(Key());
  broker->production_ = true;
  const std::string aclPath = broker->dir_.write("acl", readTextFile(sourceFile("conf/zelq-broker.acl")) + "\n" + extraAcl);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (broker->launchWith([&](int port) { return productionConfig(port, *pki, aclPath) + extraConfig; })) {
      return broker;
    }
  }
  return nullptr;
}

bool PrivateBroker::natsInstalled() { return access(kNatsProgram, X_OK) == 0; }

std::unique_ptr<PrivateBroker> PrivateBroker::startNats(const std::string& name, const std::string& extraConfig) {
  if (!natsInstalled()) return nullptr;
  auto broker = std::make_unique<PrivateBroker>(Key());
  broker->program_ = kNatsProgram;
  const std::string store = broker->dir_.path() + "/jetstream";
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    const bool started = broker->launchWith([&](int port) {
      // The client port too is free and on loopback: nothing outside the test reaches the node.
      return "server_name: " + name + "\nlisten: 127.0.0.1:" + std::to_string(freeLoopbackPort()) +
             "\njetstream { store_dir: \"" + store + "\" }\nmqtt { listen: 127.0.0.1:" + std::to_string(port) +
             " }\n" + extraConfig;
    });
    if (started) return broker;
  }
  return nullptr;
}

std::unique_ptr<PrivateBroker> PrivateBroker::startNatsProduction(const std::string& extraUsers) {
  const TestPki* pki = testPki();
  if (!natsInstalled() || pki == nullptr || !bcryptToolInstalled()) return nullptr;
  auto broker = std::make_unique<PrivateBroker>(Key());
  broker->program_ = kNatsProgram;
  broker->production_ = true;
  NatsNode node{.name = "zelq-test", .storeDir = broker->dir_.path() + "/jetstream"};
  if (!natsProductionConfig(node, *pki, extraUsers)) return nullptr;  // the shipped file has drifted
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    node.clientPort = freeLoopbackPort();  // on loopback too: nothing outside the test reaches the node
    const bool started = broker->launchWith([&](int port) {
      node.mqttPort = port;
      // Made once above, so not failing now (the hashes are kept); else a node on loopback that
      // takes no MQTT client, which spawn gives up on.
      return natsProductionConfig(node, *pki, extraUsers).value_or("listen: 127.0.0.1:0\n");
    });
    if (started) return broker;
  }
  return nullptr;
}

bool PrivateBroker::launch(const std::string& aclText) {
  std::string aclPath = aclText.empty() ? std::string() : dir_.write("acl", aclText);
  return launchWith([&](int port) { return configText(port, aclPath); });
}

// One try on one free port: the port may have been taken meanwhile, then the broker exits.
bool PrivateBroker::launchWith(const std::function<std::string(int port)>& makeConfig) {
  port_ = freeLoopbackPort();
  if (port_ == 0 || dir_.path().empty()) return false;
  configPath_ = dir_.write("mosquitto.conf", makeConfig(port_));
  logPath_ = dir_.path() + "/broker.log";
  return spawn();
}

bool PrivateBroker::spawn() {
  ChildOptions options;
  options.argv = {program_.empty() ? kBrokerProgram : program_, "-c", configPath_};
  options.stdoutPath = logPath_;
  options.stderrPath = logPath_;
  process_ = ChildProcess::start(options);
  if (!process_) return false;
  auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_->running()) break;
    if (acceptsConnections(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  process_.reset();
  return false;
}

PrivateBroker::~PrivateBroker() { stop(); }

void PrivateBroker::stop() {
  if (!process_) return;
  if (paused_) {
    // Hung: killed where it stands, so that it passes on nothing it had read but not handled.
    process_->kill(SIGKILL);
    process_->waitFor(std::chrono::seconds(2));
  } else {
    process_->kill(SIGTERM);
    if (!process_->waitFor(std::chrono::seconds(2))) process_->kill(SIGKILL);
  }
  paused_ = false;
  process_.reset();
}

bool PrivateBroker::restart() {
  stop();
  return spawn();
}

void PrivateBroker::pause() {
  if (!process_) return;
  process_->kill(SIGSTOP);
  paused_ = true;
}

void PrivateBroker::resume() {
  if (!process_) return;
  process_->kill(SIGCONT);
  paused_ = false;
}

std::string PrivateBroker::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> PrivateBroker::clientArgs(int peerClass) const {
  std::vector<std::string> args = {"-host", address()};
  const TestPki* pki = testPki();
  if (!production_ || pki == nullptr) return args;
  const std::string user = roleUser(peerClass);
  args.insert(args.end(), {"-user", user, "-password-file", pki->passwordFile(user), "-cafile", pki->caFile});
  return args;
}

std::vector<std::pair<std::string, std::string>> PrivateBroker::clientEnv(int peerClass) const {
  std::vector<std::pair<std::string, std::string>> env = {{"ZELQ_BROKER", address()}};
  const TestPki* pki = testPki();
  if (!production_ || pki == nullptr) return env;
  const std::string user = roleUser(peerClass);
  env.insert(env.end(), {{"ZELQ_USER", user}, {"ZELQ_PASSWORD_FILE", pki->passwordFile(user)},
                         {"ZELQ_CAFILE", pki->caFile}});
  return env;
}

}  // namespace zup::testing
