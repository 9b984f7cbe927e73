#include "discovery/ssdp_socket_listener.h"

#include "common/own_address.h"
#include "discovery/tellmark_error.h"
#include "platform/log/log.h"
#include "platform/net/udp_socket.h"

namespace pavonar::discovery {

SSDPSocketListenerPtr SSDPSocketListener::initWithAddress(std::string address, int64_t port) {
  return SSDPSocketListenerPtr(new SSDPSocketListener(std::move(address), port));
}

SSDPSocketListener::SSDPSocketListener(std::string address, int64_t port) : address_(std::move(address)), port_(port) {}

SSDPSocketListener::~SSDPSocketListener() { close(); }

std::optional<InterfaceAddressMap> SSDPSocketListener::getIPAddresses() { return common::getIPAddresses(); }

std::string SSDPSocketListener::bindingAddressFrom(const std::optional<InterfaceAddressMap>& addresses) {
  if (!addresses) return "0.0.0.0";
  for (const char* key : {"bridge100/ipv4", "en0/ipv4", "en1/ipv4"}) {
    if (auto it = addresses->find(key); it != addresses->end()) return it->second;
  }
  return "0.0.0.0";
}

std::string SSDPSocketListener::getIPAddress(bool /*preferIPv4*/) const {
  log::debug("-[SSDPSocketListener getIPAddress:]");
  return bindingAddressFrom(getIPAddresses());
}

dispatch::QueuePtr SSDPSocketListener::delegateQueue() {
  if (!delegateQueue_) delegateQueue_ = dispatch::main_queue();
  return delegateQueue_;
}

bool SSDPSocketListener::isOpen() const { return socket_ && socket_->is_open(); }

uint16_t SSDPSocketListener::localPort() const { return isOpen() ? socket_->local_port() : 0; }

void SSDPSocketListener::open() {
  if (isOpen()) return;
  const std::string local = getIPAddress(true);
  // Kept local until every step has succeeded, so after a failure isOpen() stays false and a later
  // sendData() tries to open again.
  auto socket = net::UdpSocket::make();
  boost::system::error_code failed = socket->open();
  if (!failed && address_ != "0.0.0.0") {
    failed = socket->set_multicast_interface(local);
    if (!failed) failed = socket->join_group(address_, local);
  }
  // Must come before the bind, which would otherwise fail while another socket holds the port.
  if (!failed) failed = socket->set_reuse_address_and_port();
  // Checked before the cast below, which would turn 65536 into 0 and so bind an arbitrary free
  // port.
  if (!failed && (port_ < 0 || port_ > 65535)) failed = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  if (!failed) failed = socket->bind(local, static_cast<uint16_t>(port_));
  if (failed) {
    socket->close();
    raiseError();
    return;
  }
  socket_ = socket;
  delegateQueue();  // fixed here, before the network thread reads it
  // The listener owns the socket, so a strong pointer in the socket's handler could keep both
  // alive and the destructor from closing it.
  std::weak_ptr<SSDPSocketListener> weak = weak_from_this();
  socket_->start_reading([weak](std::string bytes, std::string sender) {
    if (auto self = weak.lock()) self->didReceiveDataFromAddress(std::move(bytes), std::move(sender));
  });
}

void SSDPSocketListener::close() {
  if (!socket_) return;
  socket_->close();
  socket_.reset();
}

void SSDPSocketListener::sendData(const std::string& data, const std::string& address, int64_t port) {
  if (!isOpen()) open();
  if (!isOpen()) {
    raiseError();
    return;
  }
  std::size_t sent = 0;
  const auto failed = socket_->send_to(data, address, static_cast<uint16_t>(port), sent);
  if (failed || sent != data.size()) raiseError();
}

void SSDPSocketListener::raiseError() {
  error_ = TellmarkError::generateErrorWithCode(TellmarkErrorSocket, "Detection socket disconnected");
  std::weak_ptr<SSDPSocketListener> weak = weak_from_this();
  // Unlike a datagram's block, this one does not keep the listener: an error is dropped if the
  // listener is gone first.
  delegateQueue()->async([weak, error = error_] {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->socketDidEncounterError(self, error);
  });
}

void SSDPSocketListener::didReceiveDataFromAddress(std::string data, std::string address) {
  // The slot is taken before queueing and fetch_add returns the earlier count: at one below the
  // limit a datagram is accepted, at the limit it is dropped and its slot given back.
  if (undelivered_->fetch_add(1) >= kMaximumUndelivered) {
    undelivered_->fetch_sub(1);
    if (!loggedDrop_.exchange(true)) {
      log::warning("SSDP: %d datagrams wait to be handled; dropping those that come until fewer wait (first: "
                   "from %s); further drops are not logged",
                   kMaximumUndelivered, log::outside(address).c_str());
    }
    return;
  }
  // The block keeps the listener: what was read before a close still reaches the delegate,
  // also when the owner has let go of the closed listener.
  delegateQueue()->async([self = shared_from_this(), counter = undelivered_, data = std::move(data),
                          address = std::move(address)] {
    // Frees the slot before the delegate runs, so the datagram being handled no longer counts as
    // waiting.
    counter->fetch_sub(1);
    if (auto delegate = self->delegate()) delegate->socketDidReceiveDataFromAddress(self, data, address);
  });
}

}  // namespace pavonar::discovery
