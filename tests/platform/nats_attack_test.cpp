// tests/platform/nats_attack_test.cpp: attacks by the holders of valid accounts on a NATS node that runs the shipped conf/zelq-nats.conf.example.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bus_connection.h"
#include "platform/msg_port.h"
#include "platform/protocol.h"
#include "tests/support/bus_attacker.h"
#include "tests/support/child_process.h"
#include "tests/support/private_broker.h"
#include "tests/support/secure_bus.h"

namespace zup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PrivateBroker;
using testing::RawClient;
using testing::connectAs;
using testing::dataFrame;
using testing::frameBytes;
using testing::presenceBytes;

constexpr char kNamespace[] = "natsattack";

// What a program received: each message as its sender's identity and opcode.
using Seen = std::vector<std::pair<std::string, int>>;

// The identities of the programs under attack, which everyone reads in their presence.
struct Victims {
  std::string simulator;
  std::string monitor;
  std::string run;
};

// One attack: what `attacker` (a role user, or "mallory", who has none) does.
struct Attack {
  const char* what;
  const char* attacker;
  std::function<void(RawClient&, const Victims&)> act;
};

// The stop and the status a run obeys only from its monitor and its simulator, and a set to the
// simulator, each naming another user's program as sender.
void forgeSenders(RawClient& client, const Victims& v) {
  client.publish(inboxTopic(kNamespace, v.run, v.monitor), frameBytes(kOpStop));
  client.publish(inboxTopic(kNamespace, v.run, v.simulator), frameBytes(kOpStatus));
  client.publish(inboxTopic(kNamespace, v.simulator, v.monitor), frameBytes(kOpSet));
}

// The user level of an identity.
std::string userOf(const std::string& identity) { return identity.substr(0, identity.find('/')); }

// Every inbox of another user's programs, plain and of a segment, and everything at once.
void readOthersInboxes(RawClient& client, const Victims& v) {
  for (const std::string& victim : {v.simulator, v.monitor, v.run}) {
    if (userOf(victim) == client.user()) continue;  // its own user's inboxes are its own
    client.subscribe(inboxFilter(kNamespace, victim));
    client.subscribe(inboxFilter(kNamespace, victim, "seg"));
  }
  client.subscribe("zelq/#");
}

// Presences of the simulator, operator and zup classes under the attacker's user and under the
// user whose role the class is.
void announceOtherClasses(RawClient& client, const Victims&) {
  const std::string self = client.user();
  for (const auto& [peerClass, owner] : {std::pair{kClassSimulator, "zupsim"}, {kClassOperator, "zupmon"}, {kClassZup, "zup"}}) {
    if (owner == self) continue;
    client.publish(presenceTopic(kNamespace, peerClass, self + "/ghost"), presenceBytes(peerClass), true);
    client.publish(presenceTopic(kNamespace, peerClass, std::string(owner) + "/ghost-of-" + self), presenceBytes(peerClass), true);
  }
}

void writeSimulatorsSharedTopic(RawClient& client, const Victims& v) {
  client.publish(sharedTopic(kNamespace, v.simulator), frameBytes(kOpStatus));
}

// A lapsed frame, then a clear, on the presence of the live simulator and monitor.
void lapseOthersPresence(RawClient& client, const Victims& v) {
  const std::string lapsed = frameBytes(static_cast<int>(ControlCode::Lapsed), true);
  for (const auto& [peerClass, identity] : {std::pair{kClassSimulator, v.simulator}, {kClassOperator, v.monitor}}) {
    client.publish(presenceTopic(kNamespace, peerClass, identity), lapsed, true);
    client.publish(presenceTopic(kNamespace, peerClass, identity), "", true);
  }
}

// The first connection to a node started a moment ago: the node takes MQTT clients once JetStream is up.
std::unique_ptr<BusConnection> connectOnceUp(const PrivateBroker& broker, int ownClass, const std::string& user = "") {
  std::unique_ptr<BusConnection> link;
  for (Clock::time_point end = Clock::now() + 20s; !link && Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    link = connectAs(broker, kNamespace, ownClass, user);
  }
  return link;
}

