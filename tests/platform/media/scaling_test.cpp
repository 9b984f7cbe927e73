// Shrinking a screen into the encoder's 1280 × 720 picture the way the broadcast does
// (letterbox, averaging): one-pixel lines and small text must survive every reduction with
// their brightness, wherever they sit among the source pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "media_test_support.h"
#include "platform/media/bgra_resampler.h"
#include "platform/media/transfer_session.h"

using namespace pavonar::media;
using namespace pavonar::media::test;

namespace {

struct ScreenCase {
  int width;
  int height;
};

// 1.5:1, 2:1, 3:1, 2.5:1 with bars left and right, and an odd ratio with odd sizes.
const ScreenCase kScreens[] = {
    {1920, 1080}, {2560, 1440}, {3840, 2160}, {2880, 1800}, {1367, 769},
};

std::string name_of(const ScreenCase& screen) {
  return std::to_string(screen.width) + "x" + std::to_string(screen.height);
}

// One line in each block of 24 pixels, shifted one more pixel than the last (up to 11), so
// every position relative to the destination's pixels is tried and lines stay apart.
bool on_line(int position) { return position % 24 == (position / 24) % 12; }

struct Shrunk {
  PixelBufferPtr picture;
  PixelRect rect;
};

Shrunk shrink(const PixelBufferPtr& screen) {
  auto destination = PixelBuffer::create(1280, 720, PixelFormat::yuv420_full);
  auto transfer = PixelTransferSession::create();
  transfer->set_scaling_mode(ScalingMode::letterbox);
  transfer->set_downsampling_mode(DownsamplingMode::average);
  EXPECT_EQ(transfer->transfer(*screen, *destination), kStatusOk);
  return {destination,
          transfer->picture_rect(screen->width(), screen->height(), 1280, 720)};
}

int luma(const PixelBuffer& picture, int x, int y) {
  return picture.base_address(0)[std::size_t(y) * picture.bytes_per_row(0) + std::size_t(x)];
}

}  // namespace

TEST(AreaScaling, EveryOnePixelLineKeepsItsShareOfLight) {
  for (const auto& screen : kScreens) {
    for (const bool vertical : {true, false}) {
      SCOPED_TRACE(name_of(screen) + (vertical ? " vertical lines" : " horizontal lines"));
      const auto shrunk = shrink(make_frame(screen.width, screen.height, PixelFormat::bgra,
                                            [vertical](int x, int y) {
                                              return on_line(vertical ? x : y) ? kWhite : kBlack;
                                            }));
      const PixelRect& r = shrunk.rect;
      const int across = vertical ? screen.width : screen.height;
      const double ratio = double(across) / (vertical ? r.width : r.height);
      // Along a line its light is spread over the pixels it touches: their sum, taken
      // across the line in the middle of the picture, is 255 per source pixel's width.
      for (int line = 0; line < across; ++line) {
        if (!on_line(line)) continue;
        const int from = int(std::floor(line / ratio)) - 1;
        const int to = int(std::ceil((line + 1) / ratio)) + 1;
        int sum = 0;
        for (int d = std::max(from, 0); d <= to && d < (vertical ? r.width : r.height); ++d) {
          sum += vertical ? luma(*shrunk.picture, r.x + d, r.y + r.height / 2)
                          : luma(*shrunk.picture, r.x + r.width / 2, r.y + d);
        }
        ASSERT_NEAR(sum, 255.0 / ratio, 3.0) << "line at " << line;
      }
    }
  }
}

TEST(AreaScaling, SmallTextKeepsItsMeanLevelAndItsStrokes) {
  // Dark 5 × 7 glyphs of one-pixel strokes on white, a one-pixel gap between letters and
  // two between lines: the stroke pitch beats with every reduction.
  static const char* const kGlyph[7] = {"#...#", "#...#", "#.#.#", "#####",
                                        "#...#", "#...#", "#...#"};
  auto ink = [](int x, int y) {
    const int column = x % 6, row = y % 9;
    return column < 5 && row < 7 && kGlyph[row][column] == '#';
  };
  // How much of source pixel [p, p + 1) lies in [from, to).
  auto overlap = [](int p, double from, double to) {
    return std::max(0.0, std::min(p + 1.0, to) - std::max(double(p), from));
  };
  for (const auto& screen : kScreens) {
    SCOPED_TRACE(name_of(screen));
    const auto shrunk = shrink(make_frame(screen.width, screen.height, PixelFormat::bgra,
                                          [&](int x, int y) { return ink(x, y) ? kBlack : kWhite; }));
    const PixelRect& r = shrunk.rect;
    // Blocks of destination pixels at several places (so each phase of the letters is
    // seen), each against the mean of the source area it covers.
    const double sx = double(screen.width) / r.width, sy = double(screen.height) / r.height;
    for (const int at : {0, 55, 331, 997}) {
      const int dx0 = at * r.width / screen.width, dy0 = at * r.height / screen.height / 2;
      const int dx1 = dx0 + 20, dy1 = dy0 + 20;
      double sum = 0;
      int darkest = 255, brightest = 0;
      for (int y = dy0; y < dy1; ++y) {
        for (int x = dx0; x < dx1; ++x) {
          const int v = luma(*shrunk.picture, r.x + x, r.y + y);
          sum += v;
          darkest = std::min(darkest, v);
          brightest = std::max(brightest, v);
        }
      }
      double light = 0, area = 0;
      for (int y = int(dy0 * sy); y < int(std::ceil(dy1 * sy)); ++y) {
        for (int x = int(dx0 * sx); x < int(std::ceil(dx1 * sx)); ++x) {
          const double w = overlap(x, dx0 * sx, dx1 * sx) * overlap(y, dy0 * sy, dy1 * sy);
          light += w * (ink(x, y) ? 0 : 255);
          area += w;
        }
      }
      EXPECT_NEAR(sum / 400.0, light / area, 1.0) << "block at " << dx0 << "," << dy0;
      EXPECT_GT(brightest - darkest, 40) << "the strokes are washed out at " << dx0 << "," << dy0;
    }
  }
}

