// The sessions and buffers one by one: compression session contract, transfer bars,
// rotation direction per format, pool recycling.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "media_test_support.h"
#include "platform/media/compression_session.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/rotation_session.h"
#include "platform/media/transfer_session.h"
#include "platform/media/yuv_range.h"

using namespace pavonar::media;
using namespace pavonar::media::test;

namespace {

// The starting values for status and flags are ones a successful call doesn't report, so a
// callback that never ran can't pass for one that did.
struct Emitted {
  int calls = 0;
  void* refcon = nullptr;
  void* frame = nullptr;
  Status status = -1;
  uint32_t flags = 99;
  SampleBufferPtr sample;
  std::thread::id thread;
};

// The callback writes through a reference to `emitted`, which must therefore outlive the session;
// callers declare it first. Its address is also passed as the refcon, so a test can check that it
// comes back unchanged.
JpegCompressionSessionPtr make_session(Emitted& emitted) {
  JpegCompressionSessionPtr session;
  auto callback = [&emitted](void* refcon, void* frame, Status status, uint32_t flags,
                             const SampleBufferPtr& sample) {
    ++emitted.calls;
    emitted.refcon = refcon, emitted.frame = frame, emitted.status = status;
    emitted.flags = flags, emitted.sample = sample;
    emitted.thread = std::this_thread::get_id();
  };
  // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
  // function that returns one.
  EXPECT_EQ(
      JpegCompressionSession::create(1280, 720, Attributes::object(), callback, &emitted, session),
      kStatusOk);
  return session;
}

// Equal B, G and R give luma `level` and neutral chroma, in the size and format of the session's
// own buffers, so the decoded picture should show `level` again.
PixelBufferPtr grey_frame(uint8_t level) {
  return make_frame(1280, 720, PixelFormat::yuv420_full, [level](int, int) {
    return Shade{level, level, level};
  });
}

}  // namespace

TEST(CompressionSession, EmitsEachFrameBeforeEncodeReturnsAsOneSharedJpeg) {
  Emitted emitted;
  auto session = make_session(emitted);
  int frame_ref = 0;
  // The address of `frame_ref` is only a token to recognise the frame by in the callback.
  ASSERT_EQ(session->encode_frame(grey_frame(40), {5, 60}, MediaTime::invalid(), &frame_ref),
            kStatusOk);
  // Nothing flushes or waits in between: the callback must have run, on this very thread, by the
  // time encode_frame returned.
  ASSERT_EQ(emitted.calls, 1);
  EXPECT_EQ(emitted.refcon, &emitted);
  EXPECT_EQ(emitted.frame, &frame_ref);
  EXPECT_EQ(emitted.status, kStatusOk);
  EXPECT_EQ(emitted.flags, 0u);
  EXPECT_EQ(emitted.thread, std::this_thread::get_id());
  ASSERT_TRUE(emitted.sample);
  EXPECT_EQ(emitted.sample->num_samples(), 1);
  EXPECT_TRUE(emitted.sample->is_valid() && emitted.sample->data_is_ready());
  EXPECT_EQ(emitted.sample->presentation_time().value, 5);
  auto first = emitted.sample->data_buffer();
  ASSERT_GT(first->size(), 4u);
  // A JPEG starts with the marker FF D8 and ends with FF D9, so these four bytes show that the
  // buffer holds one whole picture with nothing after it.
  EXPECT_EQ((*first)[0], 0xFF);
  EXPECT_EQ((*first)[1], 0xD8);
  EXPECT_EQ((*first)[first->size() - 2], 0xFF);
  EXPECT_EQ((*first)[first->size() - 1], 0xD9);

  // A reader that keeps a frame's bytes keeps exactly those bytes.
  const auto kept = *first;
  // Gives up the sample but not its bytes, which `first` still shares. The next frame must then go
  // into another buffer.
  emitted.sample.reset();
  ASSERT_EQ(session->encode_frame(grey_frame(200), {6, 60}, MediaTime::invalid()), kStatusOk);
  EXPECT_EQ(*first, kept);
  EXPECT_NE(*emitted.sample->data_buffer(), kept);
  EXPECT_NEAR(decode_jpeg(first).at(10, 10), 40, 2);
  EXPECT_NEAR(decode_jpeg(emitted.sample->data_buffer()).at(10, 10), 200, 2);
}

