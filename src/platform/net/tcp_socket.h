#pragma once
// AsyncSocket over Boost.Asio: a listener, or one accepted connection. All Asio work runs on
// the shared network thread; the public calls only queue work under the socket's lock and
// post it there, so they may come from any thread. Calls made by a callback that itself runs
// on the network thread skip the post: reads start at once, and writes go out when the
// callback returns, together in one send.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/net/async_socket.h"
#include "platform/net/line_buffer.h"

namespace pavonar::net::detail {

class TcpSocket final : public AsyncSocket, public std::enable_shared_from_this<TcpSocket> {
 public:
  TcpSocket(std::weak_ptr<AsyncSocketDelegate> delegate, dispatch::QueuePtr queue);
  ~TcpSocket() override;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  bool accept_on_port(uint16_t port, foundation::ErrorPtr* error) override;
  uint16_t local_port() const override;
  void read_to_delimiter(std::string_view delimiter, Duration timeout, long tag) override;
  void write(foundation::DataPtr data, Duration timeout, long tag) override;
  std::size_t queued_writes() const override;
  void limit_unsent_bytes(std::size_t bytes) override;
  void disconnect() override;
  void disconnect_after_writing() override;
  bool is_connected() const override;
  std::string connected_host() const override;
  uint16_t connected_port() const override;
  void set_user_data(std::optional<std::string> value) override;
  std::optional<std::string> user_data() const override;
  void set_max_read_length(std::size_t bytes) override;
  std::size_t max_read_length() const override;

 private:
  enum class State { idle, listening, connected, closed };
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr TimePoint kNever = TimePoint::max();
  struct PendingRead {
    std::string delimiter;
    Duration timeout{};
    long tag = 0;
  };
  struct PendingWrite {
    foundation::DataPtr data;
    Duration timeout{};
    long tag = 0;
  };
  // The Asio objects: used on the network thread only, and destroyed there.
  struct IoObjects {
    IoObjects();
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::socket socket;
    // A connection's deadlines (see arm_timer); a listener's pause before retrying an accept.
    boost::asio::steady_timer timer;
  };
  using Call = std::function<void(AsyncSocketDelegate&, const AsyncSocketPtr&)>;

  // Listening (network thread). A pending accept holds the listener weakly, so dropping the
  // last reference stops listening.
  bool listen(boost::asio::ip::tcp::endpoint endpoint, boost::system::error_code& ec);
  void accept_next();
  void on_accept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket peer);
  bool adopt(boost::asio::ip::tcp::socket peer, std::size_t max_read_length);

  // Reading and writing (network thread). Pending operations hold the connection strongly,
  // as a session does, so it lives until they end.
  void pump_reads();
  bool complete_read();
  void receive();
  void on_received(const boost::system::error_code& ec, std::size_t bytes);
  void schedule_write_pump();  // any thread; called with write_pump_scheduled_ newly set
  void pump_writes();
  bool send_batch();
  void on_written(const boost::system::error_code& ec);
  void finish_batch();
  void apply_unsent_limit();

  // Time-outs (network thread). The read in progress and the batch being sent each have a
  // deadline; the one timer only has to wake up no later than the earliest of them. It is
  // armed anew only when it is idle or due too late, and a wake-up that finds no deadline
  // passed just sets it for the next one, so most reads and writes touch no timer at all.
  void set_deadline(TimePoint& deadline, Duration timeout);
  void arm_timer(TimePoint when);
  void on_timer(uint64_t generation);

  // Closing: the first request wins and decides the reported error.
  void request_close(foundation::ErrorPtr error);  // any thread
  void close_now();                                // network thread
  void fail(const boost::system::error_code& ec);  // network thread

  // Runs `call` on the delegate queue unless the owner has disconnected meanwhile.
  void deliver(Call call);
  void run_callback(const Call& call, AsyncSocketDelegate& delegate, const AsyncSocketPtr& self);
  bool in_own_callback() const;  // a callback of this socket runs on the network thread now
  void post_to_network(void (TcpSocket::*member)());

  const std::weak_ptr<AsyncSocketDelegate> delegate_;
  const dispatch::QueuePtr queue_;
  std::unique_ptr<IoObjects> io_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  State state_ = State::idle;
  foundation::ErrorPtr close_error_;
  std::deque<PendingRead> reads_;
  std::deque<PendingWrite> writes_;  // not yet handed to the system
  bool close_after_writes_ = false;
  bool write_pump_scheduled_ = false;  // a pump_writes is posted or due after the callback
  std::optional<std::string> user_data_;
  std::string peer_host_;
  uint16_t peer_port_ = 0;
  uint16_t local_port_ = 0;

  std::atomic<bool> close_requested_{false};
  std::atomic<bool> disconnected_by_owner_{false};
  std::atomic<std::size_t> max_read_length_{kDefaultMaxReadLength};
  std::atomic<std::size_t> unsent_limit_{0};  // 0: the system's default

  // Network thread only.
  bool closed_ = false;
  bool reading_ = false;
  PendingRead current_read_;
  TimePoint read_deadline_ = kNever;
  LineBuffer received_;
  std::vector<PendingWrite> writing_;  // the batch handed to the system
  std::vector<boost::asio::const_buffer> write_buffers_;
  TimePoint write_deadline_ = kNever;
  TimePoint timer_due_ = kNever;  // when the armed timer wakes up; kNever while idle
  uint64_t timer_generation_ = 0;
  bool pump_after_callback_ = false;
};

}  // namespace pavonar::net::detail
