#pragma once
// Asynchronous TCP connections with delegate callbacks on one serial queue given by the
// caller: listen, accept, read up to a delimiter, write, each with a time-out and a tag.
// Every close is reported through socket_did_disconnect, asynchronously on the callback
// queue, after the handler that caused it has returned.
//
// Threading: the input and output run on one shared network thread; every callback is posted
// to the delegate queue, in the order of the events. Every method may be called from any
// thread (an audio queue writes while the delegate queue reads).
// Lifetime: a connection stays alive while one of its reads or writes is pending and while a
// callback for it is queued; its owner may drop its reference at any time, usually in
// socket_did_disconnect. A connection dropped with nothing pending closes without a report.
// A listener is kept only by its owner: dropping the last reference stops listening.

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
  virtual void socket_did_read(const AsyncSocketPtr& socket, const foundation::DataPtr& data,
                               long tag) {
    (void)socket, (void)data, (void)tag;
  }
  virtual void socket_did_write(const AsyncSocketPtr& socket, long tag) { (void)socket, (void)tag; }
  // `error` is nullptr for a close asked for by disconnect().
  virtual void socket_did_disconnect(const AsyncSocketPtr& socket,
                                     const foundation::ErrorPtr& error) {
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

  // Listens on every local address (IPv6 and IPv4 where the system has both); port 0 lets the
  // system choose. Accepted connections share this socket's delegate, queue and read limit,
  // and get TCP_NODELAY.
  virtual bool accept_on_port(uint16_t port, foundation::ErrorPtr* error) = 0;
  // The local port while listening or connected; 0 otherwise.
  virtual uint16_t local_port() const = 0;

  // Reads up to and including `delimiter`; bytes after it stay for the next read. A negative
  // timeout waits forever; when it passes, the connection closes with kAsyncSocketReadTimeout.
  // A line longer than max_read_length() closes it with kAsyncSocketReadMaxedOut. One read
  // runs at a time; reads asked for meanwhile wait their turn. A close by the peer is noticed
  // by the read or write in progress (kAsyncSocketClosed).
  virtual void read_to_delimiter(std::string_view delimiter, Duration timeout, long tag) = 0;
  // Queues the bytes (kept by reference, never copied). Each completed write is reported
  // with its tag, in order; writes queued together go out in one gathered send. When a send
  // does not finish within the shortest time-out of its writes (negative: none), the
  // connection closes with kAsyncSocketWriteTimeout.
  virtual void write(foundation::DataPtr data, Duration timeout, long tag) = 0;
  // Writes queued behind the one in progress (those handed to the system together with it
  // count as in progress).
  virtual std::size_t queued_writes() const = 0;
  // Lets the system hold only about `bytes` (plus one write) of this connection's output that
  // has not been sent yet, where it would otherwise take megabytes while the peer does not
  // read. What does not fit stays queued here, where queued_writes() shows it and its owner
  // can drop what is stale. Throughput is not limited: data on its way to the peer does not
  // count.
  virtual void limit_unsent_bytes(std::size_t bytes) = 0;

  // Closes at once; queued reads and writes are dropped, and callbacks not yet run are not
  // run any more: the one disconnect report is the last callback. Nothing happens for a
  // socket that never listened or connected, or that is closed already.
  virtual void disconnect() = 0;
  // Closes once every queued write has completed (reported with a null error); later writes
  // are ignored.
  virtual void disconnect_after_writing() = 0;
  virtual bool is_connected() const = 0;

  // The peer of an accepted connection; an IPv4 peer as dotted text ("127.0.0.1") also when
  // it came in over the dual-stack listener. Kept after the close, for its report.
  virtual std::string connected_host() const = 0;
  virtual uint16_t connected_port() const = 0;

  // One text per connection for its owner's use.
  virtual void set_user_data(std::optional<std::string> value) = 0;
  virtual std::optional<std::string> user_data() const = 0;

  // The longest line, delimiter included, that a read accepts; 0 means no limit.
  static constexpr std::size_t kDefaultMaxReadLength = 8 * 1024;
  virtual void set_max_read_length(std::size_t bytes) = 0;
  virtual std::size_t max_read_length() const = 0;
};

}  // namespace pavonar::net
