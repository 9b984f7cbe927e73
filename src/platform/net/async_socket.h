#pragma once
// Asynchronous TCP connections with delegate callbacks on one serial queue given by the
// caller: listen, accept, read up to a delimiter, write, each with a time-out and a tag.
// Every close is reported through socket_did_disconnect, asynchronously on the callback
// queue, after the handler that caused it has returned.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/queue.h"
#include "platform/foundation/data.h"
#include "platform/foundation/error.h"

namespace pavonar::net {

class AsyncSocket;
using AsyncSocketPtr = std::shared_ptr<AsyncSocket>;

class AsyncSocketDelegate {
 public:
  virtual ~AsyncSocketDelegate() = default;
  virtual void socket_did_accept(const AsyncSocketPtr& listener, const AsyncSocketPtr& accepted) {
    (void)listener, (void)accepted;
  }
  // `data` ends with the delimiter that was asked for.
  virtual void socket_did_read(const AsyncSocketPtr& socket, const foundation::DataPtr& data, long tag) {
    (void)socket, (void)data, (void)tag;
  }
  virtual void socket_did_write(const AsyncSocketPtr& socket, long tag) { (void)socket, (void)tag; }
  // `error` is nullptr for a close asked for by disconnect().
  virtual void socket_did_disconnect(const AsyncSocketPtr& socket, const foundation::ErrorPtr& error) {
    (void)socket, (void)error;
  }
};

// Error domain and codes of the sockets.
inline constexpr const char* kAsyncSocketErrorDomain = "AsyncSocketErrorDomain";
enum AsyncSocketError : long {
  kAsyncSocketBadParam = 1,
  kAsyncSocketClosed = 2,
  kAsyncSocketReadTimeout = 3,
  kAsyncSocketWriteTimeout = 4,
  kAsyncSocketReadMaxedOut = 5,  // a line longer than the read limit
  kAsyncSocketOther = 7,
};

class AsyncSocket {
 public:
  using Duration = dispatch::Duration;

  // The delegate is held weakly; callbacks run on `delegate_queue` (serial).
  static AsyncSocketPtr make(std::weak_ptr<AsyncSocketDelegate> delegate,
                             dispatch::QueuePtr delegate_queue);
  virtual ~AsyncSocket() = default;

  // Listens on every local address; port 0 lets the system choose. Accepted connections
  // share this socket's delegate and queue and get TCP_NODELAY.
  virtual bool accept_on_port(uint16_t port, foundation::ErrorPtr* error) = 0;
  // The local port while listening or connected; 0 otherwise.
  virtual uint16_t local_port() const = 0;

  // Reads up to and including `delimiter`. A negative timeout waits forever. A line longer
  // than max_read_length() closes the connection with kAsyncSocketReadMaxedOut.
  virtual void read_to_delimiter(std::string_view delimiter, Duration timeout, long tag) = 0;
  virtual void write(foundation::DataPtr data, Duration timeout, long tag) = 0;
  // Writes queued behind the one in progress (those handed to the system together with it
  // count as in progress).
  virtual std::size_t queued_writes() const = 0;

  // Closes at once; queued writes are dropped. The close is reported asynchronously.
  virtual void disconnect() = 0;
  // Closes once every queued write has completed.
  virtual void disconnect_after_writing() = 0;
  virtual bool is_connected() const = 0;

  virtual std::string connected_host() const = 0;
  virtual uint16_t connected_port() const = 0;

  // One text per connection for its owner's use.
  virtual void set_user_data(std::optional<std::string> value) = 0;
  virtual std::optional<std::string> user_data() const = 0;

  static constexpr std::size_t kDefaultMaxReadLength = 8 * 1024;
  virtual void set_max_read_length(std::size_t bytes) = 0;
  virtual std::size_t max_read_length() const = 0;
};

}  // namespace pavonar::net
