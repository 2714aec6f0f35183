// tests/platform/bus_options_test.cpp: where the bus connects (broker, namespace) and how it names topics.
#include <gtest/gtest.h>

#include <set>

#include "platform/bus_options.h"
#include "platform/bus_reconnect.h"
#include "platform/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"
#include "tests/support/scoped_env.h"

namespace zup {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(BusOptions, ParsesBrokerAddresses) {
  struct Case {
    const char* text;
    std::optional<BrokerAddress> want;
  };
  const Case cases[] = {
      {"broker", BrokerAddress{"broker", 1883}},
      {"broker:2000", BrokerAddress{"broker", 2000}},
      {"[::1]", BrokerAddress{"::1", 1883}},
      {"[::1]:2001", BrokerAddress{"::1", 2001}},
      {"", std::nullopt},
      {":1883", std::nullopt},
      {"broker:", std::nullopt},
      {"broker:0", std::nullopt},
      {"broker:65536", std::nullopt},
      {"broker:12x", std::nullopt},
      {"::1", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseBrokerAddress(c.text), c.want);
  }
}

// The broker comes from -host, else ZELQ_BROKER, else the settings store, else localhost:1883;
// a source that does not parse is passed over.
TEST(BusOptions, BrokerPrecedence) {
  TempDir dir;
  std::string withBroker = dir.write("with", "[bus]\nbroker = stored:3000\n");
  std::string without = dir.write("without", "[other]\nx = 1\n");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string settings;
    BrokerAddress want;
  };
  const Case cases[] = {
      {{"zup", "-HOST", "arg:1000", "x.zup"}, "env:2000", withBroker, {"arg", 1000}},
      {{"zup", "x.zup"}, "env:2000", withBroker, {"env", 2000}},
      {{"zup", "x.zup"}, std::nullopt, withBroker, {"stored", 3000}},
      {{"zup", "x.zup"}, std::nullopt, without, {"localhost", 1883}},
      {{"zup", "-host", "bad:port", "x.zup"}, "env:2000", without, {"env", 2000}},
      {{"zup", "x.zup", "-host"}, std::nullopt, without, {"localhost", 1883}},  // -host without a value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " / " + c.settings);
    ScopedEnv env("ZELQ_BROKER", c.env);
    ScopedEnv store("ZUP_SETTINGS", c.settings);
    reloadSettings();
    EXPECT_EQ(busOptionsFrom(c.args).broker, c.want);
  }
  reloadSettings();
}

// The outage limit: -outage, else the settings store, else 10 s; a source that is not a number
// from 0 to a day is passed over.
TEST(BusOptions, OutageLimitPrecedence) {
  TempDir dir;
  std::string stored = dir.write("stored", "[bus]\noutage_limit = 30\n");
  std::string bad = dir.write("bad", "[bus]\noutage_limit = soon\n");
  struct Case {
    std::vector<std::string> args;
    std::string settings;
    double want;
  };
  const Case cases[] = {
      {{"zup", "-OUTAGE", "2.5", "x.zup"}, stored, 2.5},
      {{"zup", "x.zup"}, stored, 30},
      {{"zup", "-outage", "-1", "x.zup"}, stored, 30},
      {{"zup", "-outage", "1e9", "x.zup"}, bad, kDefaultOutageLimitSeconds},
      {{"zup", "-outage", "0", "x.zup"}, bad, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    ScopedEnv store("ZUP_SETTINGS", c.settings);
    reloadSettings();
    EXPECT_EQ(busOptionsFrom(c.args).outageLimit, c.want);
  }
  reloadSettings();
}

// The trusted operator users: the option before the environment before the settings store (the
// shipped client settings among them), a comma-separated list with blanks and empty names dropped.
TEST(BusOptions, OperatorUsersPrecedence) {
  TempDir dir;
  const std::string shipped = testing::sourceFile("conf/zelq-client.settings");
  const std::string none = dir.write("none", "[bus]\n");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string settings;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"zup", "x.zup"}, std::nullopt, shipped, {"zupmon"}},
      {{"zup", "x.zup"}, std::nullopt, none, {}},
      {{"zup", "x.zup"}, " ann , ,ben", shipped, {"ann", "ben"}},
      {{"zup", "-Operator-User", "cal", "x.zup"}, "ann", shipped, {"cal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.env.value_or(c.settings));
    ScopedEnv env("ZELQ_OPERATOR_USER", c.env);
    ScopedEnv store("ZUP_SETTINGS", c.settings);
    reloadSettings();
    EXPECT_EQ(busOptionsFrom(c.args).operatorUsers, c.want);
  }
  reloadSettings();
}

