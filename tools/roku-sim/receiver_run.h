#pragma once
// One run of the receiver channel, from its launch to Home (or the next launch).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_connection.h"
#include "frame_check.h"
#include "latency_meter.h"
#include "sim_options.h"

namespace pavonar::rokusim {

class ReceiverRun : public std::enable_shared_from_this<ReceiverRun> {
 public:
  ReceiverRun(boost::asio::any_io_executor executor, boost::asio::ip::tcp::endpoint server,
              const ReceiverOptions& options);

  void start();
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  using ImageBody = boost::beast::http::vector_body<uint8_t>;

  void connect();
  void request_picture();
  void on_picture(boost::beast::error_code error);
  void take_picture(std::vector<uint8_t>& jpeg);
  void schedule_next_request();
  void connection_failed(const char* step, boost::beast::error_code error);
  void drop_connection();
  void retry_later(const std::string& error);
  void start_audio_when_allowed();
  void tick();
  void schedule_tick();
  void save_frame();
  void report_bad_frame(const std::string& reason);

  boost::asio::any_io_executor executor_;
  boost::asio::ip::tcp::endpoint server_;
  const ReceiverOptions& options_;
  bool stopped_ = false;

  boost::beast::tcp_stream images_;
  bool connected_ = false;
  bool reused_ = false;  // a picture came on this connection already
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request<boost::beast::http::empty_body> request_;
  std::optional<boost::beast::http::response_parser<ImageBody>> parser_;
  boost::asio::steady_timer pace_timer_;
  Clock::time_point last_request_at_{};
  std::string last_error_;

  std::shared_ptr<AudioConnection> audio_;
  bool sound_allowed_ = false;  // the last picture said "SoundPermission: true"
  bool told_audio_unavailable_ = false;
  double ended_streams_seconds_ = 0;
  Clock::time_point audio_retry_at_{};

  FrameCheck check_;
  LatencyMeter latency_;
  uint64_t frames_ = 0, bytes_ = 0, bad_frames_ = 0;
  uint64_t waiting_frames_ = 0;  // the broadcast's waiting picture, not the screen
  uint64_t distinct_frames_ = 0;  // pictures of the screen unlike the one before
  Clock::time_point first_request_at_{};
  bool screen_seen_ = false;
  uint64_t frames_at_tick_ = 0;
  Clock::time_point tick_at_;
  boost::asio::steady_timer tick_timer_;
  std::string last_bad_reason_;
  Clock::time_point last_bad_report_{};
  std::vector<uint8_t> last_frame_;
  bool frame_unsaved_ = false;
  bool told_save_failed_ = false;
};

}  // namespace pavonar::rokusim
