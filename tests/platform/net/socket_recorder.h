/*
 * Each callback first stores an Event and then calls the matching hook, if one is set. The test
 * thread reads copies of the events and of the held connections through the const methods, under
 * the same mutex. Hooks run with that mutex free, so they may call those methods themselves.
 */
#pragma once
// A socket delegate for the tests: records every callback, checks that each one runs on the
// socket queue, and owns accepted connections from acceptance to their disconnect report,
// as a server does. Behaviour hooks let each test act inside the callbacks.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/async_socket.h"

namespace pavonar::test {

class SocketRecorder : public net::AsyncSocketDelegate {
 public:
  struct Event {
    enum Kind { accept, read, write, disconnect } kind;
    net::AsyncSocketPtr socket;
    std::string bytes;
    long tag = 0;
    foundation::ErrorPtr error;
  };

  explicit SocketRecorder(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

  // Set these before the socket can call back, since they are read without the lock.
  std::function<void(const net::AsyncSocketPtr&)> on_accept;
  std::function<void(const net::AsyncSocketPtr&, const std::string&, long)> on_read;
  std::function<void(const net::AsyncSocketPtr&, long)> on_write;
  std::function<void(const net::AsyncSocketPtr&)> on_disconnect;

  void socket_did_accept(const net::AsyncSocketPtr&, const net::AsyncSocketPtr& accepted) override {
    // The event names the accepted connection, not the listening socket, so filtering by a
    // connection also finds its acceptance.
    record({Event::accept, accepted, {}, 0, nullptr}, accepted, true);
    if (on_accept) on_accept(accepted);
  }
  void socket_did_read(const net::AsyncSocketPtr& socket, const foundation::DataPtr& data,
                       long tag) override {
    std::string bytes(data->begin(), data->end());
    record({Event::read, socket, bytes, tag, nullptr});
    if (on_read) on_read(socket, bytes, tag);
  }
  void socket_did_write(const net::AsyncSocketPtr& socket, long tag) override {
    record({Event::write, socket, {}, tag, nullptr});
    if (on_write) on_write(socket, tag);
  }
  void socket_did_disconnect(const net::AsyncSocketPtr& socket,
                             const foundation::ErrorPtr& error) override {
    record({Event::disconnect, socket, {}, 0, error});
    // The hook runs before the connection is let go, so held() still lists it there. For a socket
    // that was never accepted here the erase does nothing.
    if (on_disconnect) on_disconnect(socket);
    std::lock_guard lock(mutex_);
    std::erase(held_, socket);
  }

  // A null socket matches events of that kind from every socket.
  std::vector<Event> events(Event::Kind kind, const net::AsyncSocketPtr& socket = nullptr) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.kind == kind && (!socket || e.socket == socket)) out.push_back(e);
    return out;
  }
  std::vector<Event> all_events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count(Event::Kind kind, const net::AsyncSocketPtr& socket = nullptr) const {
    return events(kind, socket).size();
  }
  std::vector<net::AsyncSocketPtr> held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  int calls_off_queue() const { return off_queue_; }

 private:
  void record(Event event, const net::AsyncSocketPtr& hold = nullptr, bool keep = false) {
    // Counted, not asserted, so a test has to check calls_off_queue() itself, usually against
    // zero. The counter is atomic because it changes outside the lock.
    if (!queue_->is_current()) ++off_queue_;
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    if (keep) held_.push_back(hold);
  }

  dispatch::QueuePtr queue_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<net::AsyncSocketPtr> held_;
  std::atomic<int> off_queue_{0};
};

}  // namespace pavonar::test
