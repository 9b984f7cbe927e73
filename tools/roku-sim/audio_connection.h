#pragma once
// One GET /audio.wav of the receiver channel: reads the WAV stream until the server ends
// it, counting the sound that came. Reports "audio started", "audio ended" and "bad-audio".

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/message.hpp>
#include <functional>
#include <memory>
#include <string>

#include "sim_options.h"
#include "wav_stream.h"

namespace pavonar::rokusim {

class AudioConnection : public std::enable_shared_from_this<AudioConnection> {
 public:
  // `on_end(started)` runs once when the connection ends by itself, not after stop().
  AudioConnection(boost::asio::any_io_executor executor, boost::asio::ip::tcp::endpoint server,
                  const ReceiverOptions& options, std::function<void(bool started)> on_end);

  void start();
  void stop();
  double seconds() const { return wav_.seconds(); }

 private:
  void on_connected(boost::beast::error_code error);
  void on_header(boost::beast::error_code error);
  void read_samples();
  void take(const uint8_t* bytes, std::size_t size);
  void end();

  boost::beast::tcp_stream stream_;
  boost::asio::ip::tcp::endpoint server_;
  const ReceiverOptions& options_;
  std::function<void(bool)> on_end_;
  boost::beast::http::request<boost::beast::http::empty_body> request_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::response_parser<boost::beast::http::empty_body> parser_;
  std::array<uint8_t, 64 * 1024> chunk_;
  WavStream wav_;
  bool done_ = false;
};

}  // namespace pavonar::rokusim
