#pragma once
// A started SampleHandler with a receiver-like loopback client, captured log lines, frames
// of known content and a JPEG decoder, for the tests of capture, encoding and app audio.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/sample_handler.h"
#include "platform/foundation/user_defaults.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/sample_buffer.h"
#include "support/decoded_picture.h"
#include "support/loopback_client.h"

namespace pavonar::broadcast::test {

// The shared settings suite that the handler reads.
std::shared_ptr<foundation::UserDefaults> shared_settings();

// A BGRA or video-range NV12 frame whose pixel (x, y) has the grey level shade(x, y).
media::PixelBufferPtr grey_frame(int width, int height, media::PixelFormat format,
                                 const std::function<uint8_t(int x, int y)>& shade);

// JPEG checks on decoded pixels.
using Picture = pavonar::test::DecodedPicture;
using Box = pavonar::test::PictureBox;
using pavonar::test::bright_box;
using pavonar::test::decode_jpeg;

class HandlerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates and starts the handler (the settings are read here).
  void start();
  // Opens the receiver's first connection, after which samples are processed.
  void connect_receiver();

  // Hands one video frame to the handler, as the capture would.
  void feed(const media::PixelBufferPtr& frame, uint32_t orientation = 1);
  // Feeds a frame and waits until the handler has let go of it, that is until the encoder is
  // done with it (or it was dropped).
  void feed_and_finish(const media::PixelBufferPtr& frame, uint32_t orientation = 1);
  // True once nothing but the caller holds the frame.
  static bool released(const media::PixelBufferPtr& frame) { return frame.use_count() == 1; }

  // The picture an image GET gets now.
  std::string get_image();

  std::size_t count_logged(const std::string& line);

  std::shared_ptr<SampleHandler> handler_;
  uint16_t port_ = 0;
  std::unique_ptr<pavonar::test::LoopbackClient> receiver_;

 private:
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace pavonar::broadcast::test
