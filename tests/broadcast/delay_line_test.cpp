// The delay line that holds frames back behind the sound: frames are stored as the encoder
// stores them and delayVideoForAudio runs after each, as it does after every new frame.

#include <gtest/gtest.h>

#include "common/shared_settings.h"
#include "handler_harness.h"

namespace common = pavonar::common;

namespace pavonar::broadcast::test {
namespace {

class DelayLineRules : public HandlerTest {
 protected:
  void start_with(bool sound, int64_t delay_ms) {
    shared_settings()->set_bool(common::kAudio, sound);
    shared_settings()->set_integer(common::kAudioDelay, delay_ms);
    shared_settings()->synchronize();
    start();
  }
  // Stores `n` new frames "F<i>", numbered on from the last, each followed by the delay step.
  void new_frames(int n) {
    for (int i = 0; i < n; ++i) {
      handler_->screenData().replace(foundation::make_data("F" + std::to_string(++frames_)));
      handler_->delayVideoForAudio();
    }
  }
  std::size_t length() { return handler_->screenDataArray().count(); }
  int frames_ = 0;
};

struct LengthCase {
  int64_t delay_ms;
  int64_t rate;
  std::size_t length;
};
void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.delay_ms << " ms at " << c.rate << " requests per second";
}

class DelayLineLength : public DelayLineRules, public testing::WithParamInterface<LengthCase> {};

TEST_P(DelayLineLength, GrowsToTheFramesThatCoverTheDelayAndStopsThere) {
  const LengthCase& c = GetParam();
  start_with(true, c.delay_ms);
  handler_->setCurrentFramerate(c.rate);
  new_frames(60);
  EXPECT_TRUE(handler_->screenDataArray().exists());
  EXPECT_EQ(length(), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    DelayAndRate, DelayLineLength,
    testing::Values(LengthCase{750, 20, 15},    // need 15
                    LengthCase{100, 25, 3},     // need 2.5: the whole number at or above it
                    LengthCase{1250, 30, 31},   // need 37.5, but the line stops at 31
                    LengthCase{5000, 60, 31},
                    LengthCase{0, 30, 0}),      // no delay, nothing held back
    [](const testing::TestParamInfo<LengthCase>& info) {
      return std::to_string(info.param.delay_ms) + "ms_at_" + std::to_string(info.param.rate) + "_per_second";
    });

TEST_F(DelayLineRules, ImageRequestsTakeTheOldestFrameWhileNewFramesWaitForRoom) {
  start_with(true, 750);
  handler_->setCurrentFramerate(20);
  new_frames(40);  // F1…F15 held back, F16…F40 skipped for the line
  ASSERT_EQ(length(), 15u);
  EXPECT_EQ(get_image(), "F1");
  EXPECT_EQ(get_image(), "F2");
  EXPECT_EQ(length(), 13u);
  new_frames(1);  // room again: the newest frame joins the back
  EXPECT_EQ(length(), 14u);
  for (int i = 3; i <= 15; ++i) ASSERT_EQ(get_image(), "F" + std::to_string(i));
  EXPECT_EQ(get_image(), "F41");
  // An empty line serves the newest frame.
  EXPECT_EQ(get_image(), "F41");
}

TEST_F(DelayLineRules, ASecondWithoutRequestsEmptiesTheLineAtTheNextFrame) {
  start_with(true, 750);
  handler_->setCurrentFramerate(20);
  new_frames(20);
  ASSERT_EQ(length(), 15u);

  handler_->setCurrentFramerate(0);
  EXPECT_EQ(length(), 15u);  // the tick alone changes nothing
  new_frames(1);
  EXPECT_EQ(length(), 0u);
  EXPECT_EQ(count_logged("_screenDataArray removeAllObjects"), 1u);
  new_frames(3);
  EXPECT_EQ(length(), 0u);

  // Requests again: the line fills anew, and follows the delay now in the settings.
  shared_settings()->set_integer(common::kAudioDelay, 250);
  shared_settings()->synchronize();
  handler_->setCurrentFramerate(20);
  new_frames(10);
  EXPECT_EQ(length(), 5u);
}

TEST_F(DelayLineRules, TheLineIsMadeOnlyWithSoundOnAndOnceARateIsKnown) {
  start_with(true, 750);
  new_frames(5);  // before the first rate tick
  EXPECT_FALSE(handler_->screenDataArray().exists());
  handler_->setCurrentFramerate(20);
  new_frames(1);
  EXPECT_TRUE(handler_->screenDataArray().exists());
  EXPECT_EQ(length(), 1u);
}

TEST_F(DelayLineRules, SoundOffLeavesTheLineAlone) {
  start_with(false, 750);
  handler_->setCurrentFramerate(20);
  new_frames(10);
  EXPECT_FALSE(handler_->screenDataArray().exists());
  EXPECT_EQ(get_image(), "F10");
}

}  // namespace
}  // namespace pavonar::broadcast::test
