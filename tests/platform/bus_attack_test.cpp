// tests/platform/bus_attack_test.cpp: the attack table of docs/security.md, each row against the production broker setup.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/bus_connection.h"
#include "platform/msg_port.h"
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
using testing::opcodesWithin;
using testing::presenceBytes;

constexpr char kNamespace[] = "attack";
const int kRoles[] = {kClassSimulator, kClassOperator, kClassZup, kClassInstance};

class BusAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::testPki() == nullptr) GTEST_SKIP() << "openssl or mosquitto_passwd is missing";
    broker_ = PrivateBroker::startProduction();
    if (!broker_) GTEST_SKIP() << "mosquitto could not be started";
  }
  // The name part of a connection's identity, which everyone can read in its presence topic.
  static std::string nameOf(const BusConnection& link) {
    return link.clientId().substr(link.clientId().find('/') + 1);
  }
  // A fresh observer's view of who is present in `peerClass`.
  size_t presentSeenByNewcomer(int peerClass) {
    std::unique_ptr<BusConnection> observer = connectAs(*broker_, kNamespace, kClassZup);
    return observer ? observer->presentPeers(peerClass).size() : 0;
  }

  // `client`, of the operator account, announces the operator presence `id` (retained, without a
  // will); then a run connects. Gives the run and its address for that presence (0: not seen).
  std::pair<std::unique_ptr<BusConnection>, int> runBesideOperator(RawClient& client, const std::string& id) {
    client.publish(presenceTopic(kNamespace, kClassOperator, id), presenceBytes(kClassOperator), true);
    client.pumpFor(100ms);
    std::unique_ptr<BusConnection> zup = connectAs(*broker_, kNamespace, kClassZup);
    const int address = zup ? zup->findPeer(kClassOperator) : 0;
    return {std::move(zup), address};
  }
  // A confirmation of the messages up to `upTo`, with `lost` of them missing.
  static std::string ackBytes(uint32_t upTo, uint32_t lost) {
    return frameBytes(static_cast<int>(ControlCode::Ack), true,
                      {BusItem::integer(static_cast<int32_t>(upTo)), BusItem::integer(static_cast<int32_t>(lost))});
  }

  std::unique_ptr<PrivateBroker> broker_;
};

// Row 1: an attacker connecting with a program's public name (or its identity) as client id does not
// push the program off: the client id it connects with is secret.
TEST_F(BusAttack, TakeoverOfEachProgramsIdLeavesItConnected) {
  for (int role : {kClassSimulator, kClassOperator, kClassZup}) {
    SCOPED_TRACE(testing::roleUser(role));
    std::unique_ptr<BusConnection> victim = connectAs(*broker_, kNamespace, role);
    std::unique_ptr<BusConnection> sender = connectAs(*broker_, kNamespace, kClassInstance);
    ASSERT_TRUE(victim && sender);
    for (const std::string& id : {nameOf(*victim), victim->clientId()}) {
      RawClient mallory(*broker_, "mallory", id);
      mallory.pumpFor(200ms);
    }
    sender->sendControl(sender->addressOf(victim->clientId()), ControlCode::Logon);
    BusFrame hello;
    hello.opcode = 77;
    sender->send(sender->addressOf(victim->clientId()), hello);
    EXPECT_EQ(opcodesWithin(*victim, 500ms), std::vector<int>{77});
    EXPECT_TRUE(victim->connected());
  }
}

