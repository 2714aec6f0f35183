// tests/tools/limits_attack_test.cpp: one ordinary account against the shipped production broker: floods of a shared simulator and retained junk.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/bus_connection.h"
#include "platform/event_loop.h"
#include "platform/bus_frame.h"
#include "platform/bus_options.h"
#include "tests/support/secure_bus.h"
#include "tests/support/tools_fixture.h"

namespace zup::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kNamespace[] = "tools-test";  // the fixture's, where zupsim runs


std::string passwordOf(const std::string& user) {
  std::string text = readTextFile(testPki()->passwordFile(user));
  return text.substr(0, text.find('\n'));
}

// An attacker speaking MQTT itself with the credentials of `user` (here the script account
// "zup"): it publishes as fast as the broker takes it, heeding no window and reading no reply.
class RawPublisher {
 public:
  RawPublisher(const PrivateBroker& broker, const std::string& user) : m_(mosquitto_new(nullptr, true, nullptr)) {
    mosquitto_username_pw_set(m_, user.c_str(), passwordOf(user).c_str());
    mosquitto_tls_set(m_, testPki()->caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    connected_ = mosquitto_connect(m_, "127.0.0.1", broker.port(), 30) == MOSQ_ERR_SUCCESS;
  }
  ~RawPublisher() {
    mosquitto_disconnect(m_);
    mosquitto_destroy(m_);
  }
  RawPublisher(const RawPublisher&) = delete;
  RawPublisher& operator=(const RawPublisher&) = delete;

  bool connected() const { return connected_; }
  // Publishes a burst, then writes until the socket has taken it (or the connection is gone).
  bool publish(const std::string& topic, const std::string& payload, bool retain = false, int burst = 1) {
    for (int i = 0; i < burst; ++i) {
      if (mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, retain) !=
          MOSQ_ERR_SUCCESS) {
        return false;
      }
    }
    for (int spins = 0; mosquitto_want_write(m_) && spins < 1000; ++spins) {
      if (mosquitto_loop(m_, 10, 1) != MOSQ_ERR_SUCCESS) return false;
    }
    return mosquitto_loop(m_, 0, 1) == MOSQ_ERR_SUCCESS;
  }

 private:
  mosquitto* m_;
  bool connected_ = false;
};

// A production broker, as shipped (conf/), for every test here.
class LimitsAttack : public ToolsFixture {
 protected:
  void SetUp() override {
    if (testPki() == nullptr) GTEST_SKIP() << "openssl or mosquitto_passwd is missing";
    broker_ = PrivateBroker::startProduction();
    if (!broker_) GTEST_SKIP() << "mosquitto could not be started";
    vyxInitialize("limits-attack", nullptr, 0, 0);
  }

  // The bus identity ("zupsim/NAME") of the simulator, as everyone can read it in its presence.
  std::string simulatorId() {
    BusOptions options{.broker = *parseBrokerAddress(broker_->address()), .instance = kNamespace};
    options.security.username = "zup";
    options.security.password = passwordOf("zup");
    options.security.caFile = testPki()->caFile;
    std::unique_ptr<BusConnection> look = BusConnection::open(options, kClassZup, 3000ms);
    const BusPeer* sim = look ? look->peer(look->findPeer(kClassSimulator)) : nullptr;
    return sim ? sim->clientId : "";
  }
};

