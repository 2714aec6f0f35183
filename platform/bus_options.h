// platform/bus_options.h: where the bus connects and under which names: broker, namespace, client id and topics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus_security.h"

namespace zup {

inline constexpr int kDefaultBrokerPort = 1883;
inline constexpr const char* kDefaultBrokerHost = "localhost";
inline constexpr const char* kDefaultInstance = "default";
inline constexpr double kDefaultOutageLimitSeconds = 10.0;

struct BrokerAddress {
  std::string host;
  int port = kDefaultBrokerPort;
  bool operator==(const BrokerAddress&) const = default;
};

struct BusOptions {
  BrokerAddress broker;
  std::string instance;  // the namespace, as given (escaped only inside topics)
  double outageLimit = kDefaultOutageLimitSeconds;  // seconds a run waits for a lost broker (-outage, else [bus] outage_limit)
  BusSecurity security{};  // credentials and TLS (platform/bus_security.h)
  uint32_t features = 0;   // feature bits announced in the presence (zelqAnnounceFeatures), not an option
  // The users whose operator interface a run may log on to (-operator-user NAME[,NAME...], else
  // $ZELQ_OPERATOR_USER, else [bus] operator_user); empty: any (a development bus).
  std::vector<std::string> operatorUsers{};
  // The segment of the bus this process's broker serves (-segment NAME, else $ZELQ_SEGMENT, else
  // [bus] segment); empty: none. With one, its inbox topics carry it, so that a bridge can route
  // them (docs/deploy.md, Hub and leaves), and its presence announces it to the senders.
  std::string segment{};
  // The segments that further connections of this process serve, each its own lane (docs/bus.md,
  // Lanes): announced in the presence, so that a peer of one of them writes to us under its own
  // segment. Set by the program (zelqAnnounceLanes), not an option.
  std::vector<std::string> lanes{};
  // False for a lane's connection: it announces no presence and sets no will, since the process's
  // main link stands for the whole process.
  bool announces = true;
  // The addresses this connection gives its peers come after this one: a process with several
  // connections gives each its own range, so that an address names one peer in the whole process.
  int addressesAfter = 0;
};

// "host:port" as the broker is named in messages ("[v6addr]:port" for IPv6).
std::string brokerName(const BrokerAddress& broker);

// "host", "host:port", "[v6addr]" or "[v6addr]:port"; nothing when the text is not one of these.
std::optional<BrokerAddress> parseBrokerAddress(std::string_view text);

// The complaint about a -host value in `args` that is not a broker address, or nothing when the
// option is absent or usable. The bus itself passes over such a value (and would connect to the
// next source), so the programs check it first and refuse to start.
std::optional<std::string> hostOptionProblem(const std::vector<std::string>& args);

// Broker: -host in `args`, else $ZELQ_BROKER, else the settings store (key "bus", entry "broker"),
// else localhost:1883; a source whose text does not parse is passed over. Namespace: -instance,
// else $ZELQ_INSTANCE, else "default". Outage limit: -outage SECONDS, else the settings store
// (key "bus", entry "outage_limit"), else 10; a value that is not a number from 0 to 86400 is
// passed over. Option names are compared without regard to case. Trusted operator users:
// -operator-user, else $ZELQ_OPERATOR_USER, else [bus] operator_user, a comma-separated list.
// Segment: -segment, else $ZELQ_SEGMENT, else [bus] segment; an empty value is none.
// Credentials and TLS: busSecurityFrom (platform/bus_security.h).
BusOptions busOptionsFrom(const std::vector<std::string>& args);

// The value of `option` in `args` (any letter case), else of the environment variable `envName`,
// else of the entry `settingName` of the settings store's "bus" key; a null name skips that source.
std::optional<std::string> busSetting(const std::vector<std::string>& args, const char* option, const char* envName,
                                      const char* settingName);

// A name unique to this process and port: "zelq-<class hex>-<pid>-<random hex>".
std::string makeClientId(int ownClass);

// Who a process is on the bus: its identity "USER/NAME" is two topic levels, USER the name it
// authenticated with as a topic level (escapeTopicLevel; "-" when anonymous) and NAME one of makeClientId. The broker binds USER to the
// credential (production ACL, %u) or, for anonymous clients, NAME to the MQTT client id (development
// ACL, %c). An authenticated client's MQTT client id is a secret random value that appears in no
// topic, so nobody can connect with it and push the client off.
struct BusIdentity {
  std::string user;      // topic-safe
  std::string name;
  std::string clientId;  // the MQTT client id
  std::string key() const { return user + "/" + name; }
};
inline constexpr const char* kAnonymousUser = "-";
BusIdentity makeIdentity(int ownClass, const std::string& username);
// Another connection of the process whose identity is `key` ("USER/NAME"): the same identity
// under an MQTT client id of its own (secret and random, as an authenticated client's), since a
// broker holds one session per client id.
BusIdentity laneIdentity(std::string_view key);
// Whether a user name can be one topic level and be told apart from anonymous clients: not "-",
// and nothing but '.' and ' ' escaped in it.
bool isTopicSafeUser(std::string_view username);

// Topics. The namespace is one topic level: '/', '+', '#', '%', '.', ' ' and control characters are
// written as %XX, so every distinct namespace gives a distinct level, and one that every engine
// takes ('.' separates the levels of a NATS subject, which holds no blanks). Identities are "USER/NAME" keys.
//   inbox of B, message from A:   zelq/NS/to/<B user>/<B name>/from/<A user>/<A name>
//   the same, B with segment SEG: zelq/NS/at/<SEG>/to/<B user>/<B name>/from/<A user>/<A name>
//   presence of A (retained):     zelq/NS/presence/<A's class in hex>/<A user>/<A name>
//   what A sends to all who follow it (its shared topic): zelq/NS/shared/<A user>/<A name>
// The segment is escaped like the namespace; an empty one is none.
std::string escapeTopicLevel(std::string_view text);
std::string inboxTopic(std::string_view instance, std::string_view to, std::string_view from,
                       std::string_view segment = {});
std::string inboxFilter(std::string_view instance, std::string_view to, std::string_view segment = {});  // every sender
std::string presenceTopic(std::string_view instance, int peerClass, std::string_view identity);
std::string presenceFilter(std::string_view instance, int peerClass);  // the presence of one class
std::string sharedTopic(std::string_view instance, std::string_view identity);

// What a received topic names: the inbox of `to` from `from`, the presence of `from` with the
// class its topic gives (the class the broker let that user announce), or the shared topic of `from`.
struct TopicParts {
  enum class Kind { Inbox, Presence, Shared } kind;
  std::string to;
  std::string from;
  int peerClass = 0;     // presence only
  std::string segment;   // inbox only: its segment level as written, empty when it has none
};
std::optional<TopicParts> parseTopic(std::string_view instance, std::string_view topic);

}  // namespace zup
