// tests/tools/web_console_test.cpp: the web console's feed, its access rules, and its server over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "tools/zupmon/monitor.h"
#include "tools/zupmon/web_feed.h"
#include "tools/zupmon/web_server.h"

namespace zup {
namespace {

using nlohmann::json;

Message message(int opcode, std::vector<Item> items, double msgTime = 0.0, int sender = 4) {
  Message m;
  m.opcode = opcode;
  m.sender = sender;
  m.items = std::move(items);
  m.msgTime = msgTime;
  return m;
}

void transfer(WebFeed& feed, const std::vector<std::string>& lines, int sender = 4) {
  feed.handle(message(kOpScriptStart, {}, 0, sender));
  feed.handle(message(kOpScriptName, {std::string("t.zup")}, 0, sender));
  for (size_t i = 0; i < lines.size(); ++i) {
    feed.handle(message(kOpScriptLine, {static_cast<int>(i + 1), lines[i]}, 0, sender));
  }
  feed.handle(message(kOpScriptEnd, {}, 0, sender));
}

json events(WebFeed& feed) {
  std::string batch = feed.takeBatch(1.0);
  return batch.empty() ? json::array() : json::parse(batch)["events"];
}

TEST(WebFeed, FollowsARunThroughLinesEventsRampsAndItsEnd) {
  WebFeed feed;
  transfer(feed, {"when ({X} > 1)", "  message(\"<b>x</b>\")", "end", "ramp( {VALVE} , 1, 4, 1)"});
  feed.handle(message(kOpRunStart, {}, 10.0));
  feed.handle(message(kOpEventRegistered, {1}));
  feed.handle(message(kOpLineTrace, {4}, 10.0));
  feed.handle(message(kOpRampProgress, {4, 1}, 10.0));
  feed.handle(message(kOpRampProgress, {4, 2}, 11.0));
  feed.handle(message(kOpRampProgress, {4, 3}, 14.0));
  feed.handle(message(kOpLineTrace, {1}, 15.0));
  feed.handle(message(kOpMessageText, {std::string("<b>x</b>\n")}, 15.0));
  feed.handle(message(kOpEventCheck, {}));
  feed.handle(message(kOpRunDone, {}, 16.0));
  EXPECT_EQ(feed.rampVariable(4, 4), "VALVE");
  EXPECT_EQ(feed.rampVariable(4, 1), "");

  json got = events(feed);
  std::vector<std::string> kinds;
  for (const json& e : got) kinds.push_back(e["t"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"script", "start", "event", "line", "ramp", "ramp", "ramp", "fired", "line",
                                             "message", "done"}));
  EXPECT_EQ(got[0]["lines"].size(), 4u);
  EXPECT_EQ(got[0]["name"], "t.zup");
  EXPECT_EQ(got[5]["step"], 1);
  EXPECT_DOUBLE_EQ(got[5]["progress"].get<double>(), 0.25);  // one of four model seconds
  EXPECT_EQ(got[6]["progress"], 1.0);
  EXPECT_EQ(got[9]["text"], "<b>x</b>");  // as sent: the page puts it in as text
  EXPECT_EQ(got[10]["outcome"], "done");
  EXPECT_EQ(events(feed), json::array());

  json snapshot = json::parse(feed.snapshot())["snapshot"];
  ASSERT_EQ(snapshot["runs"].size(), 1u);
  EXPECT_EQ(snapshot["runs"][0]["line"], 1);
  EXPECT_EQ(snapshot["runs"][0]["outcome"], "done");
  EXPECT_EQ(snapshot["runs"][0]["pending"], json::array());
}

TEST(WebFeed, TellsRunsApartAndMarksAStopOnlyOnRunsStillGoing) {
  WebFeed feed;
  transfer(feed, {"execute(\"b.zup\")"}, 4);
  transfer(feed, {"wait(100)"}, 9);
  feed.handle(message(kOpLineTrace, {1}, 1.0, 9));
  feed.handle(message(kOpRunDone, {}, 2.0, 4));
  feed.stopSent(4);  // already done: no change
  feed.stopSent(9);
  feed.runLeft(4);  // a done run leaving changes nothing
  feed.runLeft(9);
  transfer(feed, {"abort"}, 12);
  feed.runLeft(12);
  json got = events(feed);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[2]["run"], 9);
  EXPECT_EQ(got[4], (json{{"t", "done"}, {"run", 9}, {"time", 1.0}, {"outcome", "stop sent"},
                          {"reason", "stop sent by zupmon"}}));
  EXPECT_EQ(got[5]["outcome"], "stopped");
  EXPECT_EQ(got[7]["outcome"], "ended without done");  // its abort line never ran
  EXPECT_EQ(got[7]["run"], 12);
}