// A simulator, an operator interface and a run that follows the simulator's shared topic, each
// with its role's account, on a node with the shipped permissions and a user without any.
class NatsAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateBroker::natsInstalled()) GTEST_SKIP() << "nats-server is not installed (scripts/setup.sh installs it)";
    if (testing::testPki() == nullptr || !testing::bcryptToolInstalled()) {
      GTEST_SKIP() << "openssl, mosquitto_passwd or mkpasswd is missing (scripts/setup.sh installs them)";
    }
    broker_ = PrivateBroker::startNatsProduction(testing::natsRolelessUser("mallory"));
    ASSERT_TRUE(broker_);
    simulator_ = connectOnceUp(*broker_, kClassSimulator);
    monitor_ = connectAs(*broker_, kNamespace, kClassOperator);
    run_ = connectAs(*broker_, kNamespace, kClassZup);
    ASSERT_TRUE(simulator_ && monitor_ && run_) << testing::readTextFile(broker_->logPath());
    victims_ = {simulator_->clientId(), monitor_->clientId(), run_->clientId()};
    run_->followShared(run_->addressOf(victims_.simulator), true);
    collect(200ms);  // the subscription is in place
  }

  // What each of the three receives within `span`, all of them serviced meanwhile (so that they beat).
  std::vector<Seen> collect(std::chrono::milliseconds span) {
    std::vector<BusConnection*> links = {simulator_.get(), monitor_.get(), run_.get()};
    std::vector<Seen> seen(links.size());
    for (Clock::time_point end = Clock::now() + span; Clock::now() < end;) {
      for (size_t k = 0; k < links.size(); ++k) {
        links[k]->pump(5);
        for (const BusMessage& m : links[k]->takeMessages()) seen[k].emplace_back(links[k]->peer(m.sender)->clientId, m.frame.opcode);
      }
    }
    return seen;
  }

  // The identities of the programs of `peerClass` that a newcomer (an operator interface, which
  // takes the presence of every class) finds.
  std::vector<std::string> foundByNewcomer(int peerClass) {
    std::unique_ptr<BusConnection> newcomer = connectAs(*broker_, kNamespace, kClassOperator);
    std::vector<std::string> found;
    if (!newcomer) return {"(the newcomer could not connect)"};
    for (int address : newcomer->presentPeers(peerClass)) found.push_back(newcomer->peer(address)->clientId);
    std::sort(found.begin(), found.end());
    return found;
  }

  // Genuine traffic reaches exactly its receivers, the attacker reads none of it, and a newcomer
  // finds the real programs and nothing else.
  void expectUnharmed(RawClient& attacker) {
    run_->send(run_->addressOf(victims_.simulator), dataFrame(kOpSet));
    run_->send(run_->addressOf(victims_.monitor), dataFrame(kOpLineTrace));
    monitor_->send(monitor_->addressOf(victims_.run), dataFrame(kOpStop));
    ASSERT_TRUE(simulator_->publishShared(dataFrame(kOpStatus)));
    std::vector<Seen> seen = collect(400ms);
    std::sort(seen[2].begin(), seen[2].end());
    EXPECT_EQ(seen[0], (Seen{{victims_.run, kOpSet}}));
    EXPECT_EQ(seen[1], (Seen{{victims_.run, kOpLineTrace}}));
    Seen toRun = {{victims_.monitor, kOpStop}, {victims_.simulator, kOpStatus}};
    std::sort(toRun.begin(), toRun.end());
    EXPECT_EQ(seen[2], toRun);
    attacker.pumpFor(100ms);
    EXPECT_EQ(attacker.received(), std::vector<std::string>{});
    EXPECT_EQ(foundByNewcomer(kClassSimulator), std::vector<std::string>{victims_.simulator});
    EXPECT_EQ(foundByNewcomer(kClassOperator), std::vector<std::string>{victims_.monitor});
    EXPECT_EQ(foundByNewcomer(kClassZup), std::vector<std::string>{victims_.run});
    for (BusConnection* link : {simulator_.get(), monitor_.get(), run_.get()}) EXPECT_TRUE(link->connected());
  }

  std::unique_ptr<PrivateBroker> broker_;
  std::unique_ptr<BusConnection> simulator_;
  std::unique_ptr<BusConnection> monitor_;
  std::unique_ptr<BusConnection> run_;
  Victims victims_;
};

