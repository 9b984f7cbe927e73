#include "handler_harness.h"


#include <algorithm>

#include "common/shared_settings.h"
#include "platform/log/log.h"
#include "support/test_support.h"

namespace pavonar::broadcast::test {

std::shared_ptr<foundation::UserDefaults> shared_settings() {
  return foundation::UserDefaults::suite(common::kSuiteName);
}

media::PixelBufferPtr grey_frame(int width, int height, media::PixelFormat format,
                                 const std::function<uint8_t(int x, int y)>& shade) {
  auto frame = media::PixelBuffer::create(width, height, format);
  if (!frame) return nullptr;
  if (format == media::PixelFormat::bgra) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = frame->base_address(0) + std::size_t(y) * frame->bytes_per_row(0);
      for (int x = 0; x < width; ++x) {
        const uint8_t g = shade(x, y);
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g;
        row[4 * x + 3] = 255;
      }
    }
    return frame;
  }
  // Video-range NV12: luma squeezed to 16…235, neutral chroma.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->base_address(0) + std::size_t(y) * frame->bytes_per_row(0);
    for (int x = 0; x < width; ++x) row[x] = uint8_t(16 + (shade(x, y) * 219 + 127) / 255);
  }
  for (int y = 0; y < frame->plane_height(1); ++y)
    std::fill_n(frame->base_address(1) + std::size_t(y) * frame->bytes_per_row(1), 2 * frame->plane_width(1), 128);
  return frame;
}

void HandlerTest::SetUp() {
  log::set_sink([this](log::Stream, std::string_view line) {
    std::lock_guard lock(log_mutex_);
    log_.emplace_back(line);
  });
}

void HandlerTest::TearDown() {
  receiver_.reset();
  if (handler_ && !handler_->finished()) handler_->broadcastFinished();
  handler_.reset();
  log::set_sink(nullptr);
}

void HandlerTest::start() {
  handler_ = std::make_shared<SampleHandler>();
  handler_->broadcastStartedWithSetupInfo(nlohmann::ordered_json::object());
  ASSERT_TRUE(handler_->proxyRunning());
  port_ = handler_->proxyPort();
}

void HandlerTest::connect_receiver() {
  receiver_ = std::make_unique<pavonar::test::LoopbackClient>(port_);
  ASSERT_TRUE(receiver_->connected());
  ASSERT_TRUE(pavonar::test::wait_until([&] { return handler_->clientConnected(); }));
}

void HandlerTest::feed(const media::PixelBufferPtr& frame, uint32_t orientation) {
  handler_->processSampleBuffer(media::SampleBuffer::make_video(frame, {0, 600}, orientation),
                                replaykit::SampleBufferType::video);
}

void HandlerTest::feed_and_finish(const media::PixelBufferPtr& frame, uint32_t orientation) {
  feed(frame, orientation);
  ASSERT_TRUE(pavonar::test::wait_until([&] { return released(frame); }));
}

std::string HandlerTest::get_image() {
  pavonar::test::LoopbackClient client(port_);
  if (!client.send("GET /frame.jpg HTTP/1.1\r\nHost: tv\r\n\r\n")) return {};
  auto response = client.read_response();
  return response ? response->body : std::string();
}

std::size_t HandlerTest::count_logged(const std::string& line) {
  std::lock_guard lock(log_mutex_);
  return std::size_t(std::count(log_.begin(), log_.end(), line));
}

}  // namespace pavonar::broadcast::test