// How a run ends, from what zupmon hears of it: zup's own words where they are certain, and an
// ended run has no event block pending any more.
TEST(WebFeed, NamesHowEachRunEndedAndDropsItsPendingEventBlocks) {
  struct Case {
    const char* what;
    std::string lastLine;  // the script's line 2, traced last
    bool stopSent;
    bool reportsDone;
    const char* outcome;
    const char* reason;
  };
  const Case cases[] = {
      {"done", "wait(1)", false, true, "done", "script done"},
      {"stopped", "wait(1000)", true, false, "stopped", "zup: Execution stopped - aborting!"},
      {"an abort", "  ABORT  // out of range", false, false, "aborted", "Aborting! (abort at line 2)"},
      {"a name that starts like abort", "aborted = 1", false, false, "ended without done",
       "left the bus after line 2 without reporting done: its simulator went away or its process ended (zup's "
       "standard error says why)"},
      {"a stop while on an abort line", "abort", true, false, "stopped", "zup: Execution stopped - aborting!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebFeed feed;
    transfer(feed, {"when ({X} > 1)", c.lastLine, "end"});
    feed.handle(message(kOpEventRegistered, {1}));
    feed.handle(message(kOpLineTrace, {2}, 3.0));
    if (c.stopSent) feed.stopSent(4);
    if (c.reportsDone) feed.handle(message(kOpRunDone, {}, 3.5));
    feed.runLeft(4);
    feed.runLeft(4);  // the log-off and the presence leaving: one end only
    json got = events(feed);
    ASSERT_EQ(got.back()["t"], "done");
    EXPECT_EQ(got.back()["outcome"], c.outcome);
    EXPECT_EQ(got.back()["reason"], c.reason);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const json& e) { return e["t"] == "done"; }),
              c.stopSent && !c.reportsDone ? 2 : 1);
    json run = json::parse(feed.snapshot())["snapshot"]["runs"][0];
    EXPECT_EQ(run["pending"], json::array());
    EXPECT_EQ(run["outcome"], c.outcome);
    EXPECT_EQ(run["reason"], c.reason);
  }
}

// Numbers the page shows come with the text zup's message would print for them.
TEST(WebFeed, GivesShownNumbersTheirTextAsAMessagePrintsThem) {
  WebFeed feed;
  transfer(feed, {"ramp({VALVE}, 1, 4, 1)", "message(\"x\")"});
  feed.handle(message(kOpLineTrace, {1}, 10.0));
  feed.handle(message(kOpLineTrace, {2}, 12.0));
  feed.handle(message(kOpMessageText, {std::string("to the instance\n")}));  // carries no model time
  // A read answered after later lines is stamped with the run's clock, so the log stays in order.
  feed.rampValue(4, 1, "VALVE", 0.15000000000000002, 11.0);
  feed.rampValue(4, 1, "VALVE", nullptr, 13.0);
  feed.record(12.5, 1, {{"LEVEL", 0.1 + 0.2}, {"ALARMS", 3}, {"UNIT", "tank 1"}, {"NOPE", nullptr}});
  json got = events(feed);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_FALSE(got[3].contains("time"));
  EXPECT_EQ(got[4]["text"], "0.15");
  EXPECT_EQ(got[4]["value"], 0.15000000000000002);  // the value itself is kept for plots
  EXPECT_EQ(got[4]["time"], 12.0);
  EXPECT_EQ(got[5]["text"], nullptr);
  EXPECT_EQ(got[5]["time"], 13.0);
  EXPECT_EQ(got[6]["texts"], (json{{"LEVEL", "0.3"}, {"ALARMS", "3"}, {"UNIT", "tank 1"}, {"NOPE", nullptr}}));

  // VORNEX_PREC sets the digits, as it does for zup's message.
  ASSERT_EQ(setenv("VORNEX_PREC", "3", 1), 0);
  WebFeed threeDigits;
  unsetenv("VORNEX_PREC");
  threeDigits.record(1.0, 1, {{"PI", 3.14159265358979}, {"BIG", 123456789.0}});
  EXPECT_EQ(events(threeDigits)[0]["texts"], (json{{"PI", "3.14"}, {"BIG", "1.23e+08"}}));
}

