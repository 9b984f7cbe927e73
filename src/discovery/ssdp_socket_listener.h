#pragma once
// One IPv4 UDP socket of SSDP discovery, bound to this machine's address on the local
// network and optionally joined to a multicast group. Every datagram it reads goes to its
// delegate on the delegate queue, with the sender's address.
//
// Open, send and close from one thread (the main thread in these programs).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"

namespace pavonar::net {
class UdpSocket;
}

namespace pavonar::discovery {

class SSDPSocketListener;
using SSDPSocketListenerPtr = std::shared_ptr<SSDPSocketListener>;
using InterfaceAddressMap = std::map<std::string, std::string>;

// Both operations are optional.
class SocketListenerDelegate {
 public:
  virtual ~SocketListenerDelegate() = default;
  virtual void socketDidReceiveDataFromAddress(const SSDPSocketListenerPtr& /*socket*/, const std::string& /*data*/,
                                               const std::string& /*address*/) {}
  virtual void socketDidEncounterError(const SSDPSocketListenerPtr& /*socket*/, const foundation::ErrorPtr& /*error*/) {}
};

class SSDPSocketListener : public std::enable_shared_from_this<SSDPSocketListener> {
 public:
  // `address` is the multicast group ("0.0.0.0": none); `port` the local port (0: any).
  static SSDPSocketListenerPtr initWithAddress(std::string address, int64_t port);
  ~SSDPSocketListener();
  SSDPSocketListener(const SSDPSocketListener&) = delete;
  SSDPSocketListener& operator=(const SSDPSocketListener&) = delete;

  // Creates, configures and binds the socket and starts reading; on failure the listener
  // stays closed and the error is raised.
  void open();
  void close();
  bool isOpen() const;
  // Opens the socket first when it is not open.
  void sendData(const std::string& data, const std::string& address, int64_t port);

  // The address the socket binds to ("0.0.0.0" when the machine has none to offer).
  std::string getIPAddress(bool preferIPv4 = true) const;
  // "<interface>/ipv4" or "/ipv6" to the address, for the interfaces that are up; none when
  // there are none.
  static std::optional<InterfaceAddressMap> getIPAddresses();
  // The binding rule over such a table: "bridge100", else "en0", else "en1", else "0.0.0.0".
  static std::string bindingAddressFrom(const std::optional<InterfaceAddressMap>& addresses);

  // Records error 1003 and tells the delegate on the delegate queue.
  void raiseError();
  // Hands one datagram to the delegate on the delegate queue.
  void didReceiveDataFromAddress(std::string data, std::string address);

  std::shared_ptr<SocketListenerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<SocketListenerDelegate>& delegate) { delegate_ = delegate; }
  const std::string& address() const { return address_; }
  void setAddress(std::string address) { address_ = std::move(address); }
  int64_t port() const { return port_; }
  void setPort(int64_t port) { port_ = port; }
  const foundation::ErrorPtr& error() const { return error_; }
  // The main queue unless set.
  dispatch::QueuePtr delegateQueue();
  void setDelegateQueue(dispatch::QueuePtr queue) { delegateQueue_ = std::move(queue); }
  // Stored only; nothing reads it.
  bool isListenToAnyMessages() const { return listenToSpecifiedAddressOnly_; }
  void setListenToSpecifiedAddressOnly(bool value) { listenToSpecifiedAddressOnly_ = value; }

  // The port the open socket is bound to (0 while closed).
  uint16_t localPort() const;

  // Datagrams handed to the delegate queue and not yet delivered, at most; more are dropped
  // until it catches up, so a flood cannot pile up work there. The first drop of a listener
  // is logged (a search run has listeners of its own).
  static constexpr int kMaximumUndelivered = 256;

 private:
  SSDPSocketListener(std::string address, int64_t port);

  std::weak_ptr<SocketListenerDelegate> delegate_;
  std::string address_;
  int64_t port_ = 0;
  foundation::ErrorPtr error_;
  dispatch::QueuePtr delegateQueue_;
  bool listenToSpecifiedAddressOnly_ = false;
  std::shared_ptr<net::UdpSocket> socket_;
  std::shared_ptr<std::atomic<int>> undelivered_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> loggedDrop_{false};
};

}  // namespace pavonar::discovery
