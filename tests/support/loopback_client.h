#pragma once
// A blocking TCP client for loopback tests: send bytes, read exact amounts or up to a
// delimiter, and tell whether the server closed the connection. Every read is bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pavonar::test {

class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // The client's own port (what the server sees as the peer's port).
  uint16_t local_port() const;
  bool send(const std::string& bytes);
  // Bytes up to and including `delimiter`; none on close or time-out.
  std::optional<std::string> read_until(const std::string& delimiter);
  // Exactly `n` bytes; none on close or time-out.
  std::optional<std::string> read_exact(std::size_t n);
  // The response header (through the blank line) and the body that its Content-Length names.
  struct Response {
    std::string header;
    std::string body;
  };
  std::optional<Response> read_response();
  // True when the server closes the connection (end of stream or reset) within the time-out.
  bool closed_by_peer();
  // Resets the connection (RST) instead of closing it cleanly.
  void abort();

 private:
  bool fill();
  int fd_ = -1;
  std::string buffer_;
  std::chrono::milliseconds timeout_;
};

// The value of a header line ("Name: value\r\n") in a response header, if present.
std::optional<std::string> header_value(const std::string& header, const std::string& name);

}  // namespace pavonar::test
