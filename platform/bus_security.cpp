// platform/bus_security.cpp: reading the bus credentials and TLS settings, and handing them to libmosquitto.
#include "platform/bus_security.h"

#include <mosquitto.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/bus_options.h"
#include "platform/settings.h"

namespace zup {
namespace {

// A secret must be readable by its owner alone; gives the problem, or an empty text.
std::string privateFileProblem(const std::string& path, const char* what) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::string("cannot read the ") + what + " " + path;
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::string("the ") + what + " " + path + " is open to group or others (chmod 600 it); not used";
  }
  return {};
}

// The first line of a password file, without its line end.
std::optional<std::string> readPasswordFile(const std::string& path, std::string& problem) {
  problem = privateFileProblem(path, "password file");
  if (!problem.empty()) return std::nullopt;
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    problem = "cannot read the password file " + path;
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> passwordFrom(const std::vector<std::string>& args, std::string& problem) {
  if (std::optional<std::string> file = busSetting(args, "-password-file", "ZELQ_PASSWORD_FILE", nullptr)) {
    return readPasswordFile(*file, problem);
  }
  if (std::optional<std::string> password = busSetting({}, nullptr, "ZELQ_PASSWORD", nullptr)) return password;
  if (std::optional<std::string> file = busSetting({}, nullptr, nullptr, "password_file")) {
    return readPasswordFile(*file, problem);
  }
  std::optional<std::string> stored = busSetting({}, nullptr, nullptr, "password");
  if (stored) {
    problem = privateFileProblem(settingsPath(), "settings store");
    if (!problem.empty()) return std::nullopt;
  }
  return stored;
}

std::string orEmpty(std::optional<std::string> value) { return value ? std::move(*value) : std::string(); }

}  // namespace

BusSecurity busSecurityFrom(const std::vector<std::string>& args) {
  BusSecurity security;
  security.username = orEmpty(busSetting(args, "-user", "ZELQ_USER", "user"));
  security.caFile = orEmpty(busSetting(args, "-cafile", "ZELQ_CAFILE", "cafile"));
  security.certFile = orEmpty(busSetting(args, "-certfile", "ZELQ_CERTFILE", "certfile"));
  security.keyFile = orEmpty(busSetting(args, "-keyfile", "ZELQ_KEYFILE", "keyfile"));
  if (!security.username.empty()) security.password = passwordFrom(args, security.problem);
  if (!security.username.empty() && !isTopicSafeUser(security.username) && security.problem.empty()) {
    // The user name is a topic level that the broker's ACL compares with the credential.
    security.problem = "the user name may not be \"-\" nor hold /, +, #, % or control characters";
  }
  if (security.certFile.empty() != security.keyFile.empty() && security.problem.empty()) {
    security.problem = "a client certificate needs its key, and a key its certificate";
  }
  if (!security.certFile.empty() && security.caFile.empty() && security.problem.empty()) {
    security.problem = "a client certificate needs TLS: give the CA file too";
  }
  if (!security.keyFile.empty() && security.problem.empty()) {
    security.problem = privateFileProblem(security.keyFile, "key file");
  }
  return security;
}

std::string applyBusSecurity(mosquitto* client, const BusSecurity& security) {
  if (!security.problem.empty()) return security.problem;
  if (!security.username.empty()) {
    const char* password = security.password ? security.password->c_str() : nullptr;
    int rc = mosquitto_username_pw_set(client, security.username.c_str(), password);
    if (rc != MOSQ_ERR_SUCCESS) return std::string("cannot use the user name: ") + mosquitto_strerror(rc);
  }
  if (!security.tls()) return {};
  const char* cert = security.certFile.empty() ? nullptr : security.certFile.c_str();
  const char* key = security.keyFile.empty() ? nullptr : security.keyFile.c_str();
  int rc = mosquitto_tls_set(client, security.caFile.c_str(), nullptr, cert, key, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    return "cannot use the TLS files (CA " + security.caFile + (cert ? ", certificate " + security.certFile : "") +
           "): " + mosquitto_strerror(rc);
  }
  // The broker's certificate must name the host we connect to (the library's default, kept on purpose).
  rc = mosquitto_tls_insecure_set(client, false);
  if (rc != MOSQ_ERR_SUCCESS) return std::string("cannot set TLS options: ") + mosquitto_strerror(rc);
  return {};
}

}  // namespace zup