// Receivers that keep pictures (a frame being sent, frames held back behind the sound) must
// never see their bytes change, however many frames follow; once let go, the buffers and the
// sample that carried them are used again instead of new ones.
TEST(CompressionSession, KeptPicturesNeverChangeAndReleasedBuffersAreReused) {
  SampleBufferPtr last;
  JpegCompressionSessionPtr session;
  ASSERT_EQ(JpegCompressionSession::create(
                1280, 720, Attributes::object(),
                [&last](void*, void*, Status, uint32_t, const SampleBufferPtr& s) { last = s; },
                nullptr, session),
            kStatusOk);
  int released = 0;
  // Counts the output buffers the session gets back from receivers.
  session->set_output_released_handler([&released] { ++released; });
  // Each frame has its own grey, from 20 to 207 for the twelve frames, so a picture overwritten by
  // a later one shows up in the decoded level too.
  auto level = [](int i) { return uint8_t(20 + 17 * i); };

  // More kept pictures than the session has buffers, each with a copy of its bytes as emitted.
  constexpr int kKept = 12;
  std::vector<SampleBufferPtr> kept;
  std::vector<Bytes> as_emitted;
  for (int i = 0; i < kKept; ++i) {
    ASSERT_EQ(session->encode_frame(grey_frame(level(i)), {i, 60}, MediaTime::invalid()),
              kStatusOk);
    kept.push_back(last);
    // Copies the bytes themselves; keeping just the pointer would compare a buffer with itself.
    as_emitted.push_back(*last->data_buffer());
  }
  std::set<const Bytes*> buffers;
  for (int i = 0; i < kKept; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept[i]->presentation_time().value, i);
    EXPECT_EQ(*kept[i]->data_buffer(), as_emitted[i]);
    EXPECT_NEAR(decode_jpeg(kept[i]->data_buffer()).at(10, 10), level(i), 2);
    buffers.insert(kept[i]->data_buffer().get());
  }
  // Twelve different addresses: no buffer was used twice while its picture was still held.
  EXPECT_EQ(buffers.size(), std::size_t(kKept));
  EXPECT_EQ(released, 0);

  // Let go of everything: the next frame takes back every buffer and is written into one
  // of them.
  kept.clear();
  // `last` still shares the twelfth sample after the vector is cleared, so without this only
  // eleven buffers would come back.
  last.reset();
  ASSERT_EQ(session->encode_frame(grey_frame(90), {20, 60}, MediaTime::invalid()), kStatusOk);
  // The count is read after the encode because it is the next frame that collects what was let go.
  EXPECT_EQ(released, kKept);
  // Plain pointers, so that remembering the addresses doesn't itself keep the sample and buffer in
  // use.
  const SampleBuffer* sample = last.get();
  const Bytes* reused = last->data_buffer().get();
  EXPECT_TRUE(buffers.count(reused));

  // A receiver that takes only the bytes leaves sample and buffer free for the next frame.
  BytesPtr bytes = last->data_buffer();
  // The sample goes first and the bytes after it, as with a receiver that keeps only the data.
  // Both are free again before the next encode.
  last.reset();
  bytes.reset();
  ASSERT_EQ(session->encode_frame(grey_frame(150), {21, 60}, MediaTime::invalid()), kStatusOk);
  // One more than before: just the buffer of the previous frame was out.
  EXPECT_EQ(released, kKept + 1);
  EXPECT_EQ(last.get(), sample);
  EXPECT_EQ(last->data_buffer().get(), reused);
  EXPECT_EQ(last->presentation_time().value, 21);
  EXPECT_NEAR(decode_jpeg(last->data_buffer()).at(10, 10), 150, 2);
}