// Row 2: retained presence claiming any class, under the attacker's own user or a victim's user, is
// refused; so is clearing a real program's presence.
TEST_F(BusAttack, GhostPresenceOfEachClassIsRefused) {
  std::unique_ptr<BusConnection> simulator = connectAs(*broker_, kNamespace, kClassSimulator);
  ASSERT_TRUE(simulator);
  for (const char* attacker : {"mallory", "zupmon"}) {
    RawClient ghost(*broker_, attacker, std::string("ghost-") + attacker);
    ASSERT_TRUE(ghost.connected());
    for (int role : kRoles) {
      if (testing::roleUser(role) == attacker) continue;
      ghost.publish(presenceTopic(kNamespace, role, std::string(attacker) + "/ghost"), presenceBytes(role), true);
      ghost.publish(presenceTopic(kNamespace, role, testing::roleUser(role) + "/ghost"), presenceBytes(role), true);
    }
    ghost.publish(presenceTopic(kNamespace, kClassSimulator, simulator->clientId()), "", true);
    ghost.pumpFor(200ms);
  }
  EXPECT_EQ(presentSeenByNewcomer(kClassSimulator), 1u);  // the real one, still there
  for (int role : {kClassOperator, kClassZup, kClassInstance}) {
    EXPECT_EQ(presentSeenByNewcomer(role), 0u) << std::hex << role;
  }
}

// Row 3: a spy with the operator interface's credentials announcing the simulator class is not seen
// as a simulator, so sets and sends to the class never reach it; a user without a role reads nothing.
TEST_F(BusAttack, SpyClaimingTheSimulatorClassReceivesNothing) {
  std::unique_ptr<BusConnection> spy = connectAs(*broker_, kNamespace, kClassSimulator, "zupmon");
  std::unique_ptr<BusConnection> simulator = connectAs(*broker_, kNamespace, kClassSimulator);
  RawClient listener(*broker_, "mallory", "listener");
  listener.subscribe("#");
  listener.pumpFor(100ms);
  std::unique_ptr<BusConnection> zup = connectAs(*broker_, kNamespace, kClassZup);
  ASSERT_TRUE(spy && simulator && zup);
  std::vector<int> simulators = zup->presentPeers(kClassSimulator);
  ASSERT_EQ(simulators.size(), 1u);
  EXPECT_EQ(zup->peer(simulators[0])->clientId, simulator->clientId());
  BusFrame set;
  set.opcode = 48;
  for (int address : simulators) zup->send(address, set);
  EXPECT_EQ(opcodesWithin(*simulator, 300ms), std::vector<int>{48});
  EXPECT_EQ(opcodesWithin(*spy, 100ms), std::vector<int>{});
  listener.pumpFor(100ms);
  EXPECT_EQ(listener.received(), std::vector<std::string>{});
}

// Row 4: a stop (514) or status (32) whose topic names the operator interface or the simulator as
// sender, published by anyone else, is dropped by the broker.
TEST_F(BusAttack, ForgedStopAndStatusAreDropped) {
  std::unique_ptr<BusConnection> zup = connectAs(*broker_, kNamespace, kClassZup);
  std::unique_ptr<BusConnection> monitor = connectAs(*broker_, kNamespace, kClassOperator);
  std::unique_ptr<BusConnection> simulator = connectAs(*broker_, kNamespace, kClassSimulator);
  ASSERT_TRUE(zup && monitor && simulator);
  for (const char* attacker : {"mallory", "receiver", "zup"}) {
    RawClient forger(*broker_, attacker, std::string("forger-") + attacker);
    forger.publish(inboxTopic(kNamespace, zup->clientId(), monitor->clientId()), frameBytes(514));
    forger.publish(inboxTopic(kNamespace, zup->clientId(), simulator->clientId()), frameBytes(32));
    forger.pumpFor(100ms);
  }
  monitor->send(monitor->addressOf(zup->clientId()), dataFrame(501));
  EXPECT_EQ(opcodesWithin(*zup, 500ms), std::vector<int>{501});
}

