#include "platform/net/network_thread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <thread>

#include "platform/log/log.h"

namespace pavonar::net::detail {
namespace {

class NetworkThread {
 public:
  explicit NetworkThread(boost::asio::io_context& io)
      : io_(io), guard_(io.get_executor()), thread_([this] { run(); }) {}
  ~NetworkThread() {
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

 private:
  void run() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        // A handler must not take the thread (and every connection) down with it.
        log::error("Network thread: unexpected exception: %s", e.what());
      }
    }
  }

  boost::asio::io_context& io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace

boost::asio::io_context& network_context() {
  // Leaked on purpose (see the header); only the thread is stopped at exit.
  static auto* io = new boost::asio::io_context(1);
  static NetworkThread thread(*io);
  return *io;
}

bool on_network_thread() { return network_context().get_executor().running_in_this_thread(); }

}  // namespace pavonar::net::detail