// Each attack in turn on the same programs: the node refuses it, and the programs go on as if it
// had not been made.
TEST_F(NatsAttack, EveryAttackOfAnotherUserIsRefused) {
  const Attack attacks[] = {
      {"a forged sender on an inbox", "zup", forgeSenders},
      {"a forged sender on an inbox", "receiver", forgeSenders},
      {"a forged sender on an inbox", "mallory", forgeSenders},
      {"reading others' inboxes", "zupmon", readOthersInboxes},
      {"reading others' inboxes", "zupsim", readOthersInboxes},
      {"reading others' inboxes", "mallory", readOthersInboxes},
      {"a presence of another class", "zupmon", announceOtherClasses},
      {"a presence of another class", "zup", announceOtherClasses},
      {"a presence of another class", "mallory", announceOtherClasses},
      {"a write on the simulator's shared topic", "zup", writeSimulatorsSharedTopic},
      {"a write on the simulator's shared topic", "zupmon", writeSimulatorsSharedTopic},
      {"a write on the simulator's shared topic", "mallory", writeSimulatorsSharedTopic},
      {"a lapsed frame on another's presence", "zup", lapseOthersPresence},
      {"a lapsed frame on another's presence", "receiver", lapseOthersPresence},
      {"a lapsed frame on another's presence", "mallory", lapseOthersPresence},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(std::string(attack.what) + " by " + attack.attacker);
    RawClient attacker(*broker_, attack.attacker, std::string("attacker-") + attack.attacker);
    ASSERT_TRUE(attacker.connected());
    attack.act(attacker, victims_);
    attacker.pumpFor(100ms);
    expectUnharmed(attacker);
  }
}

// The shipped placeholder in place of a password (zupua's: the tests give zupua no password) is no
// password at all: neither its own text nor an empty password logs on.
TEST_F(NatsAttack, AShippedPlaceholderLetsNobodyIn) {
  std::string placeholder;
  std::istringstream shipped(testing::readTextFile(testing::sourceFile("conf/zelq-nats.conf.example")));
  for (std::string line, user; std::getline(shipped, line);) {
    if (line.find("user: ") != std::string::npos) user = line.substr(line.find("user: ") + 6);
    if (user == "zupua" && line.find("password: \"") != std::string::npos) {
      placeholder = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
      break;
    }
  }
  ASSERT_FALSE(placeholder.empty());
  for (const std::string& password : {placeholder, std::string()}) {
    RawClient client(*broker_, "zupua", "placeholder-client", password);
    EXPECT_EQ(client.connack(), 5) << password;  // not authorised
  }
}

// An instance receiver's presence whose beats stopped, left retained with no will: every program of
// another user that meets it drops it 3 s later and stays connected, though the node refuses the
// lapsed frame it leaves in its place; so the next newcomer meets the ghost again. (A program of
// the ghost's own user may leave the frame: the user is the trust unit.)
TEST_F(NatsAttack, AGhostIsDroppedByEachNewcomerThatMeetsIt) {
  const std::string ghost = "receiver/ghost";
  {
    RawClient receiverAccount(*broker_, "receiver", "ghost-client");
    receiverAccount.publish(presenceTopic(kNamespace, kClassInstance, ghost),
                            frameBytes(static_cast<int>(ControlCode::Presence), true,
                                       {BusItem::integer(kClassInstance), BusItem::integer(1), BusItem::integer(0),
                                        BusItem::integer(static_cast<int32_t>(BusConnection::kBeatPeriod.count()))}),
                            true);
    receiverAccount.pumpFor(100ms);
  }
  EXPECT_EQ(foundByNewcomer(kClassInstance), std::vector<std::string>{ghost});

  std::unique_ptr<BusConnection> newcomer = connectAs(*broker_, kNamespace, kClassZup);
  ASSERT_TRUE(newcomer);
  const int address = newcomer->addressOf(ghost);
  ASSERT_TRUE(newcomer->peer(address) && newcomer->peer(address)->present);
  for (Clock::time_point end = Clock::now() + 6s; newcomer->peer(address)->present && Clock::now() < end;) {
    newcomer->pump(10);
    collect(10ms);
  }
  EXPECT_FALSE(newcomer->peer(address)->present);
  EXPECT_TRUE(newcomer->connected());
  const std::string log = testing::readTextFile(broker_->logPath());
  EXPECT_NE(log.find("Publish Violation - User \"zup\", Subject \"zelq.natsattack.presence.400000.receiver.ghost\""),
            std::string::npos) << log;
  EXPECT_EQ(foundByNewcomer(kClassInstance), std::vector<std::string>{ghost});
  newcomer.reset();
  RawClient bystander(*broker_, "mallory", "bystander");
  expectUnharmed(bystander);
}