TEST(AreaScaling, LetterboxedColourKeepsItsChromaUpToTheBars) {
  // 1920 × 886 lands on 590 rows from row 65: the first and last chroma rows of the picture
  // are half bar. A red screen must stay red inside and neutral in the bars.
  auto red = [](int, int) { return Shade{0, 0, 255}; };
  const auto shrunk = shrink(make_frame(1920, 886, PixelFormat::bgra, red));
  const auto& picture = *shrunk.picture;
  auto cr = [&](int y) { return int(picture.base_address(2)[y * picture.bytes_per_row(2) + 300]); };
  EXPECT_EQ(shrunk.rect.y, 65);
  EXPECT_NEAR(cr(180), 255, 1);  // inside
  EXPECT_EQ(cr(31), 128);        // bar above
  EXPECT_NEAR(cr(32), 128 + 127 / 2, 2);  // rows 64 (bar) and 65 (picture)
  EXPECT_EQ(cr(328), 128);        // bar below: rows 656 and 657
  EXPECT_NEAR(cr(327), 128 + 127 / 2, 2);  // rows 654 (picture) and 655 (bar)
}

TEST(AreaScaling, RunsThePathItIsAskedFor) {
  // The tests run a second time with PAVONAR_NO_AVX2=1 to check the plain path: that run
  // must not fall back to AVX2 unnoticed.
  const char* plain = std::getenv("PAVONAR_NO_AVX2");
  if (plain && std::string(plain) == "1") {
    EXPECT_FALSE(BgraResampler::uses_avx2());
  } else {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(BgraResampler::uses_avx2(), __builtin_cpu_supports("avx2") != 0);
#endif
  }
}

TEST(AreaScaling, SimpleRatiosGiveTheAreaAverage) {
  // The AVX2 shortcuts sum each block whole and round once; the weighted passes (weights in
  // steps of 1/128 down and 1/256 across) may be a level off.
  const int tolerance = BgraResampler::uses_avx2() ? 0 : 1;
  // Noise, so that any pixel taken from the wrong place or channel shows; widths that end
  // mid-group as well as whole ones.
  std::mt19937 random(27);
  struct Ratio {
    int from, to;
  };
  for (const Ratio ratio : {Ratio{2, 1}, Ratio{3, 1}, Ratio{3, 2}}) {
    for (const int out_width : {64, 38}) {
      SCOPED_TRACE(std::to_string(ratio.from) + ":" + std::to_string(ratio.to) + ", " +
                   std::to_string(out_width) + " wide");
      const int out_height = 6;
      const int width = out_width * ratio.from / ratio.to, height = out_height * ratio.from / ratio.to;
      const std::ptrdiff_t stride = std::ptrdiff_t(width) * 4 + 12;
      std::vector<uint8_t> source(std::size_t(stride) * std::size_t(height));
      for (auto& byte : source) byte = uint8_t(random());
      // How much of output pixel [o, o + 1) source pixel s covers.
      const double scale = double(ratio.to) / ratio.from;
      auto cover = [scale](int s, int o) {
        return std::max(0.0, std::min(o + 1.0, (s + 1) * scale) - std::max(double(o), s * scale));
      };
      BgraResampler resampler;
      resampler.configure(width, height, out_width, out_height, true);
      std::vector<uint8_t> row(std::size_t(out_width) * 4);
      for (int y = 0; y < out_height; ++y) {
        resampler.make_row(y, source.data(), stride, row.data());
        for (int x = 0; x < out_width; ++x) {
          for (int c = 0; c < 4; ++c) {
            double mean = 0;
            for (int sy = int(y / scale) - 1; sy <= int((y + 1) / scale); ++sy) {
              for (int sx = int(x / scale) - 1; sx <= int((x + 1) / scale); ++sx) {
                if (sy < 0 || sy >= height || sx < 0 || sx >= width) continue;
                mean += cover(sy, y) * cover(sx, x) *
                        source[std::size_t(sy * stride + sx * 4 + c)];
              }
            }
            ASSERT_LE(std::abs(row[std::size_t(x) * 4 + std::size_t(c)] - int(std::lround(mean))),
                      tolerance)
                << "pixel " << x << "," << y << " channel " << c << ": " << mean;
          }
        }
      }
    }
  }
}
