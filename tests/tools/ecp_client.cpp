#include "ecp_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sstream>

namespace pavonar::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::optional<std::string> EcpReply::field(const std::string& name) const {
  std::string wanted = "\r\n" + name + ": ";
  auto at = header.find(wanted);
  if (at == std::string::npos) return std::nullopt;
  at += wanted.size();
  return header.substr(at, header.find("\r\n", at) - at);
}

std::optional<EcpReply> ecp_request(const std::string& address, uint16_t port, const std::string& method,
                                    const std::string& target, std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::flat_buffer buffer;
  http::request<http::empty_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, address + ":" + std::to_string(port));
  http::response<http::string_body> response;
  bool done = false;
  stream.expires_after(timeout);
  stream.async_connect({asio::ip::make_address(address), port}, [&](beast::error_code error) {
    if (error) return;
    http::async_write(stream, request, [&](beast::error_code write_error, std::size_t) {
      if (write_error) return;
      http::async_read(stream, buffer, response, [&](beast::error_code read_error, std::size_t) {
        done = !read_error;
      });
    });
  });
  io.run();
  if (!done) return std::nullopt;
  std::ostringstream header;
  header << response.base();
  return EcpReply{response.result_int(), header.str(), response.body()};
}

}  // namespace pavonar::test