// Row 5 of the attack table: 4 connections of the script account send read requests to the shared
// simulator as fast as the broker takes them, while another run writes and reads its variable 20
// times. The simulator serves each sender in turn and drops only the flood's excess: the run gets
// every answer, every set arrives in order, and it ends with exit code 0.
TEST_F(LimitsAttack, AFloodingAccountDoesNotStarveAnotherRunOfTheSimulator) {
#if defined(__SANITIZE_ADDRESS__)
  // The defence needs zupsim to read faster than the broker forwards a flood; built with the
  // sanitizers it reads a few times more slowly than the broker (built without) forwards even one
  // connection's, and the broker's queue for it then drops what comes, the run's messages too.
  GTEST_SKIP() << "zupsim under the sanitizers reads more slowly than the broker forwards a flood";
#endif
  ASSERT_TRUE(startSim("real V 0\n"));
  const std::string simId = simulatorId();
  ASSERT_FALSE(simId.empty());
  BusFrame read;
  read.opcode = 64;  // a read of V, as zup asks it
  read.requestId = 1;
  read.items = {BusItem::text("V")};
  const std::string request = encodeFrame(read);

  std::atomic<bool> flooding = true;
  std::atomic<uint64_t> sent = 0;
  std::vector<std::thread> flooders;
  for (int k = 0; k < 4; ++k) {
    flooders.emplace_back([&, k] {
      RawPublisher flooder(*broker_, "zup");
      const std::string topic = inboxTopic(kNamespace, simId, "zup/flood" + std::to_string(k));
      while (flooding && flooder.connected() && flooder.publish(topic, request, false, 100)) sent += 100;
    });
  }
  std::this_thread::sleep_for(500ms);  // the flood is under way before the run starts

  constexpr int kRounds = 20;
  const std::string script = dir_.write("victim.zup",
                                        "i = 0\n"
                                        "while (i < " + std::to_string(kRounds) + ")\n"
                                        "  i = i + 1\n"
                                        "  {V} = i\n"
                                        "  wait(0.02)\n"
                                        "  if ({V} != i)\n"
                                        "    message(\"read\", {V}, \"after setting\", i)\n"
                                        "    abort\n"
                                        "  end\n"
                                        "end\n"
                                        "message(\"done\", i)\n");
  const Clock::time_point start = Clock::now();
  std::optional<ChildProcess> run = startZup(script);
  ASSERT_TRUE(run);
  const std::optional<int> exitCode = run->waitFor(60s);
  const double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool floodWentOn = sent > 0 && flooding;
  flooding = false;
  for (std::thread& flooder : flooders) flooder.join();

  EXPECT_TRUE(floodWentOn);
  EXPECT_EQ(exitCode, 0) << readTextFile(zupErrPath()) << toolLogs();
  std::string out = readTextFile(zupOutPath());
  EXPECT_NE(out.find("done " + std::to_string(kRounds) + "\n"), std::string::npos) << out;
  std::vector<double> sets;
  for (const JournalRecord& record : simJournal()) {
    if (record.message.opcode == 48 && record.message.items.size() >= 2) {
      if (const double* value = std::get_if<double>(&record.message.items[1])) sets.push_back(*value);
    }
  }
  ASSERT_EQ(sets.size(), static_cast<size_t>(kRounds)) << toolLogs();
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(sets[i], i + 1);
  ASSERT_TRUE(sim_->running()) << toolLogs();
  // What the flood lost is said once, naming the flooder (the simulator's journal keeps the rest).
  std::string simErrors = readTextFile(dir_.path() + "/zupsim.err");
  EXPECT_NE(simErrors.find("zupsim: messages from zup/flood"), std::string::npos) << simErrors;
  EXPECT_EQ(simErrors.find("come faster"), simErrors.rfind("come faster")) << simErrors;
  std::cout << "the run took " << runSeconds << " s while " << sent << " requests were sent" << std::endl;
}

// The resident memory of process `pid`, in bytes (0 when it cannot be read).
size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Row 8: the script account leaves 1 MB retained messages on inbox topics of ever new names (its
// ACL lets it write there, and mosquitto's ACL cannot refuse the retain flag alone). The shipped
// memory_limit bounds what the broker holds: it refuses the excess and disconnects the account,
// stays well under the limit in memory, and others can still connect and talk.
TEST_F(LimitsAttack, RetainedJunkOnInboxesIsBoundedByTheBrokersMemoryLimit) {
  constexpr size_t kMemoryLimit = 268435456;  // memory_limit in conf/zelq-broker.conf
  ASSERT_NE(readTextFile(sourceFile("conf/zelq-broker.conf")).find("memory_limit " + std::to_string(kMemoryLimit)),
            std::string::npos);
  const std::string junk(1000000, 'j');
  int accepted = 0;
  int connections = 0;
  for (int i = 0; i < 400 && connections < 10; ++connections) {
    RawPublisher attacker(*broker_, "zup");
    ASSERT_TRUE(attacker.connected());
    for (; i < 400; ++i) {
      const std::string topic = std::string("zelq/") + kNamespace + "/to/zupsim/x" + std::to_string(i) + "/from/zup/x";
      if (!attacker.publish(topic, junk, true)) break;
      ++accepted;
    }
  }
  std::this_thread::sleep_for(200ms);
  const size_t resident = residentBytes(broker_->pid());
  EXPECT_GT(resident, 0u);
  EXPECT_LT(resident, kMemoryLimit + (64u << 20)) << "the broker holds " << resident << " bytes";
  // A run and the simulator can still meet on the bus and exchange a message.
  ASSERT_TRUE(startSim("real V 0\n")) << readTextFile(broker_->logPath()).substr(0, 2000);
  connectTestPeer(kClassZup);
  int sim = 0;
  ASSERT_TRUE(pumpUntil([&] { return (sim = testPort_->log_on(kClassSimulator)) != 0; }, 3s));
  zelqMsgPort out;
  out.push("V");
  zelqMsgPort* reply = zelqRequestBlock(out, sim, 64, "   ", 5, vyx1Event);
  EXPECT_NE(reply, nullptr);
  std::cout << accepted << " retained 1 MB messages sent on " << connections << " connection(s); the broker holds "
            << resident / (1 << 20) << " MiB" << std::endl;
}

}  // namespace
}  // namespace zup::testing