TEST(CompressionSession, ScalesInputOfAnotherSizeOrFormat) {
  Emitted emitted;
  auto session = make_session(emitted);
  // Differs from the session in size, shape and format at once. The 332 columns from x = 474 show
  // that the session letterboxes such input instead of stretching it.
  auto frame = make_frame(886, 1920, PixelFormat::nv12_video, [](int, int) { return kWhite; });
  ASSERT_EQ(session->encode_frame(frame, {0, 1}, MediaTime::invalid()), kStatusOk);
  const Box box = bright_box(decode_jpeg(emitted.sample->data_buffer()));
  EXPECT_NEAR(box.x, 474, 1);
  EXPECT_NEAR(box.width, 332, 1);
}

TEST(CompressionSession, RefusesBadInputWithoutCallingBack) {
  Emitted emitted;
  auto session = make_session(emitted);
  // Null is tried while the session is still valid, so the status can only come from the missing
  // frame; a good frame after invalidate() then isolates the other refusal.
  EXPECT_EQ(session->encode_frame(nullptr, {0, 1}, MediaTime::invalid()), kStatusParameterError);
  session->invalidate();
  EXPECT_EQ(session->encode_frame(grey_frame(0), {0, 1}, MediaTime::invalid()),
            kStatusInvalidSession);
  EXPECT_EQ(emitted.calls, 0);

  JpegCompressionSessionPtr none;
  EXPECT_EQ(JpegCompressionSession::create(
                0, 720, {}, [](auto...) {}, nullptr, none),
            kStatusParameterError);
  // A failed create leaves the caller's pointer empty.
  EXPECT_FALSE(none);
}

TEST(CompressionSession, ChecksPropertyTypesAndRanges) {
  Emitted emitted;
  auto session = make_session(emitted);
  struct Case {
    CompressionProperty property;
    PropertyValue value;
    Status expected;
  };
  // The type of the value counts as well as its size: a bool is no frame count and an int32_t 75
  // is no quality, even though both could be converted. A field count of 2 has the right type but
  // gets a status of its own.
  const Case cases[] = {
      {CompressionProperty::field_count, int32_t(1), kStatusOk},
      {CompressionProperty::field_count, int32_t(2), kStatusPropertyNotSupported},
      {CompressionProperty::allow_frame_reordering, false, kStatusOk},
      {CompressionProperty::real_time, true, kStatusOk},
      {CompressionProperty::prioritize_encoding_speed_over_quality, true, kStatusOk},
      {CompressionProperty::max_frame_delay_count, int32_t(0), kStatusOk},
      {CompressionProperty::max_frame_delay_count, true, kStatusParameterError},
      {CompressionProperty::quality, 0.75f, kStatusOk},
      {CompressionProperty::quality, int32_t(75), kStatusParameterError},
      {CompressionProperty::quality, 1.5f, kStatusParameterError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session->set_property(c.property, c.value), c.expected)
        << "property " << int(c.property);
  }
  // The two refused qualities came after 0.75, so this also shows that a refused value leaves the
  // old one in place.
  EXPECT_FLOAT_EQ(session->quality(), 0.75f);
  // Pool buffers are what the encoder reads straight from its planes.
  auto buffer = session->pixel_buffer_pool()->create_pixel_buffer();
  EXPECT_EQ(buffer->format(), PixelFormat::yuv420_full);
  EXPECT_EQ(buffer->width(), 1280);
  EXPECT_EQ(buffer->height(), 720);
}