// Row 4 for the shared topic: a status published on the simulator's shared topic by any other
// account is dropped by the broker; the run following it gets the simulator's own, once.
TEST_F(BusAttack, ForgedSharedStatusIsDropped) {
  std::unique_ptr<BusConnection> zup = connectAs(*broker_, kNamespace, kClassZup);
  std::unique_ptr<BusConnection> simulator = connectAs(*broker_, kNamespace, kClassSimulator);
  ASSERT_TRUE(zup && simulator);
  const int simulatorAddress = zup->addressOf(simulator->clientId());
  zup->followShared(simulatorAddress, true);
  opcodesWithin(*zup, 200ms);  // the subscription is in place
  for (const char* attacker : {"mallory", "receiver", "zup", "zupmon"}) {
    RawClient forger(*broker_, attacker, std::string("forger-") + attacker);
    forger.publish(sharedTopic(kNamespace, simulator->clientId()), frameBytes(32));
    forger.pumpFor(100ms);
  }
  ASSERT_TRUE(simulator->publishShared(dataFrame(32)));
  std::vector<int> senders;
  Clock::time_point end = Clock::now() + 500ms;
  while (Clock::now() < end) {
    zup->pump(10);
    for (const BusMessage& m : zup->takeMessages()) senders.push_back(m.sender);
  }
  EXPECT_EQ(senders, std::vector<int>{simulatorAddress});
}

// Row 5: a frame over the broker's packet limit ends the sender's connection and reaches nobody; a
// malformed frame from a legitimate sender is dropped by the receiver.
TEST_F(BusAttack, OversizedAndMalformedFramesAreDropped) {
  std::unique_ptr<BusConnection> simulator = connectAs(*broker_, kNamespace, kClassSimulator);
  ASSERT_TRUE(simulator);
  RawClient sender(*broker_, "zup", "big-sender");
  const std::string inbox = inboxTopic(kNamespace, simulator->clientId(), "zup/big");
  sender.publish(inbox, frameBytes(48, false, {BusItem::text(std::string(2 << 20, 'x'))}));
  sender.pumpFor(300ms);
  RawClient other(*broker_, "zup", "bad-sender");
  other.publish(inboxTopic(kNamespace, simulator->clientId(), "zup/bad"), "ZQ\x01\x00garbage");
  other.publish(inboxTopic(kNamespace, simulator->clientId(), "zup/bad"), frameBytes(49));
  EXPECT_EQ(opcodesWithin(*simulator, 500ms), std::vector<int>{49});
  EXPECT_EQ(simulator->malformedCount(), 1u);
  EXPECT_TRUE(simulator->connected());
}

// Row 6: a flood from a user without a role is dropped by the broker; a flood from a role user
// leaves the receiver connected and a later genuine message still arrives.
TEST_F(BusAttack, FloodLeavesTheReceiverWorking) {
  std::unique_ptr<BusConnection> simulator = connectAs(*broker_, kNamespace, kClassSimulator);
  std::unique_ptr<BusConnection> zup = connectAs(*broker_, kNamespace, kClassZup);
  ASSERT_TRUE(simulator && zup);
  const std::string padding(1000, 'f');
  RawClient stranger(*broker_, "mallory", "flood-stranger");
  RawClient insider(*broker_, "receiver", "flood-insider");
  for (int k = 0; k < 2000; ++k) {
    stranger.publish(inboxTopic(kNamespace, simulator->clientId(), "mallory/flood"),
                     frameBytes(67, false, {BusItem::text(padding)}));
    insider.publish(inboxTopic(kNamespace, simulator->clientId(), "receiver/flood"),
                    frameBytes(66, false, {BusItem::text(padding)}));
  }
  std::vector<int> during = opcodesWithin(*simulator, 1000ms);
  EXPECT_EQ(std::count(during.begin(), during.end(), 67), 0);
  zup->send(zup->addressOf(simulator->clientId()), dataFrame(48));
  std::vector<int> after = opcodesWithin(*simulator, 3000ms);
  EXPECT_TRUE(simulator->connected());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), 48);
}

// Issue rows of the account holder's attacks (docs/security.md, Attack table, second part).

