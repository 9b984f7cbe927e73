// The read and write time-outs of a connected TcpSocket, kept as deadlines under one timer.

#include "platform/net/network_queue.h"
#include "platform/net/socket_errors.h"
#include "platform/net/tcp_socket.h"

namespace pavonar::net::detail {

// Starts a deadline `timeout` from now; a negative timeout means none.
void TcpSocket::set_deadline(TimePoint& deadline, Duration timeout) {
  if (timeout < Duration::zero()) {
    deadline = kNever;
    return;
  }
  auto now = std::chrono::steady_clock::now();
  deadline = timeout < kNever - now ? now + timeout : kNever;
  arm_timer(deadline);
}

void TcpSocket::arm_timer(TimePoint when) {
  if (when == kNever || timer_due_ <= when) return;  // it wakes up in time and looks again
  timer_due_ = when;
  io_->timer.expires_at(when);  // drops a later wake-up still pending
  // Held weakly: an armed timer must not keep a connection that nothing else needs.
  io_->timer.async_wait([weak = weak_from_this(),
                         generation = ++timer_generation_](const boost::system::error_code& ec) {
    if (ec) return;
    NetworkTurn turn;
    if (auto self = weak.lock()) self->on_timer(generation);
  });
}

// Closes with the time-out of the operation whose deadline has passed; otherwise sets the
// timer for the earliest deadline left. Deadlines of operations that have ended are ignored.
void TcpSocket::on_timer(uint64_t generation) {
  if (closed_ || generation != timer_generation_) return;  // re-armed since it fired
  timer_due_ = kNever;
  const auto now = std::chrono::steady_clock::now();
  const TimePoint read_due = reading_ ? read_deadline_ : kNever;
  const TimePoint write_due = writing_.empty() ? kNever : write_deadline_;
  if (read_due <= now && read_due <= write_due) {
    request_close(socket_error(kAsyncSocketReadTimeout, "Read operation timed out"));
  } else if (write_due <= now) {
    request_close(socket_error(kAsyncSocketWriteTimeout, "Write operation timed out"));
  } else {
    arm_timer(std::min(read_due, write_due));
  }
}

}  // namespace pavonar::net::detail
