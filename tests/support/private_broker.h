// tests/support/private_broker.h: a temporary directory, and a private mosquitto broker on a free loopback port.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace zup::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with its content by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `text` to the file `name` in the directory and gives its path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// A mosquitto of our own: config in a temp directory ("listener PORT 127.0.0.1", anonymous
// clients, optionally an ACL file), started with -c, ready once it accepts connections, and
// stopped by its pid. Never the system service, never a fixed port.
// A production broker runs the shipped conf/zelq-broker.conf and conf/zelq-broker.acl instead:
// TLS, passwords, and each user bound to its role (tests/support/secure_bus.h).
class PrivateBroker {
 public:
  // `aclText`: the ACL file's content; empty for no ACL, and then a production broker when
  // $ZUP_TEST_BUS is "secure". Nothing when the broker would not start.
  static std::unique_ptr<PrivateBroker> start(const std::string& aclText = "");
  // A plain broker (as start() gives) with `extraConfig` appended: a bridge, say. Never a production one.
  static std::unique_ptr<PrivateBroker> startPlain(const std::string& extraConfig);
  // `extraConfig` is appended to the shipped configuration (settings of its listener), `extraAcl`
  // to the shipped ACL (the blocks of more users).
  static std::unique_ptr<PrivateBroker> startProduction(const std::string& extraConfig = "",
                                                        const std::string& extraAcl = "");
  // A NATS server as an MQTT node in place of mosquitto: nats-server with JetStream on (its store
  // in the temporary directory) under the server name `name`, MQTT on a free loopback port, and
  // `extraConfig` (a cluster block, say) appended. Nothing when it is not installed or does not start.
  static std::unique_ptr<PrivateBroker> startNats(const std::string& name, const std::string& extraConfig = "");
  // A production NATS node: the shipped conf/zelq-nats.conf.example, with this test's ports, store,
  // TLS files and password hashes put in, and `extraUsers` (natsRolelessUser, natsPersonalBlock)
  // among its users (tests/support/secure_bus.h). Nothing when nats-server, the test PKI or
  // mkpasswd is missing, or the node does not start.
  static std::unique_ptr<PrivateBroker> startNatsProduction(const std::string& extraUsers = "");
  static bool natsInstalled();
  ~PrivateBroker();

  int port() const { return port_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }  // the broker's process (its memory, in tests)
  std::string address() const;  // "127.0.0.1:PORT", as -host and ZELQ_BROKER take it
  bool production() const { return production_; }
  // The bus options of a client of `peerClass`: -host, and on a production broker the role's user,
  // password file and the CA (the options every program takes).
  std::vector<std::string> clientArgs(int peerClass) const;
  // The same as environment variables (ZELQ_BROKER, ZELQ_USER, ZELQ_PASSWORD_FILE, ZELQ_CAFILE).
  std::vector<std::pair<std::string, std::string>> clientEnv(int peerClass) const;
  const std::string& logPath() const { return logPath_; }
  const std::string& dir() const { return dir_.path(); }
  // Stops the broker now (tests of a lost broker); a paused one is killed as it stands.
  void stop();
  // Stops it and starts it again with the same configuration on the same port; true once it
  // accepts connections again. Its retained messages are gone (no persistence).
  bool restart();
  // Stops (SIGSTOP) and continues (SIGCONT) the broker's process: a broker that hangs.
  void pause();
  void resume();

 private:
  struct Key {};  // only start() makes brokers

 public:
  explicit PrivateBroker(Key) {}

 private:
  bool launch(const std::string& aclText);
  bool launchWith(const std::function<std::string(int port)>& configText);
  bool spawn();  // starts the process on port_ with configPath_ and waits until it is ready

  std::string program_;  // mosquitto, or nats-server
  TempDir dir_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
  std::string logPath_;
  std::string configPath_;
  bool production_ = false;
  bool paused_ = false;
};

// The address 127.0.0.1:`port`.
sockaddr_in loopback(int port);

// A loopback port that was free a moment ago.
int freeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool acceptsConnections(int port);

}  // namespace zup::testing
