// Reading lines and writing buffers of a connected TcpSocket.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <climits>

#include "platform/log/log.h"
#include "platform/net/network_queue.h"
#include "platform/net/network_thread.h"
#include "platform/net/socket_errors.h"
#include "platform/net/tcp_socket.h"

namespace pavonar::net::detail {
namespace {

// Bytes asked of the system per receive; a line of up to the limit takes a few of them.
constexpr std::size_t kReceiveChunk = 4096;
// Queued writes handed to the system together in one gathered send.
constexpr std::size_t kMaxGatheredWrites = 64;

}  // namespace

void TcpSocket::read_to_delimiter(std::string_view delimiter, Duration timeout, long tag) {
  if (delimiter.empty()) {
    log::warning("AsyncSocket: a read needs a delimiter; ignored");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::connected || close_requested_) return;
    reads_.push_back({std::string(delimiter), timeout, tag});
  }
  // A callback on the network thread asks for its next line at once: buffered lines are then
  // served without another turn of the event loop.
  if (on_network_thread())
    pump_reads();
  else
    post_to_network(&TcpSocket::pump_reads);
}

void TcpSocket::write(foundation::DataPtr data, Duration timeout, long tag) {
  if (!data) data = foundation::make_data(foundation::Data{});
  bool schedule;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::connected || close_requested_ || close_after_writes_) return;
    writes_.push_back({std::move(data), timeout, tag});
    // One pump takes every write queued until it runs: a header and its body cost one.
    schedule = !write_pump_scheduled_;
    write_pump_scheduled_ = true;
  }
  if (schedule) schedule_write_pump();
}

std::size_t TcpSocket::queued_writes() const {
  std::lock_guard lock(mutex_);
  return writes_.size();
}

void TcpSocket::limit_unsent_bytes(std::size_t bytes) {
  unsent_limit_ = bytes;
  if (in_own_callback()) {
    apply_unsent_limit();
  } else {
    post_to_network(&TcpSocket::apply_unsent_limit);
  }
}

void TcpSocket::apply_unsent_limit() {
  if (closed_ || !io_->socket.is_open()) return;
  // The socket is writable again only once its unsent bytes fall below the mark, so a peer
  // that stops reading leaves the rest of our output in writes_.
  const int bytes = static_cast<int>(std::min<std::size_t>(unsent_limit_.load(), INT_MAX));
  ::setsockopt(io_->socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
}

// Starts the next queued read; one read at a time, later ones wait their turn.
void TcpSocket::pump_reads() {
  while (!closed_ && !reading_) {
    {
      std::lock_guard lock(mutex_);
      if (close_requested_ || reads_.empty()) return;
      current_read_ = std::move(reads_.front());
      reads_.pop_front();
    }
    reading_ = true;
    if (complete_read()) continue;  // served from bytes left over by the last read
    set_deadline(read_deadline_, current_read_.timeout);
    // Asio's read first tries to receive at once. Asked for by a callback here, mostly right
    // after a reply went out, it would find nothing yet; one loop turn later, with other
    // connections served meanwhile, the peer has often answered.
    if (in_own_callback())
      post_to_network(&TcpSocket::receive);
    else
      receive();
    return;
  }
}

// Ends the current read when the received bytes hold its line (delivered) or hold too much
// without one (closed). False when more bytes are needed.
bool TcpSocket::complete_read() {
  auto result = received_.scan(current_read_.delimiter, max_read_length_);
  switch (result.scan) {
    case LineBuffer::Scan::need_more:
      return false;
    case LineBuffer::Scan::too_long:
      reading_ = false;
      request_close(
          socket_error(kAsyncSocketReadMaxedOut, "Read operation reached set maximum length"));
      return true;
    case LineBuffer::Scan::found:
      break;
  }
  reading_ = false;
  deliver([line = received_.take(result.length), tag = current_read_.tag](
              AsyncSocketDelegate& delegate, const AsyncSocketPtr& socket) {
    delegate.socket_did_read(socket, line, tag);
  });
  return true;
}

void TcpSocket::receive() {
  if (closed_ || close_requested_ || !reading_) return;
  auto* room = received_.prepare(kReceiveChunk);
  io_->socket.async_read_some(
      boost::asio::buffer(room, kReceiveChunk),
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t bytes) {
        NetworkTurn turn;  // the read's report reaches a delegate on this thread at once
        self->on_received(ec, bytes);
      });
}