TEST(PixelTransferSession, RepaintsBarsWhenTheGeometryChanges) {
  auto destination = PixelBuffer::create(1280, 720, PixelFormat::yuv420_full);
  auto transfer = PixelTransferSession::create();
  transfer->set_scaling_mode(ScalingMode::letterbox);
  auto white = [](int, int) { return kWhite; };
  // A white 1920 × 886 screen covers rows 65 to 654 at full width, so (100, 360) is picture and
  // (100, 30) is bar.
  ASSERT_EQ(transfer->transfer(*make_frame(1920, 886, PixelFormat::bgra, white), *destination),
            kStatusOk);
  auto luma = [&](int x, int y) {
    return destination->base_address(0)[y * destination->bytes_per_row(0) + x];
  };
  auto cb = [&](int x, int y) {
    return destination->base_address(1)[y * destination->bytes_per_row(1) + x];
  };
  EXPECT_GE(luma(100, 360), 250);
  EXPECT_EQ(luma(100, 30), 0);
  // The same destination now gets a picture 332 wide from x = 474, so the two points change roles:
  // (100, 360) becomes bar and must be painted over, while row 30 at x = 640 becomes picture.
  ASSERT_EQ(transfer->transfer(*make_frame(886, 1920, PixelFormat::bgra, white), *destination),
            kStatusOk);
  EXPECT_EQ(luma(100, 360), 0);  // the old picture is gone from the new bars
  // Chroma planes have half the size, so (50, 180) is the same spot as luma (100, 360). Black
  // needs neutral 128 here; leftover or zero chroma would tint the bar.
  EXPECT_EQ(cb(50, 180), 128);
  EXPECT_GE(luma(640, 30), 250);  // libyuv's BGRA filter rounds full scale slightly down
  EXPECT_EQ(transfer->transfer(*destination, *make_frame(64, 64, PixelFormat::bgra, white)),
            kStatusFormatNotSupported);
}

TEST(PixelRotationSession, TurnsEachFormatTheNamedWay) {
  // 6 × 4 picture with a marked top-left 2 × 2 block (luma and one chroma pair).
  const Shade mark{200, 30, 90};
  auto paint = [&](int x, int y) { return x < 2 && y < 2 ? mark : kBlack; };
  struct Case {
    Rotation rotation;
    int mark_x, mark_y;  // the block's top-left corner after turning (in the 4 × 6 result)
  };
  for (PixelFormat format : {PixelFormat::bgra, PixelFormat::nv12_full, PixelFormat::yuv420_full}) {
    auto source = make_frame(6, 4, format, paint);
    // Clockwise, (x, y) goes to (3 − y, x), so the block at the origin lands on columns 2 and 3 of
    // rows 0 and 1. Anticlockwise it goes to (y, 5 − x), which is columns 0 and 1 of rows 4 and 5.
    for (const Case& c : {Case{Rotation::cw90, 2, 0}, Case{Rotation::ccw90, 0, 4}}) {
      SCOPED_TRACE(testing::Message() << to_string(format) << " " << int(c.rotation));
      auto turned = PixelBuffer::create(4, 6, format);
      auto session = PixelRotationSession::create();
      session->set_rotation(c.rotation);
      ASSERT_EQ(session->rotate(*source, *turned), kStatusOk);
      auto sample = [&](const PixelBuffer& b, std::size_t plane, int x, int y, int size) {
        return b.base_address(plane)[y * b.bytes_per_row(plane) + x * size];
      };
      for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 4; ++x) {
          // Halving both coordinates groups the pixels into 2 × 2 blocks, so all four pixels of
          // the mark compare equal to its corner.
          const bool marked = x / 2 == c.mark_x / 2 && y / 2 == c.mark_y / 2;
          const int bytes = format == PixelFormat::bgra ? 4 : 1;
          // One byte per pixel is enough: luma, or blue in BGRA, where the mark has 200 and the
          // rest 0. Pixels outside the mark must differ, so a mark that is copied twice fails as
          // well.
          EXPECT_EQ(sample(*turned, 0, x, y, bytes) == sample(*source, 0, 0, 0, bytes), marked)
              << x << "," << y;
        }
      }
      if (format == PixelFormat::nv12_full) {
        // The CbCr pair moves as one: Cb stays first.
        const uint8_t* pair = turned->base_address(1) + (c.mark_y / 2) * turned->bytes_per_row(1) +
                              (c.mark_x / 2) * 2;
        EXPECT_EQ(pair[0], source->base_address(1)[0]);
        EXPECT_EQ(pair[1], source->base_address(1)[1]);
        EXPECT_NE(pair[0], pair[1]);
      }
    }
  }
  auto session = PixelRotationSession::create();
  session->set_rotation(Rotation::cw90);
  auto source = make_frame(6, 4, PixelFormat::bgra, paint);
  // A quarter turn needs a target with swapped sides, and the next check shows that a target of
  // the right size but another format is refused too: rotation neither scales nor converts.
  EXPECT_EQ(session->rotate(*source, *PixelBuffer::create(6, 4, PixelFormat::bgra)),
            kStatusFormatNotSupported);
  EXPECT_EQ(session->rotate(*source, *PixelBuffer::create(4, 6, PixelFormat::nv12_full)),
            kStatusFormatNotSupported);
}

