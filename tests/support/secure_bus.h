// tests/support/secure_bus.h: the production broker setup under test: TLS keys and passwords made at test time.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zup::testing {

// A CA, a server certificate for 127.0.0.1 and localhost, and a password for every role user of
// conf/zelq-broker.acl, for "mallory", who has none, and for the people "ann", "ben", "cal" and
// "dee" (whose roles a test gives them with personalAclBlock), made once per test process with openssl
// and mosquitto_passwd in a temporary directory. Nothing secret lives in the source tree.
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

// Whether the tests' brokers are to be production brokers ($ZUP_TEST_BUS is "secure").
bool secureBusRequested();

}  // namespace zup::testing