void TcpSocket::on_received(const boost::system::error_code& ec, std::size_t bytes) {
  if (closed_) return;
  if (ec) {
    fail(ec);
    return;
  }
  received_.commit(bytes);
  if (complete_read()) {
    pump_reads();
  } else {
    receive();
  }
}

// Hands every queued write (up to a bound) to the system in one gathered send, unless a send
// is already in progress, and goes on with the next batch while sends finish at once; closes
// when asked to once nothing is left.
void TcpSocket::pump_writes() {
  for (;;) {
    if (closed_) return;
    bool close_when_drained = false;
    {
      std::lock_guard lock(mutex_);
      write_pump_scheduled_ = false;
      if (close_requested_ || !writing_.empty()) return;
      std::size_t count = std::min(writes_.size(), kMaxGatheredWrites);
      for (std::size_t i = 0; i < count; ++i) {
        writing_.push_back(std::move(writes_.front()));
        writes_.pop_front();
      }
      close_when_drained = writing_.empty() && close_after_writes_;
    }
    if (writing_.empty()) {
      if (close_when_drained) request_close(nullptr);
      return;
    }
    if (!send_batch()) return;  // the rest completes in on_written
    finish_batch();
  }
}

// Sends as much of the batch as the system takes right now; true when that is all of it.
// Otherwise the rest goes out asynchronously, within the shortest time-out of the batch's
// writes. A reply that fits the socket's buffer so costs one system call and no loop turn.
bool TcpSocket::send_batch() {
  write_buffers_.clear();
  std::size_t total = 0;
  for (const auto& w : writing_) {
    write_buffers_.push_back(boost::asio::buffer(*w.data));
    total += w.data->size();
  }
  boost::system::error_code ec;
  std::size_t sent = io_->socket.send(write_buffers_, 0, ec);  // the socket does not block
  if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
    sent = 0;
  } else if (ec) {
    fail(ec);
    return false;
  }
  if (sent == total) return true;

  // Drop what went out from the front of the buffers.
  auto first = write_buffers_.begin();
  while (sent >= first->size()) sent -= (first++)->size();
  *first += sent;
  write_buffers_.erase(write_buffers_.begin(), first);

  Duration timeout = Duration::min();
  for (const auto& w : writing_)
    if (w.timeout >= Duration::zero() && (timeout < Duration::zero() || w.timeout < timeout))
      timeout = w.timeout;
  set_deadline(write_deadline_, timeout);
  boost::asio::async_write(
      io_->socket, write_buffers_,
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
        NetworkTurn turn;
        self->on_written(error);
      });
  return false;
}

void TcpSocket::on_written(const boost::system::error_code& ec) {
  if (closed_) return;
  if (ec) {
    fail(ec);
    return;
  }
  finish_batch();
  pump_writes();
}

// Reports the batch that has gone out, each write with its tag.
void TcpSocket::finish_batch() {
  write_deadline_ = kNever;
  std::vector<long> tags;
  tags.reserve(writing_.size());
  for (const auto& w : writing_) tags.push_back(w.tag);
  writing_.clear();
  deliver([tags = std::move(tags)](AsyncSocketDelegate& delegate, const AsyncSocketPtr& socket) {
    auto& self = static_cast<TcpSocket&>(*socket);
    for (long tag : tags) {
      if (self.disconnected_by_owner_) return;  // the owner closed it from an earlier report
      delegate.socket_did_write(socket, tag);
    }
  });
}

}  // namespace pavonar::net::detail
