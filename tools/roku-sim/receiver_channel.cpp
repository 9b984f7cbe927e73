#include "receiver_channel.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <optional>

#include "platform/log/log.h"
#include "receiver_run.h"

namespace pavonar::rokusim {
namespace {

const std::string* parameter(const QueryParameters& parameters, const std::string& name) {
  for (const auto& [key, value] : parameters)
    if (key == name) return &value;
  return nullptr;
}

// The server the launch names, when "ip" is an address and "p" a port other than 0.
std::optional<boost::asio::ip::tcp::endpoint> server_of(const QueryParameters& parameters) {
  const std::string* ip = parameter(parameters, "ip");
  const std::string* p = parameter(parameters, "p");
  if (!ip || !p || p->empty() || p->size() > 5 || p->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(*ip, error);
  long port = std::strtol(p->c_str(), nullptr, 10);
  if (error || port < 1 || port > 65535) return std::nullopt;
  return boost::asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port));
}

}  // namespace

ReceiverChannel::ReceiverChannel(boost::asio::io_context& io, const ReceiverOptions& options)
    : io_(io), options_(options), start_timer_(io) {}

ReceiverChannel::~ReceiverChannel() { stop(); }

void ReceiverChannel::launch(const QueryParameters& parameters) {
  stop();
  auto server = server_of(parameters);
  if (!server) {
    const std::string* ip = parameter(parameters, "ip");
    const std::string* p = parameter(parameters, "p");
    log::out("receiver error no server to play from: ip=%s p=%s", ip ? ip->c_str() : "(none)",
             p ? p->c_str() : "(none)");
    return;
  }
  run_ = std::make_shared<ReceiverRun>(io_.get_executor(), *server, options_);
  if (options_.start_delay.count() == 0) return run_->start();
  start_timer_.expires_after(options_.start_delay);
  start_timer_.async_wait([run = run_](boost::system::error_code error) {
    if (!error) run->start();
  });
}

void ReceiverChannel::stop() {
  start_timer_.cancel();
  if (!run_) return;
  run_->stop();
  run_.reset();
}

}  // namespace pavonar::rokusim
