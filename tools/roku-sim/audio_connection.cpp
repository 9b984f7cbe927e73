/*
 * Fetches a WAV stream over one HTTP GET as a chain of asynchronous steps: connect, write the
 * request, read the response header, then read raw bytes into wav_ until an error or a bad header
 * ends it. Each pending handler holds a shared pointer to the object, so it must already be owned
 * by a shared_ptr when start() runs. The flag done_ is set by both stop() and end(), and every
 * handler tests it before going on.
 */
#include "audio_connection.h"

#include "device_address.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/log/log.h"

namespace pavonar::rokusim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::chrono::seconds kConnectTimeout{5};
// The stream is endless; a server that sends nothing for this long has gone.
constexpr std::chrono::seconds kSilenceTimeout{30};

}  // namespace

AudioConnection::AudioConnection(asio::any_io_executor executor, asio::ip::tcp::endpoint server,
                                 const ReceiverOptions& options, std::function<void(bool)> on_end)
    : stream_(executor), server_(server), options_(options), on_end_(std::move(on_end)) {}

void AudioConnection::start() {
  request_ = {http::verb::get, "/audio.wav", 11};
  request_.set(http::field::host, server_.address().to_string() + ":" + std::to_string(server_.port()));
  request_.set(http::field::user_agent, options_.user_agent);
  request_.set("sound", "1");
  // Comes before the connect because a local address can only be chosen while the socket is not
  // yet connected.
  bind_to_device_address(stream_.socket(), server_, options_.local_address);
  stream_.expires_after(kConnectTimeout);
  stream_.async_connect(server_, [self = shared_from_this()](beast::error_code error) { self->on_connected(error); });
}

void AudioConnection::stop() {
  // Set before the close, so handlers that the close cancels return at once and on_end_ is not
  // called.
  done_ = true;
  stream_.close();
}

void AudioConnection::on_connected(beast::error_code error) {
  if (done_) return;
  if (error) return end();
  // One deadline covers both writing the request and reading the header; it is not renewed in
  // between.
  stream_.expires_after(kSilenceTimeout);
  http::async_write(stream_, request_, [self = shared_from_this()](beast::error_code write_error, std::size_t) {
    if (self->done_) return;
    if (write_error) return self->end();
    http::async_read_header(self->stream_, self->buffer_, self->parser_,
                            [self](beast::error_code read_error, std::size_t) { self->on_header(read_error); });
  });
}

void AudioConnection::on_header(beast::error_code error) {
  if (done_) return;
  if (error) return end();
  const auto& response = parser_.get();
  // The type must match exactly; a value with parameters after it is refused too.
  if (response.result_int() != 200 || response[http::field::content_type] != "audio/x-wav") {
    log::out("bad-audio status %u content-type %s", response.result_int(),
             std::string(response[http::field::content_type]).c_str());
    return end();
  }
  // Samples that came with the header are in the buffer; the rest is read raw.
  auto leftover = buffer_.data();
  // May call end() when the WAV header is bad, hence the done_ test before reading on.
  take(static_cast<const uint8_t*>(leftover.data()), leftover.size());
  buffer_.consume(buffer_.size());
  if (!done_) read_samples();
}

void AudioConnection::read_samples() {
  stream_.expires_after(kSilenceTimeout);
  stream_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](beast::error_code error, std::size_t n) {
    if (self->done_) return;
    // Bytes are handed over before the error is looked at, so sound that arrives with the end
    // still counts.
    self->take(self->chunk_.data(), n);
    if (self->done_) return;
    if (error) return self->end();
    self->read_samples();
  });
}

void AudioConnection::take(const uint8_t* bytes, std::size_t size) {
  if (size == 0) return;
  // The state before the call tells whether this chunk completes the header, so its outcome is
  // logged once. A header split over several chunks logs nothing until its last part.
  bool had_header = wav_.state() != WavStream::State::header;
  wav_.take(bytes, size);
  if (had_header) return;
  if (wav_.state() == WavStream::State::samples) {
    const WavFormat& f = wav_.format();
    log::out("audio started rate=%u channels=%u bits=%u format=%u", f.sample_rate, f.channels, f.bits, f.tag);
  } else if (wav_.state() == WavStream::State::bad) {
    log::out("bad-audio %s", wav_.problem().c_str());
    end();
  }
}

void AudioConnection::end() {
  if (done_) return;
  done_ = true;
  // True only if the WAV header was accepted; a failed connect or a refused response gives on_end_
  // false.
  bool started = wav_.state() == WavStream::State::samples;
  if (started) log::out("audio ended");
  stream_.close();
  if (on_end_) on_end_(started);
}

}  // namespace pavonar::rokusim