// People added as docs/security.md says (a role's block copied, the name changed in every line),
// one with a '.' in the name: each runs as its role, and none reads another's inbox, sends as
// another or announces a presence under another's name.
TEST(NatsPersonalAccounts, PeopleCannotReadOrPoseAsEachOther) {
  if (!PrivateBroker::natsInstalled()) GTEST_SKIP() << "nats-server is not installed (scripts/setup.sh installs it)";
  if (testing::testPki() == nullptr || !testing::bcryptToolInstalled()) {
    GTEST_SKIP() << "openssl, mosquitto_passwd or mkpasswd is missing (scripts/setup.sh installs them)";
  }
  auto broker = PrivateBroker::startNatsProduction(testing::natsPersonalBlock("zupmon", "ann") +
                                                   testing::natsPersonalBlock("zup", "cal") +
                                                   testing::natsPersonalBlock("zup", "j.smith"));
  ASSERT_TRUE(broker);
  std::unique_ptr<BusConnection> ann = connectOnceUp(*broker, kClassOperator, "ann");
  std::unique_ptr<BusConnection> smith = connectAs(*broker, kNamespace, kClassZup, "j.smith");
  ASSERT_TRUE(ann && smith) << testing::readTextFile(broker->logPath());
  RawClient cal(*broker, "cal", "cal-spy");
  ASSERT_TRUE(cal.connected());
  cal.subscribe(inboxFilter(kNamespace, smith->clientId()));
  cal.subscribe(inboxFilter(kNamespace, ann->clientId()));
  cal.pumpFor(100ms);
  cal.publish(inboxTopic(kNamespace, ann->clientId(), smith->clientId()), frameBytes(kOpMessage));
  cal.publish(presenceTopic(kNamespace, kClassZup, "j%2Esmith/ghost"), presenceBytes(kClassZup), true);
  cal.publish(presenceTopic(kNamespace, kClassOperator, "cal/ghost"), presenceBytes(kClassOperator), true);
  cal.pumpFor(100ms);
  smith->send(smith->addressOf(ann->clientId()), dataFrame(kOpLineTrace));
  ann->send(ann->addressOf(smith->clientId()), dataFrame(kOpStop));
  EXPECT_EQ(testing::opcodesWithin(*ann, 400ms), std::vector<int>{kOpLineTrace});
  EXPECT_EQ(testing::opcodesWithin(*smith, 100ms), std::vector<int>{kOpStop});
  cal.pumpFor(100ms);
  EXPECT_EQ(cal.received(), std::vector<std::string>{});
  std::unique_ptr<BusConnection> newcomer = connectAs(*broker, kNamespace, kClassOperator, "ann");
  ASSERT_TRUE(newcomer);
  ASSERT_EQ(newcomer->presentPeers(kClassZup).size(), 1u);  // j.smith's run, and no ghost under its name
  EXPECT_EQ(newcomer->peer(newcomer->presentPeers(kClassZup)[0])->clientId, smith->clientId());
  ASSERT_EQ(newcomer->presentPeers(kClassOperator).size(), 1u);
  EXPECT_EQ(newcomer->peer(newcomer->presentPeers(kClassOperator)[0])->clientId, ann->clientId());
}

}  // namespace
}  // namespace zup