TEST(PixelBufferPool, RecyclesReleasedBuffersAndOutlivesNothing) {
  Attributes attributes = {{kAttrWidth, 64},
                           {kAttrHeight, 32},
                           {kAttrPixelFormat, uint32_t(PixelFormat::nv12_full)},
                           {"Custom", "kept"}};
  auto pool = PixelBufferPool::create(attributes, 2);
  ASSERT_TRUE(pool);
  auto a = pool->create_pixel_buffer();
  auto b = pool->create_pixel_buffer();
  ASSERT_TRUE(a && b);
  // Two buffers in use at the same time must not share memory.
  EXPECT_NE(a->surface(), b->surface());
  EXPECT_EQ(a->creation_attributes()["Custom"], "kept");
  // A plain pointer, because a shared one would keep the surface in use after `a` is gone.
  const auto* a_memory = a->surface().get();
  a.reset();
  EXPECT_EQ(pool->free_count(), 1u);
  // Getting the same surface back shows that the freed buffer was reused rather than a new one
  // allocated.
  EXPECT_EQ(pool->create_pixel_buffer()->surface().get(), a_memory);
  // A buffer held past the pool's end is simply freed later.
  pool.reset();
  // Writes to the memory after the pool is gone, to show that the buffer keeps it alive on its
  // own.
  b->base_address(0)[0] = 1;
  b.reset();

  EXPECT_FALSE(PixelBufferPool::create(
      {{kAttrWidth, 0}, {kAttrHeight, 32}, {kAttrPixelFormat, uint32_t(PixelFormat::bgra)}}));
}

TEST(PixelBuffer, CompletesAttributesAndSharesSurfaces) {
  // The width of 7 in the attributes contradicts the real one and must lose to it. Rows of 101
  // bytes are padded to the next multiple of 16, which is 112, and odd sizes round up for chroma:
  // 51 × 26 pairs.
  auto buffer = PixelBuffer::create(101, 51, PixelFormat::nv12_video,
                                    {{kAttrBytesPerRowAlignment, 16}, {kAttrWidth, 7}});
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->creation_attributes()[kAttrWidth], 101);
  EXPECT_EQ(buffer->creation_attributes()[kAttrHeight], 51);
  EXPECT_EQ(buffer->creation_attributes()[kAttrPixelFormat], uint32_t(PixelFormat::nv12_video));
  EXPECT_EQ(buffer->bytes_per_row(0), 112u);
  EXPECT_EQ(buffer->plane_width(1), 51);
  EXPECT_EQ(buffer->plane_height(1), 26);

  // Re-made around the same surface, the new buffer sees the same pixels.
  auto again = PixelBuffer::create_with_surface(buffer->surface(), 101, 51, PixelFormat::nv12_video,
                                                buffer->creation_attributes());
  ASSERT_TRUE(again);
  buffer->base_address(1)[3] = 77;
  EXPECT_EQ(again->base_address(1)[3], 77);
  // A 1000 × 1000 BGRA picture needs about 4 MB, far more than this surface holds, so it must be
  // refused instead of reaching past the end.
  EXPECT_FALSE(
      PixelBuffer::create_with_surface(buffer->surface(), 1000, 1000, PixelFormat::bgra, {}));
  // An empty side, an oversized one and an unknown format each give null.
  EXPECT_FALSE(PixelBuffer::create(0, 10, PixelFormat::bgra));
  EXPECT_FALSE(PixelBuffer::create(10, 100000, PixelFormat::bgra));
  EXPECT_FALSE(PixelBuffer::create(10, 10, PixelFormat(0x1234)));
}

