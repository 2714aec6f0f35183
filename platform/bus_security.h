// platform/bus_security.h: the credentials and TLS files a bus client presents, where they are found, and their use.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct mosquitto;

namespace zup {

// What this process presents to the broker. Empty fields are not used; TLS is on when a CA file
// is given (the client certificate and key are optional, and go together).
struct BusSecurity {
  std::string username;
  std::optional<std::string> password;  // only with a username
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  std::string problem;  // why a given source cannot be used; the client then does not connect

  bool tls() const { return !caFile.empty(); }
  bool authenticated() const { return !username.empty() || !certFile.empty(); }
};

// Each value from the first source that has it: the option in `args` (names compared without
// regard to case), then the environment, then the settings store's [bus] key:
//   user name   -user NAME            $ZELQ_USER                        user
//   password    -password-file FILE   $ZELQ_PASSWORD_FILE, $ZELQ_PASSWORD  password_file, password
//   CA file     -cafile FILE          $ZELQ_CAFILE                      cafile
//   certificate -certfile FILE        $ZELQ_CERTFILE                    certfile
//   key         -keyfile FILE         $ZELQ_KEYFILE                     keyfile
// A password is never taken from the command line itself, only from a file it names. A password
// file (its first line is the password) and a settings store that holds a password must not be
// readable by group or others: such a source sets `problem` instead of being used.
BusSecurity busSecurityFrom(const std::vector<std::string>& args);

// Sets the credentials and TLS of a new, unconnected client. Gives an empty text on success, else
// what went wrong (for a message beginning "zelq: ").
std::string applyBusSecurity(mosquitto* client, const BusSecurity& security);

}  // namespace zup