TEST(WebFeed, BoundsTheLogEventsOfOneBatchAndCountsTheRest) {
  WebFeed feed;
  transfer(feed, {"while (1)", "end"});
  for (int i = 0; i < 5000; ++i) feed.handle(message(kOpLineTrace, {1 + i % 2}, i * 0.001));
  feed.handle(message(kOpMessageText, {std::string("still here")}, 5.0));
  feed.handle(message(kOpRunDone, {}, 5.0));
  json batch = json::parse(feed.takeBatch(1.0));
  // The script, the first lines, and the message and the end, which are never dropped.
  ASSERT_EQ(batch["events"].size(), 3 + WebFeed::kMaxLogEventsPerBatch);
  EXPECT_EQ(batch["events"].back()["t"], "done");
  EXPECT_EQ(batch["dropped"], 5000 - WebFeed::kMaxLogEventsPerBatch);
  json snapshot = json::parse(feed.snapshot())["snapshot"];
  EXPECT_EQ(snapshot["runs"][0]["line"], 2);  // where the run really is, not where the batch stopped
  EXPECT_EQ(snapshot["runs"][0]["outcome"], "done");
  EXPECT_EQ(snapshot["log"].size(), WebFeed::kSnapshotLog);
}

TEST(WebAddress, ReadsHostAndPort) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, int>> want;
  } cases[] = {
      {"8080", std::pair<std::string, int>{"127.0.0.1", 8080}},
      {"0", std::pair<std::string, int>{"127.0.0.1", 0}},
      {"0.0.0.0:80", std::pair<std::string, int>{"0.0.0.0", 80}},
      {"[::1]:9000", std::pair<std::string, int>{"::1", 9000}},
      {"host:", std::nullopt},
      {":80", std::nullopt},
      {"70000", std::nullopt},
      {"x", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<WebAddress> got = parseWebAddress(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::make_pair(got->host, got->port), *c.want) << c.text;
    }
  }
}

TEST(RequestRules, EveryRequestNeedsTheTokenAndOnLoopbackALoopbackHost) {
  RequestRules local{"s3cret", true, 8080};
  RequestRules remote{"s3cret", false, 8080};
  RequestRules none{"", true, 8080};
  struct Case {
    const RequestRules* rules;
    const char* host;
    const char* token;
    bool allowed;
  } cases[] = {
      {&local, "127.0.0.1:8080", "s3cret", true},
      {&local, "localhost:8080", "s3cret", true},
      {&local, "[::1]:8080", "s3cret", true},
      {&local, "127.0.0.1:8080", "", false},  // another local user who found the port
      {&local, "attacker.example:8080", "s3cret", false},  // a rebound name reaching our loopback port
      {&remote, "plant-pc:8080", "s3cret", true},
      {&remote, "plant-pc:8080", "", false},
      {&remote, "plant-pc:8080", "s3cret-", false},
      {&remote, "plant-pc:8080", "S3CRET", false},
      {&none, "127.0.0.1:8080", "", false},  // no token made: nothing is served
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rules->checkRead(c.host, c.token).empty(), c.allowed) << c.host << " " << c.token;
  }
  EXPECT_EQ(remote.checkStop("plant-pc:8080", "http://plant-pc:8080", "s3cret"), "");
  EXPECT_NE(remote.checkStop("plant-pc:8080", "http://plant-pc:8080", ""), "");
  EXPECT_NE(remote.checkStop("plant-pc:8080", "http://evil.example", "s3cret"), "");
  EXPECT_NE(remote.checkStop("plant-pc:8080", "", "s3cret"), "");
  EXPECT_EQ(local.checkStop("127.0.0.1:8080", "http://127.0.0.1:8080", "s3cret"), "");
  EXPECT_NE(local.checkStop("127.0.0.1:8080", "null", "s3cret"), "");
  EXPECT_NE(local.checkStop("127.0.0.1:8080", "http://127.0.0.1:8080", ""), "");
  EXPECT_EQ(makeAccessToken().size(), 32u);
  EXPECT_NE(makeAccessToken(), makeAccessToken());
}

