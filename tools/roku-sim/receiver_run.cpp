#include "receiver_run.h"

#include "device_address.h"
#include "platform/replaykit/capture_stamp.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/log/log.h"
#include "waiting_picture.h"

namespace pavonar::rokusim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::chrono::seconds kConnectTimeout{5};
constexpr std::chrono::seconds kAnswerTimeout{10};
constexpr std::chrono::milliseconds kRetryDelay{500};
// A server that answers the audio request with the header alone is asked again this late.
constexpr std::chrono::seconds kAudioRetryDelay{1};
constexpr std::chrono::seconds kBadFrameReportInterval{1};
constexpr std::size_t kLargestPicture = 64 * 1024 * 1024;

}  // namespace

ReceiverRun::ReceiverRun(asio::any_io_executor executor, asio::ip::tcp::endpoint server, const ReceiverOptions& options)
    : executor_(executor),
      server_(server),
      options_(options),
      images_(executor),
      pace_timer_(executor),
      tick_timer_(executor) {
  request_ = {http::verb::get, "/", 11};
  request_.set(http::field::host, server_.address().to_string() + ":" + std::to_string(server_.port()));
  request_.set(http::field::user_agent, options_.user_agent);
  if (options_.sound) request_.set("sound", "1");
}

void ReceiverRun::start() {
  log::out("receiver started %s:%u", server_.address().to_string().c_str(), server_.port());
  tick_at_ = Clock::now();
  schedule_tick();
  connect();
}

void ReceiverRun::stop() {
  if (stopped_) return;
  stopped_ = true;
  images_.close();
  pace_timer_.cancel();
  tick_timer_.cancel();
  if (audio_) {
    audio_->stop();
    audio_.reset();
  }
  if (frame_unsaved_) save_frame();
  log::out("receiver stopped");
}

void ReceiverRun::connect() {
  bind_to_device_address(images_.socket(), server_, options_.local_address);
  images_.expires_after(kConnectTimeout);
  images_.async_connect(server_, [self = shared_from_this()](beast::error_code error) {
    if (self->stopped_) return;
    if (error) return self->retry_later("connect: " + error.message());
    self->connected_ = true;
    self->request_picture();
  });
}

void ReceiverRun::request_picture() {
  last_request_at_ = Clock::now();
  if (first_request_at_ == Clock::time_point{}) first_request_at_ = last_request_at_;
  images_.expires_after(kAnswerTimeout);
  http::async_write(images_, request_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (self->stopped_) return;
    if (error) return self->connection_failed("request", error);
    self->parser_.emplace();
    self->parser_->body_limit(kLargestPicture);
    http::async_read(self->images_, self->buffer_, *self->parser_,
                     [self](beast::error_code read_error, std::size_t) { self->on_picture(read_error); });
  });
}

void ReceiverRun::on_picture(beast::error_code error) {
  if (stopped_) return;
  if (error) return connection_failed("answer", error);
  last_error_.clear();
  reused_ = true;
  auto response = parser_->release();
  sound_allowed_ = response["SoundPermission"] == "true";
  bytes_ += response.body().size();
  if (response.result_int() != 200) report_bad_frame(log::format("status %u", response.result_int()));
  else take_picture(response.body());
  if (!response.keep_alive()) drop_connection();
  start_audio_when_allowed();
  schedule_next_request();
}

void ReceiverRun::take_picture(std::vector<uint8_t>& jpeg) {
  std::string problem = check_.problem(jpeg.data(), jpeg.size());
  if (!problem.empty()) return report_bad_frame(problem);
  if (is_waiting_picture(jpeg.data(), jpeg.size())) {
    ++waiting_frames_;
    return;
  }
  if (!screen_seen_) {
    screen_seen_ = true;
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first_request_at_);
    log::out("first-screen after_ms %lld waiting_frames %llu", static_cast<long long>(after.count()),
             static_cast<unsigned long long>(waiting_frames_));
  }
  ++frames_;
  // A server that had nothing newer answers with the same picture again.
  if (jpeg != last_frame_) ++distinct_frames_;
  latency_.picture(check_.stamp(), replaykit::capture_stamp_now());
  last_frame_.swap(jpeg);
  frame_unsaved_ = options_.save_frame.has_value();
}

