// tools/zupmon/web_server.cpp: HTTP through cpp-httplib; access rules; the outbox between the loop and the streams.
#include "tools/zupmon/web_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstdio>

#include "tools/common/tool_options.h"
#include "tools/zupmon/web_assets.h"

namespace zup {

namespace {

constexpr int kStreamWaitMs = 15000;  // a comment line then keeps idle proxies and the browser's stream open
constexpr char kTokenMark[] = "@TOKEN@";  // in the page, where its asset links take the token

// Equal texts, compared in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The host part of a Host header: "127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "::1".
std::string_view hostPart(std::string_view header) {
  if (!header.empty() && header.front() == '[') {
    size_t close = header.find(']');
    return close == std::string_view::npos ? header : header.substr(1, close - 1);
  }
  size_t colon = header.rfind(':');
  return colon == std::string_view::npos ? header : header.substr(0, colon);
}

void setSecurityHeaders(httplib::Response& res) {
  // Scripts and styles from the page's own origin only; no framing (a framed Stop button could be
  // clicked for the user); no token in a Referer.
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; "
                 "base-uri 'none'; form-action 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

std::optional<WebAddress> parseWebAddress(std::string_view text) {
  WebAddress address;
  std::string_view portText = text;
  size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return std::nullopt;
    address.host = std::string(host);
    portText = text.substr(colon + 1);
  }
  std::optional<int> port = parseInteger(portText);
  if (!port || *port < 0 || *port > 65535) return std::nullopt;
  address.port = *port;
  return address;
}

bool isLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host.substr(0, 4) == "127.";
}

std::string makeAccessToken() {
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  std::string token;
  char hex[3];
  for (unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

std::string RequestRules::checkRead(std::string_view host, std::string_view tokenParam) const {
  if (loopback && !isLoopbackHost(hostPart(host))) return "this console answers only to a loopback host name";
  // Every path, assets too: without the token a request learns nothing, not even that this is the console.
  if (token.empty() || !sameSecret(tokenParam, token)) return "a valid token is required";
  return "";
}

std::string RequestRules::checkStop(std::string_view host, std::string_view origin, std::string_view tokenParam) const {
  if (std::string why = checkRead(host, tokenParam); !why.empty()) return why;
  // A form or script on another site can post here too; only the page itself sends our own origin.
  if (origin.empty() || origin != "http://" + std::string(host)) return "the stop must come from the console's own page";
  return "";
}

void WebOutbox::publish(std::string batch, std::optional<std::string> snapshot) {
  {
    std::lock_guard lock(mutex_);
    batches_.emplace_back(++last_, std::move(batch));
    if (batches_.size() > kKeptBatches) batches_.pop_front();
    if (snapshot) {
      snapshot_ = std::move(*snapshot);
      snapshotSeq_ = last_;
    }
  }
  changed_.notify_all();
}

void WebOutbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool WebOutbox::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<std::string> WebOutbox::waitAfter(std::optional<uint64_t>& seen, int limitMs) {
  std::unique_lock lock(mutex_);
  std::vector<std::string> out;
  bool behind = seen && !batches_.empty() && batches_.front().first > *seen + 1;
  if (!seen || behind) {
    out.push_back(snapshot_.empty() ? std::string(R"({"snapshot":{"runs":[],"log":[]}})") : snapshot_);
    seen = snapshotSeq_;
  } else {
    changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return closed_ || last_ > *seen; });
  }
  if (closed_) return {};
  for (const auto& [number, text] : batches_) {
    if (number > *seen) out.push_back(text);
  }
  seen = last_;
  return out;
}

WebServer::WebServer(HttpLimits limits) : server_(std::make_unique<GuardedHttpServer>(limits)) {}

WebServer::~WebServer() {
  stop();
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

std::string WebServer::start(const WebAddress& address, std::string token) {
  if (token.empty()) return "the console has no access token";
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return "cannot make a pipe";
  rules_.token = std::move(token);
  rules_.loopback = isLoopbackHost(address.host);
  host_ = address.host;
  route();
  int port = address.port;
  if (port == 0) {
    port = server_->bind_to_any_port(address.host);
    if (port < 0) return "cannot listen on " + address.host;
  } else if (!server_->bind_to_port(address.host, port)) {
    return "cannot listen on " + address.host + ":" + std::to_string(port);
  }
  rules_.port = port;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return "";
}

void WebServer::stop() {
  outbox_.close();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string WebServer::url() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(rules_.port) + "/?token=" + rules_.token;
}

bool WebServer::takeStopRequest() {
  char bytes[16];
  bool any = false;
  while (::read(stopPipe_[0], bytes, sizeof bytes) > 0) any = true;
  return any;
}

void WebServer::route() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    setSecurityHeaders(res);
    std::string why = req.method == "POST" && req.path == "/stop"
                          ? rules_.checkStop(req.get_header_value("Host"), req.get_header_value("Origin"),
                                             req.get_param_value("token"))
                          : rules_.checkRead(req.get_header_value("Host"), req.get_param_value("token"));
    if (why.empty()) return httplib::Server::HandlerResponse::Unhandled;
    refuse(res, 403, why);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Post("/stop", [this](const httplib::Request&, httplib::Response& res) {
    char byte = 1;
    bool sent = ::write(stopPipe_[1], &byte, 1) == 1;
    res.status = sent ? 202 : 503;
    res.set_content(sent ? "{\"stop\":\"requested\"}" : "{\"stop\":\"busy\"}", "application/json");
  });
  server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Accel-Buffering", "no");
    auto seen = std::make_shared<std::optional<uint64_t>>();
    res.set_chunked_content_provider("text/event-stream", [this, seen](size_t, httplib::DataSink& sink) {
      std::vector<std::string> texts = outbox_.waitAfter(*seen, kStreamWaitMs);
      if (outbox_.closed()) {
        sink.done();
        return true;
      }
      std::string out = texts.empty() ? ": idle\n\n" : "";
      for (const std::string& text : texts) out += "data: " + text + "\n\n";
      return sink.write(out.data(), out.size());
    });
  });
  server_->Get(R"(/[a-zA-Z0-9_.\-]*)", [this](const httplib::Request& req, httplib::Response& res) {
    const WebAsset* asset = findWebAsset(req.path == "/index.html" ? "/" : req.path);
    if (!asset) return refuse(res, 404, "not found");
    std::string body(asset->body);
    size_t from = asset->path == "/" ? 0 : std::string::npos;  // only the page links to the others
    for (size_t at = body.find(kTokenMark, from); at != std::string::npos; at = body.find(kTokenMark, at)) {
      body.replace(at, sizeof kTokenMark - 1, rules_.token);
    }
    res.set_content(body, std::string(asset->contentType).c_str());
  });
}

}  // namespace zup
