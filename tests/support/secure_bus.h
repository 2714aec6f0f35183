// tests/support/secure_bus.h: the production broker setup under test: TLS keys and passwords made at test time.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zup::testing {

// A CA, a server certificate for 127.0.0.1 and localhost, and a password for every role user of
// conf/zelq-broker.acl, for "mallory", who has none, and for the people "ann", "ben", "cal",
// "dee" and "j.smith" (whose roles a test gives them with personalAclBlock or natsPersonalBlock),
// made once per test process with openssl and mosquitto_passwd in a temporary directory. Nothing
// secret lives in the source tree.
struct TestPki {
  std::string dir;
  std::string caFile;
  std::string serverCert;
  std::string serverKey;
  std::string brokerPasswords;  // the broker's password file (hashed)
  std::string clientCert;       // a client certificate for the user "zupsim", and its key
  std::string clientKey;

  // The file holding `user`'s password (mode 600), as -password-file takes it.
  std::string passwordFile(const std::string& user) const { return dir + "/" + user + ".password"; }
};

// The process's test PKI; nullptr when it could not be made (openssl or mosquitto_passwd missing).
const TestPki* testPki();

// The user of conf/zelq-broker.acl whose role is `peerClass`.
std::string roleUser(int peerClass);

// conf/zelq-broker.conf for a test: its listener on 127.0.0.1:`port`, its files from `pki` and
// `aclPath`, its log on standard error; every other line as shipped.
std::string productionConfig(int port, const TestPki& pki, const std::string& aclPath);

// The block of conf/zelq-broker.acl for the role user `role`, copied for `person` as docs/security.md
// says to add a person: the name changed in every line.
std::string personalAclBlock(const std::string& role, const std::string& person);

// Where a test's NATS node listens and keeps its store.
struct NatsNode {
  std::string name;      // its server name
  int mqttPort = 0;      // its MQTT listener on 127.0.0.1, with TLS
  int clientPort = 0;    // its NATS protocol port on 127.0.0.1
  std::string storeDir;  // its JetStream store
};

// conf/zelq-nats.conf.example for a test: `node`'s name, ports and store, the MQTT listener's TLS
// files from `pki`, `extraUsers` (entries of the users list) put first in the list, and in place of
// the password of each user that has a test password a bcrypt hash of it (made with mkpasswd, as
// the file says). Every other line as shipped. Nothing (said on standard error) when the file no
// longer holds one of the settings put in, or mkpasswd fails.
std::optional<std::string> natsProductionConfig(const NatsNode& node, const TestPki& pki, const std::string& extraUsers);

// An entry of conf/zelq-nats.conf.example's users list for `name`, without permissions of its own.
std::string natsRolelessUser(const std::string& name);

// The entry of conf/zelq-nats.conf.example for the role user `role`, copied for `person` as
// docs/security.md says to add a person: the name in its user line, and its topic level (escaped)
// in every subject.
std::string natsPersonalBlock(const std::string& role, const std::string& person);

// Whether mkpasswd, which makes the bcrypt hashes of a NATS node's users, is installed.
bool bcryptToolInstalled();

// Whether the tests' brokers are to be production brokers ($ZUP_TEST_BUS is "secure").
bool secureBusRequested();

}  // namespace zup::testing
