// platform/bus_options.cpp: broker and namespace from the arguments, environment and settings; topic names.
#include "platform/bus_options.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <strings.h>

#include "platform/settings.h"

namespace zup {
namespace {

constexpr std::string_view kTopicRoot = "zelq/";

std::optional<int> parsePort(std::string_view text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// The value after the first argument equal to `option` (any letter case), if there is one.
std::optional<std::string> optionValue(const std::vector<std::string>& args, const char* option) {
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (strcasecmp(args[i].c_str(), option) == 0) return args[i + 1];
  }
  return std::nullopt;
}

std::optional<std::string> envValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

BrokerAddress brokerFrom(const std::vector<std::string>& args) {
  std::optional<std::string> sources[] = {
      optionValue(args, "-host"),
      envValue("ZELQ_BROKER"),
      vyxReadRegdbStrValue(0, "bus", "broker"),
  };
  for (const std::optional<std::string>& source : sources) {
    if (!source) continue;
    if (std::optional<BrokerAddress> address = parseBrokerAddress(*source)) return *address;
  }
  return {kDefaultBrokerHost, kDefaultBrokerPort};
}

std::string instanceFrom(const std::vector<std::string>& args) {
  std::optional<std::string> sources[] = {optionValue(args, "-instance"), envValue("ZELQ_INSTANCE")};
  for (const std::optional<std::string>& source : sources) {
    if (source && !source->empty()) return *source;
  }
  return kDefaultInstance;
}

std::string_view rest(std::string_view topic, std::string_view prefix) {
  return topic.substr(0, prefix.size()) == prefix ? topic.substr(prefix.size()) : std::string_view();
}

bool isPlainLevel(std::string_view level) {
  return !level.empty() && level.find('/') == std::string_view::npos;
}

}  // namespace

std::optional<BrokerAddress> parseBrokerAddress(std::string_view text) {
  BrokerAddress address;
  std::string_view portText;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    std::string_view after = text.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) portText = after.substr(1);
    if (!after.empty() && portText.empty()) return std::nullopt;
  } else {
    size_t colon = text.find(':');
    address.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = text.substr(colon + 1);
      if (portText.empty() || portText.find(':') != std::string_view::npos) return std::nullopt;
    }
  }
  if (address.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    std::optional<int> port = parsePort(portText);
    if (!port) return std::nullopt;
    address.port = *port;
  }
  return address;
}

std::optional<std::string> hostOptionProblem(const std::vector<std::string>& args) {
  const std::optional<std::string> value = optionValue(args, "-host");
  if (!value || parseBrokerAddress(*value)) return std::nullopt;
  return "option -host needs HOST or HOST:PORT with a port from 1 to 65535, not '" + *value + "'";
}

BusOptions busOptionsFrom(const std::vector<std::string>& args) {
  return {brokerFrom(args), instanceFrom(args)};
}

std::string makeClientId(int ownClass) {
  std::random_device random;
  char id[64];
  std::snprintf(id, sizeof id, "zelq-%x-%ld-%08x", static_cast<unsigned>(ownClass), static_cast<long>(getpid()),
                static_cast<unsigned>(random()));
  return id;
}

std::string escapeTopicLevel(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '+' || c == '#' || c == '%' || u < 0x20 || u == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string inboxTopic(std::string_view instance, std::string_view to, std::string_view from) {
  return std::string(kTopicRoot) + escapeTopicLevel(instance) + "/to/" + std::string(to) + "/from/" + std::string(from);
}

std::string inboxFilter(std::string_view instance, std::string_view to) {
  return std::string(kTopicRoot) + escapeTopicLevel(instance) + "/to/" + std::string(to) + "/from/+";
}

std::string presenceTopic(std::string_view instance, std::string_view clientId) {
  return std::string(kTopicRoot) + escapeTopicLevel(instance) + "/presence/" + std::string(clientId);
}

std::string presenceFilter(std::string_view instance) {
  return std::string(kTopicRoot) + escapeTopicLevel(instance) + "/presence/+";
}

std::optional<TopicParts> parseTopic(std::string_view instance, std::string_view topic) {
  std::string base = std::string(kTopicRoot) + escapeTopicLevel(instance) + "/";
  std::string_view tail = rest(topic, base);
  if (std::string_view id = rest(tail, "presence/"); isPlainLevel(id)) {
    return TopicParts{TopicParts::Kind::Presence, {}, std::string(id)};
  }
  std::string_view route = rest(tail, "to/");
  size_t split = route.find("/from/");
  if (split == std::string_view::npos) return std::nullopt;
  std::string_view to = route.substr(0, split);
  std::string_view from = route.substr(split + 6);
  if (!isPlainLevel(to) || !isPlainLevel(from)) return std::nullopt;
  return TopicParts{TopicParts::Kind::Inbox, std::string(to), std::string(from)};
}

}  // namespace zup
