#pragma once
// A loopback HTTP server for the URL-loading tests: answers each request with what the
// test's script returns, which may be raw bytes (to misbehave), pieces sent with pauses, or
// silence. Binds port 0 on 127.0.0.1 and serves on a thread of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pavonar::test {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // any letter case
};

struct ScriptedReply {
  std::vector<std::string> pieces;  // written in order, then the connection is closed
  std::chrono::milliseconds pause{0};  // between two pieces
  bool silent = false;                 // accept and never answer

  static ScriptedReply raw(std::string bytes) { return {{std::move(bytes)}}; }
  // A complete answer with Content-Length and any extra header lines ("Name: value").
  static ScriptedReply http(int status, std::string body = {},
                            std::vector<std::string> header_lines = {});
  static ScriptedReply none() { return {{}, {}, true}; }
};

class ScriptedHttpServer {
 public:
  using Script = std::function<ScriptedReply(const ReceivedRequest&)>;
  // Listens on a free port of `address` (any loopback address).
  explicit ScriptedHttpServer(Script script, const std::string& address = "127.0.0.1");
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  uint16_t port() const;
  std::string url(const std::string& path) const;  // "http://<address>:<port><path>"
  std::vector<ReceivedRequest> received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens.
uint16_t closed_port();

}  // namespace pavonar::test
