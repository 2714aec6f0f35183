// platform/bus_options.h: where the bus connects and under which names: broker, namespace, client id and topics.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zup {

inline constexpr int kDefaultBrokerPort = 1883;
inline constexpr const char* kDefaultBrokerHost = "localhost";
inline constexpr const char* kDefaultInstance = "default";

struct BrokerAddress {
  std::string host;
  int port = kDefaultBrokerPort;
  bool operator==(const BrokerAddress&) const = default;
};

struct BusOptions {
  BrokerAddress broker;
  std::string instance;  // the namespace, as given (escaped only inside topics)
};

// "host", "host:port", "[v6addr]" or "[v6addr]:port"; nothing when the text is not one of these.
std::optional<BrokerAddress> parseBrokerAddress(std::string_view text);

// The complaint about a -host value in `args` that is not a broker address, or nothing when the
// option is absent or usable. The bus itself passes over such a value (and would connect to the
// next source), so the programs check it first and refuse to start.
std::optional<std::string> hostOptionProblem(const std::vector<std::string>& args);

// Broker: -host in `args`, else $ZELQ_BROKER, else the settings store (key "bus", entry "broker"),
// else localhost:1883; a source whose text does not parse is passed over. Namespace: -instance,
// else $ZELQ_INSTANCE, else "default". Option names are compared without regard to case.
BusOptions busOptionsFrom(const std::vector<std::string>& args);

// A client id unique to this process and port: "zelq-<class hex>-<pid>-<random hex>".
std::string makeClientId(int ownClass);

// Topics. The namespace is one topic level: '/', '+', '#', '%' and control characters are written
// as %XX, so every distinct namespace gives a distinct level.
std::string escapeTopicLevel(std::string_view text);
std::string inboxTopic(std::string_view instance, std::string_view to, std::string_view from);
std::string inboxFilter(std::string_view instance, std::string_view to);  // every sender
std::string presenceTopic(std::string_view instance, std::string_view clientId);
std::string presenceFilter(std::string_view instance);

// What a received topic names: the inbox of `to` from `from`, or the presence of `from`.
struct TopicParts {
  enum class Kind { Inbox, Presence } kind;
  std::string to;
  std::string from;
};
std::optional<TopicParts> parseTopic(std::string_view instance, std::string_view topic);

}  // namespace zup
