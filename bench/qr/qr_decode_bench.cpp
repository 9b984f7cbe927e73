// Time the scanner's decoder takes for one camera frame, and how many frames it reads: the
// frames of the scanner's tests (640x480 with a code turned or with noise, or 1280x720 with a small code;
// qrencode draws the codes) in 36 variants each (other angles, other noise), and a frame
// without any code, which is what the decoder sees most of the time.
//
//   qr_decode_bench [benchmark options]      (needs qrencode on the PATH)
//
// Counters: found = share of the variants whose code was read.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <filesystem>
#include <vector>

#include "platform/ui/qr_code_decoder.h"
#include "support/qr_images.h"

namespace {

using pavonar::test::QrFrame;

const std::string kCode = "https://pavonar.example.com/download9?rokuIP=192.168.1.20&n=Living%20Room&m=Roku%20Ultra";
constexpr int kVariants = 36;

void BM_Decode(benchmark::State& state, QrFrame kind) {
  std::vector<QImage> frames;
  for (int variant = 0; variant < kVariants; ++variant) frames.push_back(pavonar::test::qr_frame(kCode, kind, variant));
  if (frames.front().isNull()) return state.SkipWithError("qrencode is missing");
  size_t decoded = 0, found = 0;
  for (auto _ : state) {
    const auto texts = pavonar::ui::decode_qr_codes(frames[decoded % frames.size()]);
    found += !texts.empty() && texts.front() == kCode;
    ++decoded;
  }
  state.counters["found"] = double(found) / double(decoded);
}
BENCHMARK_CAPTURE(BM_Decode, plain, QrFrame::plain)->Unit(benchmark::kMillisecond)->Iterations(kVariants * 3);
BENCHMARK_CAPTURE(BM_Decode, rotated, QrFrame::rotated)->Unit(benchmark::kMillisecond)->Iterations(kVariants * 3);
BENCHMARK_CAPTURE(BM_Decode, small, QrFrame::small)->Unit(benchmark::kMillisecond)->Iterations(kVariants * 3);
BENCHMARK_CAPTURE(BM_Decode, noisy, QrFrame::noisy)->Unit(benchmark::kMillisecond)->Iterations(kVariants * 3);

void BM_DecodeWithoutCode(benchmark::State& state, int width, int height) {
  QImage blank(width, height, QImage::Format_RGB32);
  blank.fill(Qt::gray);
  for (auto _ : state) benchmark::DoNotOptimize(pavonar::ui::decode_qr_codes(blank));
}
BENCHMARK_CAPTURE(BM_DecodeWithoutCode, 640x480, 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeWithoutCode, 1280x720, 1280, 720)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // qrencode's pictures go to a folder of their own.
  char folder[] = "/tmp/qr-decode-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("PAVONAR_HOME", folder, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