// A script account confirms messages to a run that it never sent it, reporting 50 of them
// missing: the run's count of lost messages stays 0, the genuine confirmation still counts, and the
// forged ones are counted.
TEST_F(BusAttack, ForgedConfirmationsAreIgnoredAndCounted) {
  std::unique_ptr<BusConnection> simulator = connectAs(*broker_, kNamespace, kClassSimulator);
  std::unique_ptr<BusConnection> zup = connectAs(*broker_, kNamespace, kClassZup);
  ASSERT_TRUE(zup && simulator);
  const int toSimulator = zup->addressOf(simulator->clientId());
  for (uint32_t k = 0; k < BusConnection::kAckEvery; ++k) zup->send(toSimulator, dataFrame(48));
  const std::string forged = ackBytes(10, 50);
  for (const char* forger : {"zup", "receiver"}) {
    RawClient client(*broker_, forger, std::string("acker-") + forger);
    client.publish(inboxTopic(kNamespace, zup->clientId(), std::string(forger) + "/acker"), forged);
    client.pumpFor(100ms);
  }
  EXPECT_EQ(opcodesWithin(*simulator, 300ms).size(), BusConnection::kAckEvery);  // and confirms them
  opcodesWithin(*zup, 300ms);
  EXPECT_TRUE(zup->confirm(toSimulator, 0ms));  // nothing left unconfirmed
  EXPECT_EQ(zup->lostToPeers(), 0u);
  EXPECT_EQ(zup->forgedAcks(), 2u);
}

// The operator account leaves a retained operator presence that nothing answers: a run that logs on
// to it as its reporting target takes it as gone after the answer limit and sends it nothing more;
// the first thing that comes from it brings it back.
TEST_F(BusAttack, SilentOperatorPresenceIsDroppedUntilItAnswers) {
  RawClient ghost(*broker_, "zupmon", "ghost-client");
  const std::string ghostId = "zupmon/ghost";
  auto [zup, address] = runBesideOperator(ghost, ghostId);
  ASSERT_TRUE(zup && address != 0);
  zup->sendControl(address, ControlCode::Logon);
  zup->markReporting(address);
  opcodesWithin(*zup, BusConnection::kAnswerLimit - 500ms);
  EXPECT_TRUE(zup->peer(address)->present);  // not before the limit
  opcodesWithin(*zup, 1000ms);
  EXPECT_FALSE(zup->peer(address)->present);
  EXPECT_EQ(zup->findPeer(kClassOperator), 0);
  EXPECT_FALSE(zup->send(address, dataFrame(508)));
  ghost.publish(inboxTopic(kNamespace, zup->clientId(), ghostId), ackBytes(0, 0));
  ghost.pumpFor(100ms);
  opcodesWithin(*zup, 200ms);
  EXPECT_TRUE(zup->peer(address)->present);
  EXPECT_TRUE(zup->send(address, dataFrame(508)));
  EXPECT_EQ(zup->forgedAcks(), 0u);
}

// An operator interface that answered once and then hangs (stopped, say) while a run traces on: the
// run's sends wait for it once, at most the reporting limit, and keep only a window's worth of
// messages for it; its next confirmation makes it a peer that is waited for again.
TEST_F(BusAttack, HungOperatorCostsOneShortWaitAndBoundedMemory) {
  RawClient hung(*broker_, "zupmon", "hung-client");
  const std::string hungId = "zupmon/hung";
  auto [zup, address] = runBesideOperator(hung, hungId);
  ASSERT_TRUE(zup && address != 0);
  hung.publish(inboxTopic(kNamespace, zup->clientId(), hungId), ackBytes(0, 0));  // it lived
  hung.pumpFor(100ms);
  zup->markReporting(address);
  const Clock::time_point giveUp = Clock::now() + 20s;  // a wait per send would take an hour
  int sent = 0;
  while (sent < 3000 && Clock::now() < giveUp) sent += zup->send(address, dataFrame(508)) ? 1 : 0;
  EXPECT_EQ(sent, 3000);
  EXPECT_TRUE(zup->peer(address)->passedOver);
  EXPECT_TRUE(zup->peer(address)->present);  // it answered once: not a ghost
  EXPECT_LE(zup->peer(address)->unconfirmed.size(), BusConnection::kWindow);
  hung.publish(inboxTopic(kNamespace, zup->clientId(), hungId), ackBytes(3000, 0));
  hung.pumpFor(100ms);
  opcodesWithin(*zup, 200ms);
  EXPECT_FALSE(zup->peer(address)->passedOver);
  EXPECT_TRUE(zup->peer(address)->unconfirmed.empty());
}