class WebServerTest : public ::testing::Test {
 protected:
  // Serves on a free loopback port with the token "t0ken", as zupmon does.
  void serve(HttpLimits limits = {}) {
    server_ = std::make_unique<WebServer>(limits);
    ASSERT_EQ(server_->start(WebAddress{"127.0.0.1", 0}, "t0ken"), "");
    std::string url = server_->url();
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(5, 0);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int status(const std::string& path) {
    auto answer = client_->Get(path);
    return answer ? answer->status : -1;
  }

  std::unique_ptr<WebServer> server_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebServerTest, ServesThePageAndItsAssetsOnlyWithTheToken) {
  serve();
  EXPECT_EQ(server_->url(), origin() + "/?token=t0ken");
  auto page = client_->Get("/?token=t0ken");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("console.js?token=t0ken"), std::string::npos);  // the page's own links carry it
  EXPECT_EQ(page->body.find("@TOKEN@"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
  for (const char* path : {"/", "/index.html", "/events", "/console.js", "/uPlot.iife.min.js", "/uPlot.LICENSE.txt",
                           "/nothing.js", "/?token=t0ke", "/events?token="}) {
    auto refused = client_->Get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 403) << path;
    EXPECT_EQ(refused->body, "a valid token is required\n") << path;  // not even which paths exist
  }
  EXPECT_EQ(status("/uPlot.iife.min.js?token=t0ken"), 200);
  EXPECT_EQ(status("/nothing.js?token=t0ken"), 404);
  // The page names its icon, so a browser asks for it with the token and gets one.
  EXPECT_NE(page->body.find("href=\"favicon.svg?token=t0ken\""), std::string::npos);
  auto icon = client_->Get("/favicon.svg?token=t0ken");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml; charset=utf-8");
  EXPECT_EQ(icon->body.rfind("<svg", 0), 0u);
}

TEST_F(WebServerTest, GrantsAStopOnlyAsAPostFromItsOwnOriginWithTheToken) {
  serve();
  httplib::Headers own = {{"Origin", origin()}};
  httplib::Headers foreign = {{"Origin", "http://evil.example"}};
  EXPECT_EQ(client_->Post("/stop?token=t0ken", foreign, "", "text/plain")->status, 403);
  EXPECT_EQ(client_->Post("/stop", own, "", "text/plain")->status, 403);
  EXPECT_EQ(client_->Get("/stop?token=t0ken", own)->status, 404);
  EXPECT_FALSE(server_->takeStopRequest());
  EXPECT_EQ(client_->Post("/stop?token=t0ken", own, "", "text/plain")->status, 202);
  EXPECT_TRUE(server_->takeStopRequest());
  EXPECT_FALSE(server_->takeStopRequest());
}

// A raw TCP connection to the console, for clients that do not play by the rules.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view text) { [[maybe_unused]] auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Whether the server closes the connection within `limit`; what it sent before is in `received`.
  bool closedWithin(std::chrono::milliseconds limit, std::string& received) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char bytes[512];
      ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
      if (got <= 0) return true;
      received.append(bytes, static_cast<size_t>(got));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// 16 slow-loris clients, each sending its head a line a second, neither stop the console nor hold
// it: it answers meanwhile, and ends each of them at the head time-out, with nothing of the run.
TEST_F(WebServerTest, SlowClientsAreCutOffAtTheHeadLimitAndOthersAreServedMeanwhile) {
  const auto limit = std::chrono::milliseconds(1500);
  serve(HttpLimits{.requestHead = limit, .idle = limit});
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET /?token=t0ken HTTP/1.1\r\n");
  }
  for (int second = 0; second < 2; ++second) {
    EXPECT_EQ(status("/?token=t0ken"), 200) << "while the slow clients are connected";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto& connection : slow) connection->send("X-Slow: 1\r\n");
  }
  for (auto& connection : slow) {
    std::string received;
    EXPECT_TRUE(connection->closedWithin(limit, received));
    EXPECT_EQ(received.find("console"), std::string::npos) << received;
  }
  EXPECT_EQ(status("/?token=t0ken"), 200);
}

// Past the connection cap a client is refused at once (503), not queued behind the idle ones; an
// idle connection is closed at the limit, and then the console serves again.
TEST_F(WebServerTest, RefusesPastTheConnectionCapAndClosesIdleConnections) {
  const auto limit = std::chrono::milliseconds(1500);
  serve(HttpLimits{.requestHead = limit, .idle = limit, .maxConnections = 4});
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all four taken up by the server
  EXPECT_EQ(status("/?token=t0ken"), 503);
  for (auto& connection : idle) {
    std::string received;
    EXPECT_TRUE(connection->closedWithin(limit + std::chrono::milliseconds(1000), received));
  }
  EXPECT_EQ(status("/?token=t0ken"), 200);
  // A kept-alive connection that goes quiet after its request is closed at the idle limit too.
  RawConnection kept(port_);
  kept.send("GET /console.css?token=t0ken HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string received;
  EXPECT_TRUE(kept.closedWithin(limit + std::chrono::milliseconds(1000), received));
  EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
}

TEST_F(WebServerTest, StreamsTheSnapshotThenEachBatch) {
  serve();
  server_->outbox().publish(R"({"events":[1]})", std::string(R"({"snapshot":{"runs":[]}})"));
  std::string received;
  std::thread publisher([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server_->outbox().publish(R"({"events":[2]})", std::nullopt);
  });
  client_->Get("/events?token=t0ken", [&](const char* data, size_t length) {
    received.append(data, length);
    return received.find(R"([2])") == std::string::npos;  // stop reading after the second batch
  });
  publisher.join();
  EXPECT_EQ(received, "data: {\"snapshot\":{\"runs\":[]}}\n\ndata: {\"events\":[2]}\n\n");
}

}  // namespace
}  // namespace zup