TEST(SampleBuffer, VideoOrientationIsAbsentUnlessGiven) {
  auto frame = PixelBuffer::create(8, 8, PixelFormat::bgra);
  EXPECT_FALSE(SampleBuffer::make_video(frame, {0, 1})->orientation().has_value());
  auto turned = SampleBuffer::make_video(frame, {3, 30}, 6u);
  // Compares an optional with a value, so a missing orientation fails here as well.
  EXPECT_EQ(turned->orientation(), 6u);
  EXPECT_EQ(turned->num_samples(), 1);
  EXPECT_EQ(turned->image_buffer(), frame);
}

// Follows one sample through being created, refilled in place, replaced because it is shared, and
// emptied. The use counts of the picture show when the sample has let go of it.
TEST(SampleBuffer, RefillsAVideoSampleOnlyWhileNobodyElseHoldsIt) {
  auto a = PixelBuffer::create(8, 8, PixelFormat::bgra);
  auto b = PixelBuffer::create(8, 8, PixelFormat::bgra);
  SampleBufferPtr sample;
  // With an empty pointer there is nothing to refill, so a new sample is made.
  SampleBuffer::refill_video(sample, a, {1, 30}, 6u);
  ASSERT_TRUE(sample);
  const SampleBuffer* first = sample.get();

  SampleBuffer::refill_video(sample, b, {2, 30});
  // The only holder gets the same object back with new contents, which saves an allocation per
  // frame.
  EXPECT_EQ(sample.get(), first);
  EXPECT_EQ(sample->image_buffer(), b);
  EXPECT_EQ(sample->presentation_time().value, 2);
  // The 6 from the first fill must not survive a refill that gives no orientation.
  EXPECT_FALSE(sample->orientation().has_value());
  // Only the local variable is left, so the refill dropped the sample's share of the old picture.
  EXPECT_EQ(a.use_count(), 1);

  // A holder's sample stays as it was handed out.
  const SampleBufferPtr held = sample;
  SampleBuffer::refill_video(sample, a, {3, 30}, 8u);
  // `held` keeps the first sample alive, so its address can't have been given to the new one and
  // the comparison is sound.
  EXPECT_NE(sample.get(), first);
  EXPECT_EQ(held->image_buffer(), b);
  EXPECT_EQ(held->presentation_time().value, 2);
  // `sample` points to another object by now, so a second holder is needed to make this one shared
  // again.
  const SampleBufferPtr other_holder = held;
  SampleBuffer::release_image_if_unshared(held);
  EXPECT_EQ(held->image_buffer(), b);

  // A sample nobody else holds lets its picture go back to whoever recycles it.
  SampleBuffer::release_image_if_unshared(sample);
  EXPECT_FALSE(sample->image_buffer());
  EXPECT_EQ(a.use_count(), 1);
}

TEST(YuvRange, ExpandsEveryVideoRangeValueToFullRange) {
  // Each value 0…255 once, in a row long enough for the vector loop and its tail.
  constexpr int kWidth = 256 + 7;
  std::vector<uint8_t> luma(kWidth), chroma(kWidth);
  for (int i = 0; i < kWidth; ++i) luma[i] = chroma[i] = uint8_t(i);
  expand_luma_range(luma.data(), kWidth, kWidth, 1);
  expand_chroma_range(chroma.data(), kWidth, kWidth, 1);
  for (int i = 0; i < kWidth; ++i) {
    // Luma 16 maps to 0 and 235 to 255, and what lies outside is cut off. Chroma is stretched
    // around 128 instead, so 240 gives 255.5 and is limited to 255.
    const double ideal_luma = std::clamp((i % 256 - 16) * 255.0 / 219.0, 0.0, 255.0);
    const double ideal_chroma = std::clamp(128 + (i % 256 - 128) * 255.0 / 224.0, 0.0, 255.0);
    EXPECT_NEAR(luma[i], ideal_luma, 1.0) << "Y " << i;
    EXPECT_NEAR(chroma[i], ideal_chroma, 1.0) << "C " << i;
  }
  // The ends and the neutral point must be exact, without the one level of slack: otherwise black
  // and white would be off and greys would take on a tint.
  EXPECT_EQ(luma[16], 0);
  EXPECT_EQ(luma[235], 255);
  EXPECT_EQ(chroma[128], 128);
}