// Attempts at once, then 100 ms apart, doubling up to 2 s; a restored link starts afresh.
TEST(ReconnectPolicy, BacksOffUpToTwoSeconds) {
  using namespace std::chrono;
  ReconnectPolicy policy;
  const ReconnectPolicy::Clock::time_point t0{};
  EXPECT_FALSE(policy.down());
  policy.lost(t0);
  EXPECT_TRUE(policy.due(t0));
  ReconnectPolicy::Clock::time_point now = t0;
  for (int wait : {100, 200, 400, 800, 1600, 2000, 2000}) {
    policy.failed(now);
    EXPECT_FALSE(policy.due(now + milliseconds(wait - 1))) << wait;
    EXPECT_TRUE(policy.due(now + milliseconds(wait))) << wait;
    now += milliseconds(wait);
  }
  policy.lost(now);  // the same outage: its start stays
  EXPECT_EQ(policy.since(), t0);
  policy.restored();
  EXPECT_FALSE(policy.down());
  policy.lost(now);
  policy.failed(now);
  EXPECT_TRUE(policy.due(now + milliseconds(100)));
}

TEST(BusOptions, NamespaceIsTheWholeInstanceValue) {
  {
    ScopedEnv env("ZELQ_INSTANCE", "fromenv");
    EXPECT_EQ(busOptionsFrom({"zup", "-instance", "vornex:12", "x.zup"}).instance, "vornex:12");
    EXPECT_EQ(busOptionsFrom({"zup", "x.zup"}).instance, "fromenv");
  }
  ScopedEnv env("ZELQ_INSTANCE", std::nullopt);
  EXPECT_EQ(busOptionsFrom({"zup", "x.zup"}).instance, kDefaultInstance);
}

// Distinct namespaces must give distinct topic levels, and no namespace may add a level, a wildcard,
// or what a NATS subject cannot hold ('.' separates its levels; no blanks).
TEST(BusOptions, TopicsKeepNamespacesApart) {
  const char* names[] = {"vornex:12", "kovo:ab", "a/b", "a%2Fb", "a+b", "#", "a b", "a%20b", "plant.1", "plant%2E1"};
  std::set<std::string> topics;
  for (const char* name : names) {
    std::string topic = presenceTopic(name, 0x10000, "u/c1");
    EXPECT_EQ(topic.find_first_of("+#. "), std::string::npos) << topic;
    EXPECT_EQ(std::count(topic.begin(), topic.end(), '/'), 5) << topic;
    topics.insert(topic);
    std::optional<TopicParts> inbox = parseTopic(name, inboxTopic(name, "u/me", "-/you"));
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->to, "u/me");
    EXPECT_EQ(inbox->from, "-/you");
    EXPECT_FALSE(parseTopic("other", inboxTopic(name, "u/me", "-/you")));
  }
  EXPECT_EQ(topics.size(), std::size(names));
}

