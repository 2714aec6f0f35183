// platform/bus_options.cpp: broker and namespace from the arguments, environment and settings; topic names.
#include "platform/bus_options.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <strings.h>
#include <utility>

#include "platform/settings.h"

namespace zup {
namespace {

constexpr std::string_view kTopicRoot = "zelq/";
constexpr std::string_view kSettingsKey = "bus";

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
      vyxReadRegdbStrValue(0, kSettingsKey, "broker"),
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

constexpr double kLongestOutageLimit = 86400.0;

std::optional<double> parseOutageLimit(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (text->empty() || error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  if (!(value >= 0.0 && value <= kLongestOutageLimit)) return std::nullopt;
  return value;
}

double outageLimitFrom(const std::vector<std::string>& args) {
  for (const std::optional<std::string>& source :
       {optionValue(args, "-outage"), vyxReadRegdbStrValue(0, "bus", "outage_limit")}) {
    if (std::optional<double> limit = parseOutageLimit(source)) return *limit;
  }
  return kDefaultOutageLimitSeconds;
}

std::string_view rest(std::string_view topic, std::string_view prefix) {
  return topic.substr(0, prefix.size()) == prefix ? topic.substr(prefix.size()) : std::string_view();
}

std::string base(std::string_view instance) {
  return std::string(kTopicRoot) + escapeTopicLevel(instance) + "/";
}

// The levels of `text`; nothing when a level is empty.
std::vector<std::string_view> splitLevels(std::string_view text) {
  std::vector<std::string_view> levels;
  while (!text.empty()) {
    size_t slash = text.find('/');
    std::string_view level = text.substr(0, slash);
    if (level.empty()) return {};
    levels.push_back(level);
    if (slash == std::string_view::npos) return levels;
    text = text.substr(slash + 1);
    if (text.empty()) return {};
  }
  return levels;
}

// A class level as presenceTopic writes it: lower-case hex without leading zeros.
std::optional<int> parseClass(std::string_view level) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(level.data(), level.data() + level.size(), value, 16);
  if (error != std::errc() || end != level.data() + level.size() || value == 0 || value > 0x7fffffff) return std::nullopt;
  char canonical[16];
  std::snprintf(canonical, sizeof canonical, "%x", value);
  if (level != canonical) return std::nullopt;
  return static_cast<int>(value);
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

// A comma-separated list of user names, blanks around each name dropped, empty names passed over.
static std::vector<std::string> userList(const std::optional<std::string>& text) {
  std::vector<std::string> users;
  if (!text) return users;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) users.emplace_back(name);
  }
  return users;
}

BusOptions busOptionsFrom(const std::vector<std::string>& args) {
  BusOptions options{brokerFrom(args), instanceFrom(args), outageLimitFrom(args), busSecurityFrom(args)};
  options.operatorUsers = userList(busSetting(args, "-operator-user", "ZELQ_OPERATOR_USER", "operator_user"));
  options.segment = busSetting(args, "-segment", "ZELQ_SEGMENT", "segment").value_or("");
  return options;
}

std::string brokerName(const BrokerAddress& broker) {
  const bool v6 = broker.host.find(':') != std::string::npos;
  return (v6 ? "[" + broker.host + "]" : broker.host) + ":" + std::to_string(broker.port);
}

std::optional<std::string> busSetting(const std::vector<std::string>& args, const char* option, const char* envName,
                                      const char* settingName) {
  if (option != nullptr) {
    if (std::optional<std::string> value = optionValue(args, option)) return value;
  }
  if (envName != nullptr) {
    if (std::optional<std::string> value = envValue(envName)) return value;
  }
  if (settingName != nullptr) return vyxReadRegdbStrValue(0, kSettingsKey, settingName);
  return std::nullopt;
}

std::string makeClientId(int ownClass) {
  std::random_device random;
  char id[64];
  std::snprintf(id, sizeof id, "zelq-%x-%ld-%08x", static_cast<unsigned>(ownClass), static_cast<long>(getpid()),
                static_cast<unsigned>(random()));
  return id;
}

BusIdentity makeIdentity(int ownClass, const std::string& username) {
  std::string name = makeClientId(ownClass);
  if (username.empty()) return BusIdentity{std::string(kAnonymousUser), name, name};
  std::random_device random;
  char secret[40];
  std::snprintf(secret, sizeof secret, "%08x%08x%08x%08x", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()), static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return BusIdentity{escapeTopicLevel(username), std::move(name), username + "-" + secret};
}

BusIdentity laneIdentity(std::string_view key) {
  const size_t slash = key.find('/');
  std::random_device random;
  char secret[24];
  std::snprintf(secret, sizeof secret, "-%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  BusIdentity identity{std::string(key.substr(0, slash)), std::string(key.substr(slash + 1)), ""};
  identity.clientId = identity.name + secret;
  return identity;
}

bool isTopicSafeUser(std::string_view username) {
  if (username.empty() || username == kAnonymousUser) return false;
  // '.' and ' ' are escaped in the user level like in any other; the rest would make the level
  // ambiguous or unlike the name the broker authenticated.
  return std::none_of(username.begin(), username.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return c == '/' || c == '+' || c == '#' || c == '%' || u < 0x20 || u == 0x7f;
  });
}

std::string escapeTopicLevel(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '+' || c == '#' || c == '%' || c == '.' || c == ' ' || u < 0x20 || u == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Where the inboxes of a segment begin: "zelq/NS/to/" without one, "zelq/NS/at/SEG/to/" with one.
static std::string inboxBase(std::string_view instance, std::string_view segment) {
  if (segment.empty()) return base(instance) + "to/";
  return base(instance) + "at/" + escapeTopicLevel(segment) + "/to/";
}

std::string inboxTopic(std::string_view instance, std::string_view to, std::string_view from, std::string_view segment) {
  return inboxBase(instance, segment) + std::string(to) + "/from/" + std::string(from);
}

std::string inboxFilter(std::string_view instance, std::string_view to, std::string_view segment) {
  return inboxBase(instance, segment) + std::string(to) + "/from/+/+";
}

std::string presenceTopic(std::string_view instance, int peerClass, std::string_view identity) {
  char classHex[16];
  std::snprintf(classHex, sizeof classHex, "%x", static_cast<unsigned>(peerClass));
  return base(instance) + "presence/" + classHex + "/" + std::string(identity);
}

std::string presenceFilter(std::string_view instance, int peerClass) {
  return presenceTopic(instance, peerClass, "+/+");
}

std::string sharedTopic(std::string_view instance, std::string_view identity) {
  return base(instance) + "shared/" + std::string(identity);
}

std::optional<TopicParts> parseTopic(std::string_view instance, std::string_view topic) {
  std::string_view tail = rest(topic, base(instance));
  if (std::string_view shared = rest(tail, "shared/"); !shared.empty()) {
    if (splitLevels(shared).size() != 2) return std::nullopt;
    return TopicParts{TopicParts::Kind::Shared, {}, std::string(shared), 0, {}};
  }
  if (std::string_view presence = rest(tail, "presence/"); !presence.empty()) {
    std::vector<std::string_view> levels = splitLevels(presence);
    if (levels.size() != 3) return std::nullopt;
    std::optional<int> peerClass = parseClass(levels[0]);
    if (!peerClass) return std::nullopt;
    return TopicParts{TopicParts::Kind::Presence, {}, std::string(presence.substr(levels[0].size() + 1)), *peerClass, {}};
  }
  std::string_view segment;
  if (std::string_view at = rest(tail, "at/"); !at.empty()) {
    segment = at.substr(0, at.find('/'));
    if (segment.empty() || segment.size() == at.size()) return std::nullopt;
    tail = at.substr(segment.size() + 1);
  }
  std::vector<std::string_view> levels = splitLevels(rest(tail, "to/"));
  if (levels.size() != 5 || levels[2] != "from") return std::nullopt;
  return TopicParts{TopicParts::Kind::Inbox, std::string(levels[0]) + "/" + std::string(levels[1]),
                    std::string(levels[3]) + "/" + std::string(levels[4]), 0, std::string(segment)};
}

}  // namespace zup
