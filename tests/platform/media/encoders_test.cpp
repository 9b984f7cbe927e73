// Both frame encoders end to end, checked on decoded pixels: the newer one (rotation,
// letterbox transfer, compression session) and the older one (image, bitmap context, JPEG of
// the context's image), driven the way the broadcast extension drives them.

#include <gtest/gtest.h>

#include <numbers>

#include "media_test_support.h"
#include "platform/media/bitmap_context.h"
#include "platform/media/compression_session.h"
#include "platform/media/image_jpeg.h"
#include "platform/media/rotation_session.h"
#include "platform/media/transfer_session.h"

using namespace pavonar::media;
using namespace pavonar::media::test;
using pavonar::foundation::DataPtr;

namespace {

enum class Encoder { newer, older };

// Returns the JPEG bytes, or null when a step whose status is checked fails. The session calls
// `keep` before encode_frame returns, so `output` can be read straight after it without waiting.
DataPtr encode_newer(const PixelBufferPtr& input, uint32_t orientation, int quality_percent) {
  SampleBufferPtr output;
  JpegCompressionSessionPtr session;
  auto keep = [&output](void*, void*, Status, uint32_t, const SampleBufferPtr& sample) {
    output = sample;
  };
  // `keep` holds a reference to `output`, so `output` is declared before the session and outlives
  // it.
  if (JpegCompressionSession::create(1280, 720, input->creation_attributes(), keep, nullptr,
                                     session) != kStatusOk) {
    return nullptr;
  }
  session->set_property(CompressionProperty::quality, quality_percent / 100.0f);
  // A buffer from the session's own pool already has the size and format the encoder reads, so the
  // letterbox transfer is the only scaling step on this path.
  auto destination = session->pixel_buffer_pool()->create_pixel_buffer();
  auto transfer = PixelTransferSession::create();
  transfer->set_scaling_mode(ScalingMode::letterbox);
  transfer->set_downsampling_mode(DownsamplingMode::average);
  PixelBufferPtr source = input;
  // Only 6 and 8 are turned; every other orientation goes to the transfer as it came.
  if (orientation == 6 || orientation == 8) {
    // A quarter turn swaps the sides, so 886 × 1920 needs a 1920 × 886 buffer. The format stays
    // that of the input because the rotation session refuses a target of another format.
    source = PixelBuffer::create(input->height(), input->width(), input->format(),
                                 destination->creation_attributes());
    auto rotation = PixelRotationSession::create();
    rotation->set_rotation(orientation == 8 ? Rotation::cw90 : Rotation::ccw90);
    if (rotation->rotate(*input, *source) != kStatusOk) return nullptr;
  }
  if (transfer->transfer(*source, *destination) != kStatusOk) return nullptr;
  if (session->encode_frame(destination, {1, 60}, MediaTime::invalid()) != kStatusOk)
    return nullptr;
  return output ? output->data_buffer() : nullptr;
}

// Computes the letterbox by hand and lets the bitmap context do the turning and scaling in one
// draw. w × h is the size of the picture as seen in the 1280 × 720 result, after any turn.
DataPtr encode_older(const PixelBufferPtr& input, uint32_t orientation, int quality_percent) {
  const float r = float(input->plane_width(0)) / float(input->plane_height(0));
  int w = 1280, h = 720;
  // Upright pictures are fitted to the full height, turned ones to the full width, where the
  // source's width becomes the visible height.
  if (orientation == 1 || orientation == 3) {
    w = int(r * 720);
  } else {
    h = int(r * 1280);
    // A turned picture too tall for the output is fitted to the height instead: a 1280 × 720
    // source gives h = 2275, so h becomes 720 and w 405.
    if (h >= 721) h = 720, w = int(720 / r);
  }
  const double ox = (1280 - w) * 0.5, oy = (720 - h) * 0.5;
  ImagePtr image;
  if (Image::create_from_pixel_buffer(input, image) != kStatusOk) return nullptr;
  auto context = BitmapContext::create(1280, 720, image->bits_per_component(), 0,
                                       image->color_space(), image->bitmap_info());
  context->set_interpolation_quality(quality_percent == 100  ? InterpolationQuality::medium
                                     : quality_percent == 75 ? InterpolationQuality::low
                                                             : InterpolationQuality::none);
  if (orientation == 8 || orientation == 6) {
    // Moving the origin to the centre of the 1280 × 720 context and back makes the rotation turn
    // about the centre; without the two moves it would swing the picture round the origin.
    context->translate_ctm(640, 360);
    context->rotate_ctm(orientation == 8 ? -std::numbers::pi / 2 : std::numbers::pi / 2);
    context->translate_ctm(-640, -360);
  }
  if (orientation == 1 || orientation == 3) {
    context->draw_image({ox, oy, double(w), double(h)}, *image);
  } else {
    // The rectangle is given in coordinates from before the turn, so its sides are swapped and
    // 280, half of 1280 − 720, moves it to keep the centre at (640, 360). For w = 1280 and h = 590
    // it is 590 × 1280 at (345, −280), which the turn lays over 1280 × 590 at (0, 65).
    context->draw_image({oy + 280, ox - 280, double(h), double(w)}, *image);
  }
  return jpeg_representation(*context->make_image(), quality_percent / 100.0f);
}

// Quality is a percentage for both encoders; each divides it by 100 itself, and the older one also
// picks its interpolation from the exact values 100 and 75.
DataPtr encode(Encoder encoder, const PixelBufferPtr& input, uint32_t orientation, int quality) {
  return encoder == Encoder::newer ? encode_newer(input, orientation, quality)
                                   : encode_older(input, orientation, quality);
}

const char* name(Encoder e) { return e == Encoder::newer ? "newer" : "older"; }

}  // namespace