// The class of a presence is read from its topic level only in the form presenceTopic writes.
TEST(BusOptions, PresenceTopicsCarryTheClass) {
  struct Case {
    std::string tail;
    std::optional<std::pair<int, std::string>> want;  // class and identity
  };
  const Case cases[] = {
      {"presence/10000/zupsim/n1", std::make_pair(0x10000, std::string("zupsim/n1"))},
      {"presence/800000/-/zelq-800000-1-2", std::make_pair(0x800000, std::string("-/zelq-800000-1-2"))},
      {"presence/010000/zupsim/n1", std::nullopt},  // not canonical: another topic, another ACL line
      {"presence/1000A/u/n", std::nullopt},
      {"presence/0/u/n", std::nullopt},
      {"presence/x/u/n", std::nullopt},
      {"presence/10000/u", std::nullopt},
      {"presence/10000/u/n/extra", std::nullopt},
      {"presence/10000//n", std::nullopt},
      {"to/u/n/from/v", std::nullopt},
      {"to/u/n/from/v/m/x", std::nullopt},
      {"to/u/n/xx/v/m", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::optional<TopicParts> parts = parseTopic("ns", "zelq/ns/" + c.tail);
    ASSERT_EQ(parts.has_value(), c.want.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->kind, TopicParts::Kind::Presence);
    EXPECT_EQ(parts->peerClass, c.want->first);
    EXPECT_EQ(parts->from, c.want->second);
    EXPECT_EQ(presenceTopic("ns", parts->peerClass, parts->from), "zelq/ns/" + c.tail);
  }
}

// A segment puts the inbox under "at/SEG/" (escaped like any level) and nothing else; the receiver
// reads the same identities from either form, and a bridge can route on the prefix.
TEST(BusOptions, InboxTopicsCarryTheSegment) {
  EXPECT_EQ(inboxTopic("ns", "u/me", "-/you"), "zelq/ns/to/u/me/from/-/you");
  EXPECT_EQ(inboxTopic("ns", "u/me", "-/you", "leaf.1"), "zelq/ns/at/leaf%2E1/to/u/me/from/-/you");
  EXPECT_EQ(inboxFilter("ns", "u/me", "leaf1"), "zelq/ns/at/leaf1/to/u/me/from/+/+");
  EXPECT_EQ(busOptionsFrom({"zup", "-SEGMENT", "leaf1", "x.zup"}).segment, "leaf1");
  struct Case {
    std::string tail;
    std::optional<std::string> segment;  // nothing: not an inbox topic
  };
  const Case cases[] = {
      {"to/u/me/from/-/you", ""},
      {"at/leaf1/to/u/me/from/-/you", "leaf1"},
      {"at/to/u/me/from/-/you", std::nullopt},  // "to" taken as the segment leaves no "to/"
      {"at//to/u/me/from/-/you", std::nullopt},
      {"at/leaf1", std::nullopt},
      {"at/leaf1/u/me/from/-/you", std::nullopt},
      {"at/a/b/to/u/me/from/-/you", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::optional<TopicParts> parts = parseTopic("ns", "zelq/ns/" + c.tail);
    ASSERT_EQ(parts.has_value(), c.segment.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->kind, TopicParts::Kind::Inbox);
    EXPECT_EQ(parts->segment, *c.segment);
    EXPECT_EQ(parts->to, "u/me");
    EXPECT_EQ(parts->from, "-/you");
  }
}

// Anonymous clients are named by their client id; an authenticated one hides it behind a public name.
TEST(BusOptions, IdentitiesKeepAuthenticatedClientIdsSecret) {
  BusIdentity anonymous = makeIdentity(0x800000, "");
  EXPECT_EQ(anonymous.user, "-");
  EXPECT_EQ(anonymous.clientId, anonymous.name);
  EXPECT_EQ(anonymous.key(), "-/" + anonymous.name);
  EXPECT_EQ(anonymous.name.find_first_of("/+#"), std::string::npos);

  BusIdentity a = makeIdentity(0x10000, "zupsim");
  BusIdentity b = makeIdentity(0x10000, "zupsim");
  EXPECT_EQ(a.key(), "zupsim/" + a.name);
  EXPECT_NE(a.name, b.name);
  EXPECT_NE(a.clientId, b.clientId);
  EXPECT_EQ(a.clientId.find(a.name), std::string::npos);
  EXPECT_EQ(a.clientId.size(), std::string("zupsim-").size() + 32);

  for (const char* bad : {"-", "a/b", "a+", "#", "a%b", "tab\t"}) EXPECT_FALSE(isTopicSafeUser(bad)) << bad;
  // A '.' or a blank is escaped in the user level, as in any other.
  for (const char* good : {"zup.operator-2", "j smith"}) EXPECT_TRUE(isTopicSafeUser(good)) << good;
  BusIdentity dotted = makeIdentity(0x800000, "j.smith");
  EXPECT_EQ(dotted.key(), "j%2Esmith/" + dotted.name);
  EXPECT_EQ(dotted.clientId.substr(0, 8), "j.smith-");
}

}  // namespace
}  // namespace zup