// A script account leaves 66,000 retained presences of its own class: programs of every role (a
// person with an account of their own among the runs) still start and find each other, each keeps
// at most its bound of the flood, and the flood is refused in the count.
TEST(BusPresenceFlood, RetainedFloodLocksNobodyOut) {
  if (testing::testPki() == nullptr) GTEST_SKIP() << "openssl or mosquitto_passwd is missing";
  auto broker = PrivateBroker::startProduction("", testing::personalAclBlock("zup", "cal"));
  ASSERT_TRUE(broker);
  std::unique_ptr<BusConnection> early = connectAs(*broker, kNamespace, kClassSimulator);
  ASSERT_TRUE(early);
  {
    RawClient flooder(*broker, "zup", "flooder");
    ASSERT_TRUE(flooder.connected());
    for (int k = 0; k < 66000; ++k) {
      flooder.publish(presenceTopic(kNamespace, kClassZup, "zup/ghost-" + std::to_string(k)), presenceBytes(kClassZup), true);
      if (k % 1000 == 0) early->pump(0);
    }
    flooder.pumpFor(500ms);
  }
  // `early` keeps beating between the start-ups, or its presence lapses (docs/bus.md, Liveness).
  early->pump(0);
  std::unique_ptr<BusConnection> simulator = connectAs(*broker, kNamespace, kClassSimulator);
  early->pump(0);
  std::unique_ptr<BusConnection> monitor = connectAs(*broker, kNamespace, kClassOperator);
  early->pump(0);
  std::unique_ptr<BusConnection> run = connectAs(*broker, kNamespace, kClassZup, "cal");
  ASSERT_TRUE(simulator && monitor && run);
  EXPECT_EQ(run->presentPeers(kClassSimulator).size(), 2u);
  EXPECT_EQ(run->presentPeers(kClassOperator).size(), 1u);
  run->send(run->addressOf(simulator->clientId()), dataFrame(48));
  EXPECT_EQ(opcodesWithin(*simulator, 500ms), std::vector<int>{48});
  opcodesWithin(*early, 300ms);
  EXPECT_EQ(run->refusedPresences(), 0u);  // a run takes no other run's presence: the flood never reaches it
  for (BusConnection* link : {early.get(), simulator.get(), monitor.get(), run.get()}) {
    if (link != run.get()) {
      EXPECT_GT(link->refusedPresences(), 0u);
    }
    EXPECT_LE(link->knownPeers(), BusConnection::kMaxPresencesPerUser + 4);
    EXPECT_TRUE(link->connected());
  }
}

