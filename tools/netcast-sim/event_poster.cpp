/*
 * Sends queued events to a phone as HTTP POST requests, with at most one request under way. post()
 * appends to the queue and starts next() if nothing is running; next() takes the front event, sets
 * off a chain of connect, write and read, and is called again when that chain ends, well or badly.
 * busy_ stays true from the first event until the queue is empty or the poster is stopped.
 * Stopping does not cancel a request under way, but nothing further is taken from the queue.
 */
#include "event_poster.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>

#include "platform/log/log.h"

namespace pavonar::netcastsim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Set once per delivery, so connecting, writing and reading share these five seconds.
constexpr std::chrono::seconds kTimeout{5};

// Holds what the asynchronous calls refer to while they run. The handlers' shared pointers keep it
// alive until the last of them is done.
struct Delivery : std::enable_shared_from_this<Delivery> {
  Delivery(asio::io_context& io, std::string name) : stream(io), name(std::move(name)) {}
  beast::tcp_stream stream;
  std::string name;
  http::request<http::string_body> request;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
};

}  // namespace

EventPoster::EventPoster(asio::io_context& io, std::string own_address, uint16_t phone_port)
    : io_(io), own_address_(std::move(own_address)), phone_port_(phone_port) {}

void EventPoster::post(const std::string& phone, TvEvent event) {
  if (stopped_) return;
  if (phone.empty()) {
    log::out("event %s failed: no phone has said hello", event.name.c_str());
    return;
  }
  queue_.push_back({phone, std::move(event)});
  // While a delivery is running the event just waits, as the end of that delivery calls next().
  if (!busy_) next();
}

void EventPoster::next() {
  if (queue_.empty() || stopped_) {
    busy_ = false;
    return;
  }
  busy_ = true;
  Pending pending = std::move(queue_.front());
  queue_.pop_front();
  boost::system::error_code error;
  const auto phone = asio::ip::make_address(pending.phone, error);
  if (error) {
    log::out("event %s failed: bad phone address", pending.event.name.c_str());
    // Only this event is dropped. The call goes on to the next one, or clears busy_ if none is
    // left.
    return next();
  }
  const tcp::endpoint endpoint(phone, phone_port_);
  auto delivery = std::make_shared<Delivery>(io_, pending.event.name);
  auto& socket = delivery->stream.socket();
  // From the TV's own address, as a TV's events come from its IP.
  socket.open(endpoint.protocol(), error);
  const auto own = asio::ip::make_address(own_address_, error);
  // Port 0 lets the system choose a free port. An own address that is unparsable, a wildcard or of
  // the other IP family is not bound, and the system then picks the source address.
  if (!error && !own.is_unspecified() && own.is_v4() == phone.is_v4()) socket.bind(tcp::endpoint(own, 0), error);
  auto& request = delivery->request;
  request.method(http::verb::post);
  request.target("/udap/api/event");
  request.version(11);
  request.set(http::field::host, pending.phone + ":" + std::to_string(phone_port_));
  request.set(http::field::content_type, "text/xml; charset=utf-8");
  request.set(http::field::connection, "close");
  request.body() = "<?xml version=\"1.0\" encoding=\"utf-8\"?><envelope><api type=\"event\"><name>" +
                   pending.event.name + "</name>" + pending.event.members + "</api></envelope>";
  // Sets Content-Length from the body, so it must follow the body's assignment.
  request.prepare_payload();
  // A failed event is logged and not tried again; the queue moves on. The handlers use this, so
  // the poster must outlive them.
  auto fail = [this, delivery](const char* step, const beast::error_code& e) {
    log::out("event %s failed: %s %s", delivery->name.c_str(), step, e.message().c_str());
    next();
  };
  delivery->stream.expires_after(kTimeout);
  delivery->stream.async_connect(endpoint, [this, delivery, fail](beast::error_code e) {
    if (e) return fail("connect", e);
    http::async_write(delivery->stream, delivery->request, [this, delivery, fail](beast::error_code e, std::size_t) {
      if (e) return fail("write", e);
      http::async_read(delivery->stream, delivery->buffer, delivery->response,
                       [this, delivery, fail](beast::error_code e, std::size_t) {
                         if (e) return fail("read", e);
                         // Any HTTP answer ends the delivery, error statuses included: a 404 is
                         // logged as "-> 404".
                         log::out("event %s -> %u", delivery->name.c_str(), delivery->response.result_int());
                         beast::error_code ignored;
                         delivery->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                         next();
                       });
    });
  });
}

}  // namespace pavonar::netcastsim