void ReceiverRun::report_bad_frame(const std::string& reason) {
  ++bad_frames_;
  // A server stuck on a wrong picture would otherwise fill the output.
  auto now = Clock::now();
  if (reason == last_bad_reason_ && now - last_bad_report_ < kBadFrameReportInterval) return;
  last_bad_reason_ = reason;
  last_bad_report_ = now;
  log::out("bad-frame %s", reason.c_str());
}

void ReceiverRun::schedule_next_request() {
  auto next = [self = shared_from_this()] {
    if (self->stopped_) return;
    if (self->connected_) self->request_picture();
    else self->connect();
  };
  if (options_.fps <= 0) return asio::post(executor_, next);
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.fps));
  pace_timer_.expires_at(last_request_at_ + period);
  pace_timer_.async_wait([next](beast::error_code error) {
    if (!error) next();
  });
}

void ReceiverRun::connection_failed(const char* step, beast::error_code error) {
  // A kept-alive connection the server let go between two pictures is no fault: like any
  // HTTP client the channel connects again and asks once more.
  bool let_go = error == http::error::end_of_stream || error == asio::error::connection_reset ||
                error == asio::error::broken_pipe || error == asio::error::eof;
  if (reused_ && let_go) {
    drop_connection();
    return schedule_next_request();
  }
  retry_later(log::format("%s: %s", step, error.message().c_str()));
}

void ReceiverRun::drop_connection() {
  images_.close();
  connected_ = false;
  reused_ = false;
  buffer_.clear();
}

void ReceiverRun::retry_later(const std::string& error) {
  if (error != last_error_) log::out("receiver error %s", error.c_str());
  last_error_ = error;
  drop_connection();
  pace_timer_.expires_after(kRetryDelay);
  pace_timer_.async_wait([self = shared_from_this()](beast::error_code wait_error) {
    if (!wait_error && !self->stopped_) self->connect();
  });
}

void ReceiverRun::start_audio_when_allowed() {
  if (!options_.sound || !sound_allowed_ || audio_ || Clock::now() < audio_retry_at_) return;
  std::weak_ptr<ReceiverRun> weak = shared_from_this();
  audio_ = std::make_shared<AudioConnection>(executor_, server_, options_, [weak](bool started) {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    if (started) self->told_audio_unavailable_ = false;
    else if (!self->told_audio_unavailable_) log::out("audio unavailable");
    self->told_audio_unavailable_ = self->told_audio_unavailable_ || !started;
    self->ended_streams_seconds_ += self->audio_->seconds();
    self->audio_.reset();
    self->audio_retry_at_ = Clock::now() + kAudioRetryDelay;
  });
  audio_->start();
}

void ReceiverRun::tick() {
  auto now = Clock::now();
  double elapsed = std::chrono::duration<double>(now - tick_at_).count();
  double fps = elapsed > 0 ? double(frames_ - frames_at_tick_) / elapsed : 0;
  double audio_seconds = ended_streams_seconds_ + (audio_ ? audio_->seconds() : 0);
  log::out("frames %llu fps %.1f bytes %llu audio_seconds %.2f bad_frames %llu waiting_frames %llu distinct_frames %llu",
           static_cast<unsigned long long>(frames_), fps, static_cast<unsigned long long>(bytes_), audio_seconds,
           static_cast<unsigned long long>(bad_frames_), static_cast<unsigned long long>(waiting_frames_),
           static_cast<unsigned long long>(distinct_frames_));
  if (const auto latency = latency_.report(); !latency.empty()) log::out("%s", latency.c_str());
  frames_at_tick_ = frames_;
  tick_at_ = now;
  if (frame_unsaved_) save_frame();
  schedule_tick();
}

void ReceiverRun::schedule_tick() {
  tick_timer_.expires_at(tick_at_ + std::chrono::seconds(1));
  tick_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
    if (!error && !self->stopped_) self->tick();
  });
}

void ReceiverRun::save_frame() {
  frame_unsaved_ = false;
  const std::string& path = *options_.save_frame;
  std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(last_frame_.data()), std::streamsize(last_frame_.size()));
    file.close();
    if (!file) {
      if (!told_save_failed_) log::out("receiver error cannot save the picture to %s", temporary.c_str());
      told_save_failed_ = true;
      return;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error && !told_save_failed_) log::out("receiver error cannot save the picture to %s", path.c_str());
  told_save_failed_ = told_save_failed_ || bool(error);
}

}  // namespace pavonar::rokusim