TEST(Encoders, PortraitFrameLandsWhereTheLetterboxPutsIt) {
  struct Case {
    uint32_t orientation;
    Box expected;
  };
  // The frame is 886 × 1920. Upright it shrinks by 720 / 1920 to 332 wide, leaving (1280 − 332) /
  // 2 = 474 on each side; turned it shrinks by 1280 / 1920 to 590 high, leaving 65 above and
  // below.
  const Case cases[] = {
      {1, {474, 0, 332, 720}},  // upright: bars left and right
      {6, {0, 65, 1280, 590}},  // quarter turn: bars above and below
      {8, {0, 65, 1280, 590}},
  };
  for (Encoder encoder : {Encoder::newer, Encoder::older}) {
    for (PixelFormat format : {PixelFormat::nv12_video, PixelFormat::bgra}) {
      auto frame = make_frame(886, 1920, format, [](int, int) { return kWhite; });
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << name(encoder) << " " << to_string(format)
                                        << " orientation " << c.orientation);
        const Decoded picture = decode_jpeg(encode(encoder, frame, c.orientation, 75));
        ASSERT_EQ(picture.width, 1280);
        ASSERT_EQ(picture.height, 720);
        const Box box = bright_box(picture);
        // One pixel of slack covers rounding (886 × 2 / 3 is 590.67) and the soft edge that
        // scaling and JPEG leave between white and bar.
        EXPECT_NEAR(box.x, c.expected.x, 1);
        EXPECT_NEAR(box.y, c.expected.y, 1);
        EXPECT_NEAR(box.width, c.expected.width, 1);
        EXPECT_NEAR(box.height, c.expected.height, 1);
      }
    }
  }
}

TEST(Encoders, QuarterTurnsGoTheSameWayInBoth) {
  // A dark block in the source's top-left corner: orientation 8 turns it clockwise (to the
  // top right), orientation 6 anticlockwise (to the bottom left).
  auto frame = make_frame(886, 1920, PixelFormat::nv12_full,
                          [](int x, int y) { return x < 200 && y < 200 ? kBlack : kWhite; });
  struct Case {
    uint32_t orientation;
    int dark_x, dark_y;
  };
  for (Encoder encoder : {Encoder::newer, Encoder::older}) {
    // The 200-pixel block shrinks to about 133 pixels in a picture that covers rows 65 to 655.
    // Clockwise it fills x from 1147 and y up to 198, which holds (1240, 100); anticlockwise it
    // fills x up to 133 and y from 522, which holds (40, 620).
    for (const Case& c : {Case{8, 1240, 100}, Case{6, 40, 620}}) {
      SCOPED_TRACE(testing::Message() << name(encoder) << " orientation " << c.orientation);
      const Decoded picture = decode_jpeg(encode(encoder, frame, c.orientation, 100));
      ASSERT_EQ(picture.width, 1280);
      const int corners[4][2] = {{40, 100}, {1240, 100}, {40, 620}, {1240, 620}};
      for (const auto& corner : corners) {
        const bool dark = corner[0] == c.dark_x && corner[1] == c.dark_y;
        // Checks both directions at once: the expected corner must be dark and the other three
        // must not be, so a wrong turn fails at two corners.
        EXPECT_EQ(picture.at(corner[0], corner[1]) < 64, dark)
            << "at " << corner[0] << "," << corner[1];
      }
    }
  }
}

TEST(Encoders, BlackStaysBlackAndWhiteStaysWhiteInEveryInputRange) {
  // Black, dark grey and white bands; video-range NV12 must be expanded, full range kept.
  const Shade grey{60, 60, 60};
  for (Encoder encoder : {Encoder::newer, Encoder::older}) {
    for (PixelFormat format :
         {PixelFormat::bgra, PixelFormat::nv12_video, PixelFormat::nv12_full}) {
      SCOPED_TRACE(testing::Message() << name(encoder) << " " << to_string(format));
      // The frame already has the output's size, so no bars appear, and the samples at x = 200,
      // 600 and 1100 lie well inside their bands, away from ringing at the edges.
      auto frame = make_frame(1280, 720, format, [&](int x, int) {
        return x < 400 ? kBlack : x < 800 ? grey : kWhite;
      });
      const Decoded picture = decode_jpeg(encode(encoder, frame, 1, 100));
      ASSERT_EQ(picture.width, 1280);
      // The limits are tight enough to show a wrong range. Video-range values left as they are
      // would read 16, 68 and 235 for the three bands, and full-range grey expanded by mistake
      // would read about 51 instead of 60.
      EXPECT_LE(picture.at(200, 360), 2);
      EXPECT_NEAR(picture.at(600, 360), 60, 3);
      EXPECT_GE(picture.at(1100, 360), 253);
    }
  }
}

TEST(Encoders, HigherQualityGivesLargerPictures) {
  // Fine detail, so that quality matters.
  auto frame = make_frame(1280, 720, PixelFormat::bgra, [](int x, int y) {
    // Neighbours differ by about 37 across and 91 down, modulo 256, so there is strong
    // high-frequency content for a low quality to throw away.
    const uint8_t v = uint8_t((x * 37 + y * 91 + (x * y) % 23) & 0xFF);
    return Shade{v, uint8_t(255 - v), uint8_t(v / 2)};
  });
  for (Encoder encoder : {Encoder::newer, Encoder::older}) {
    SCOPED_TRACE(name(encoder));
    auto low = encode(encoder, frame, 1, 25);
    auto high = encode(encoder, frame, 1, 100);
    // Either encoder may return null, so this has to stop the test before the sizes are read.
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size() * 2, high->size());
  }
}
