// Cost of one settings read from a held suite, as the proxy server reads "roku.audio" for
// every image response. Runs in a fresh PAVONAR_HOME of its own.
//
//   settings_read_bench [benchmark options]

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/foundation/user_defaults.h"

namespace {

using pavonar::foundation::UserDefaults;

constexpr const char* kSuite = "group.pavonar";
const std::string kAudio = "roku.audio";

// Nothing changed since the last read: the case of nearly every image response.
void BM_ReadUnchanged(benchmark::State& state) {
  auto defaults = UserDefaults::suite(kSuite);
  defaults->set_bool(kAudio, true);
  for (auto _ : state) benchmark::DoNotOptimize(defaults->bool_for_key(kAudio));
}
BENCHMARK(BM_ReadUnchanged);

// A key nobody has written.
void BM_ReadAbsent(benchmark::State& state) {
  auto defaults = UserDefaults::suite(kSuite);
  for (auto _ : state) benchmark::DoNotOptimize(defaults->bool_for_key("roku.never.written"));
}
BENCHMARK(BM_ReadAbsent);

// Another connection (as the app would be) writes before every read: the write and the read
// that must see it, together.
void BM_WriteElsewhereThenRead(benchmark::State& state) {
  auto reader = UserDefaults::suite(kSuite);
  auto writer = UserDefaults::suite(kSuite);
  bool value = false;
  for (auto _ : state) {
    value = !value;
    writer->set_bool(kAudio, value);
    if (reader->bool_for_key(kAudio) != value) state.SkipWithError("stale read");
  }
}
BENCHMARK(BM_WriteElsewhereThenRead);

}  // namespace

int main(int argc, char** argv) {
  char home[] = "/tmp/pavonar-settings-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("PAVONAR_HOME", home, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
