#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pavonar::test {

LoopbackClient::LoopbackClient(uint16_t port, std::chrono::milliseconds timeout) : timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

uint16_t LoopbackClient::local_port() const {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool LoopbackClient::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool LoopbackClient::fill() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> LoopbackClient::read_until(const std::string& delimiter) {
  for (;;) {
    auto pos = buffer_.find(delimiter);
    if (pos != std::string::npos) {
      std::string out = buffer_.substr(0, pos + delimiter.size());
      buffer_.erase(0, pos + delimiter.size());
      return out;
    }
    if (!fill()) return std::nullopt;
  }
}

std::optional<std::string> LoopbackClient::read_exact(std::size_t n) {
  while (buffer_.size() < n)
    if (!fill()) return std::nullopt;
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

std::optional<LoopbackClient::Response> LoopbackClient::read_response() {
  auto header = read_until("\r\n\r\n");
  if (!header) return std::nullopt;
  Response r{*header, {}};
  if (auto length = header_value(r.header, "Content-Length")) {
    auto body = read_exact(std::stoul(*length));
    if (!body) return std::nullopt;
    r.body = *body;
  }
  return r;
}

bool LoopbackClient::closed_by_peer() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void LoopbackClient::abort() {
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> header_value(const std::string& header, const std::string& name) {
  std::string key = "\r\n" + name + ": ";
  auto pos = header.find(key);
  if (pos == std::string::npos) return std::nullopt;
  pos += key.size();
  return header.substr(pos, header.find("\r\n", pos) - pos);
}

}  // namespace pavonar::test