// One account per person (the role's block copied for each): two operators and two run owners
// each announce their role, but none reads another's inbox, sends as another or announces as another.
TEST(BusPersonalAccounts, PeopleCannotReadOrPoseAsEachOther) {
  if (testing::testPki() == nullptr) GTEST_SKIP() << "openssl or mosquitto_passwd is missing";
  const std::string people = testing::personalAclBlock("zupmon", "ann") + testing::personalAclBlock("zupmon", "ben") +
                             testing::personalAclBlock("zup", "cal") + testing::personalAclBlock("zup", "dee");
  auto broker = PrivateBroker::startProduction("", people);
  ASSERT_TRUE(broker);
  std::unique_ptr<BusConnection> ann = connectAs(*broker, kNamespace, kClassOperator, "ann");
  std::unique_ptr<BusConnection> ben = connectAs(*broker, kNamespace, kClassOperator, "ben");
  std::unique_ptr<BusConnection> cal = connectAs(*broker, kNamespace, kClassZup, "cal");
  ASSERT_TRUE(ann && ben && cal);
  EXPECT_EQ(cal->presentPeers(kClassOperator).size(), 2u);
  RawClient dee(*broker, "dee", "dee-spy");
  dee.subscribe(inboxFilter("+", "ann/+"));
  dee.subscribe(inboxFilter("+", "cal/+"));
  dee.pumpFor(100ms);
  dee.publish(inboxTopic(kNamespace, ann->clientId(), cal->clientId()), frameBytes(514));        // as cal
  dee.publish(inboxTopic(kNamespace, cal->clientId(), ann->clientId()), frameBytes(514));        // as ann
  dee.publish(presenceTopic(kNamespace, kClassZup, "cal/dee-ghost"), presenceBytes(kClassZup), true);
  dee.publish(presenceTopic(kNamespace, kClassOperator, "dee/ghost"), presenceBytes(kClassOperator), true);
  dee.pumpFor(100ms);
  cal->send(cal->addressOf(ann->clientId()), dataFrame(506));
  EXPECT_EQ(opcodesWithin(*ann, 500ms), std::vector<int>{506});
  EXPECT_EQ(opcodesWithin(*cal, 100ms), std::vector<int>{});
  EXPECT_EQ(opcodesWithin(*ben, 100ms), std::vector<int>{});
  dee.pumpFor(100ms);
  EXPECT_EQ(dee.received(), std::vector<std::string>{});
  // A second process of ben's (a run takes no presences of runs, an operator interface does).
  std::unique_ptr<BusConnection> newcomer = connectAs(*broker, kNamespace, kClassOperator, "ben");
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(newcomer->presentPeers(kClassZup).size(), 1u);  // cal's run, no ghost under cal's name
  EXPECT_EQ(newcomer->presentPeers(kClassOperator).size(), 2u);
}

// With client certificates the broker takes the certificate's name as the user: a client presenting
// the zupsim certificate is the simulator whatever user name it gives, and cannot announce another role.
TEST(BusCertificates, TheCertificateNameIsTheIdentity) {
  const testing::TestPki* pki = testing::testPki();
  if (pki == nullptr) GTEST_SKIP() << "openssl or mosquitto_passwd is missing";
  auto broker = PrivateBroker::startProduction("require_certificate true\nuse_identity_as_username true\n");
  ASSERT_TRUE(broker);
  auto withCertificate = [&](int ownClass, const std::string& user) {
    BusOptions options{.broker = *parseBrokerAddress(broker->address()), .instance = kNamespace};
    options.security.username = user;
    options.security.caFile = pki->caFile;
    options.security.certFile = pki->clientCert;
    options.security.keyFile = pki->clientKey;
    return BusConnection::open(options, ownClass, 3000ms);
  };
  std::unique_ptr<BusConnection> simulator = withCertificate(kClassSimulator, "zupsim");
  std::unique_ptr<BusConnection> observer = withCertificate(kClassSimulator, "zupsim");
  // Tried last: its start-up waits out the budget, past the lapse of an unserviced presence.
  std::unique_ptr<BusConnection> impostor = withCertificate(kClassOperator, "zupmon");
  ASSERT_TRUE(simulator && observer);
  EXPECT_FALSE(impostor);  // its topics name a user it is not: not even its own inbox reaches it
  ASSERT_EQ(observer->presentPeers(kClassSimulator).size(), 1u);
  EXPECT_EQ(observer->peer(observer->presentPeers(kClassSimulator)[0])->clientId, simulator->clientId());
  EXPECT_EQ(observer->presentPeers(kClassOperator).size(), 0u);
  // Without a certificate the listener takes nobody, password or not.
  EXPECT_FALSE(connectAs(*broker, kNamespace, kClassZup));
}

}  // namespace
}  // namespace zup
