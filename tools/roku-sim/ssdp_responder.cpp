#include "ssdp_responder.h"

#include <netinet/in.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/log/log.h"

namespace pavonar::rokusim {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using udp = asio::ip::udp;
using boost::system::error_code;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
using MulticastAll = asio::detail::socket_option::boolean<IPPROTO_IP, IP_MULTICAST_ALL>;

const auto kGroup = asio::ip::make_address_v4("239.255.255.250");
constexpr uint16_t kSsdpPort = 1900;

}  // namespace

SsdpResponder::SsdpResponder(asio::io_context& io, DeviceIdentity identity, std::string address, uint16_t ecp_port)
    : identity_(std::move(identity)), address_(std::move(address)), ecp_port_(ecp_port), group_socket_(io),
      send_socket_(io) {}

std::string SsdpResponder::location() const { return log::format("http://%s:%u/", address_.c_str(), ecp_port_); }

error_code SsdpResponder::start() {
  error_code error;
  const auto own = asio::ip::make_address_v4(address_, error);
  if (error) return error;
  // Bound to the group's address: only the group's datagrams arrive, and of those only the
  // ones of the interface we joined on (not every group any socket of the host joined).
  group_socket_.open(udp::v4(), error);
  if (!error) group_socket_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) group_socket_.set_option(ReusePort(true), error);
  if (!error) group_socket_.set_option(MulticastAll(false), error);
  if (!error) group_socket_.bind(udp::endpoint(kGroup, kSsdpPort), error);
  if (!error) group_socket_.set_option(asio::ip::multicast::join_group(kGroup, own), error);
  if (!error) send_socket_.open(udp::v4(), error);
  if (!error) send_socket_.set_option(asio::ip::multicast::outbound_interface(own), error);
  if (!error) send_socket_.bind(udp::endpoint(own, 0), error);
  if (error) {
    error_code ignored;
    group_socket_.close(ignored);
    send_socket_.close(ignored);
    return error;
  }
  running_ = true;
  send_socket_.send_to(asio::buffer(notify("ssdp:alive")), udp::endpoint(kGroup, kSsdpPort), 0, error);
  receive();
  return {};
}

void SsdpResponder::stop() {
  if (!running_) return;
  running_ = false;
  error_code ignored;
  send_socket_.send_to(asio::buffer(notify("ssdp:byebye")), udp::endpoint(kGroup, kSsdpPort), 0, ignored);
  group_socket_.close(ignored);
  send_socket_.close(ignored);
}

std::string SsdpResponder::answer_for(const std::string& search_target) const {
  if (search_target != "roku:ecp" && search_target != "ssdp:all") return {};
  return "HTTP/1.1 200 OK\r\n"
         "Cache-Control: max-age=3600\r\n"
         "ST: roku:ecp\r\n"
         "USN: " + usn() + "\r\n"
         "Ext: \r\n"
         "Server: Roku/" + identity_.software_version + " UPnP/1.0 Roku/" + identity_.software_version + "\r\n"
         "LOCATION: " + location() + "\r\n"
         "\r\n";
}

std::string SsdpResponder::notify(const char* subtype) const {
  std::string message = "NOTIFY * HTTP/1.1\r\n"
                        "HOST: 239.255.255.250:1900\r\n";
  if (std::string(subtype) == "ssdp:alive") {
    message += "Cache-Control: max-age=3600\r\n"
               "Location: " + location() + "\r\n"
               "Server: Roku/" + identity_.software_version + " UPnP/1.0 Roku/" + identity_.software_version + "\r\n";
  }
  message += "NT: roku:ecp\r\n"
             "NTS: " + std::string(subtype) + "\r\n"
             "USN: " + usn() + "\r\n"
             "\r\n";
  return message;
}

void SsdpResponder::receive() {
  group_socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](error_code error, std::size_t length) {
    if (!running_ || error == asio::error::operation_aborted) return;
    if (!error) handle(length);
    receive();
  });
}

void SsdpResponder::handle(std::size_t length) {
  http::request_parser<http::empty_body> parser;
  parser.eager(false);
  boost::beast::error_code error;
  parser.put(asio::buffer(buffer_.data(), length), error);
  if (!parser.is_header_done()) return;
  const auto& request = parser.get();
  if (request.method_string() != "M-SEARCH") return;
  const auto man = request["MAN"];
  if (man != "\"ssdp:discover\"") return;
  const std::string target(request["ST"]);
  const std::string answer = answer_for(target);
  if (answer.empty()) return;
  send_socket_.send_to(asio::buffer(answer), sender_, 0, error);
  log::out("ssdp answered %s:%u %s", sender_.address().to_string().c_str(), sender_.port(), target.c_str());
}

}  // namespace pavonar::rokusim
