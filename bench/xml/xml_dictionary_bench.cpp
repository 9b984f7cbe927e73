// Cost of reading a device reply into a dictionary when the reply has many distinct names:
// attributes of one element, or child elements of one element. The cost per name must stay
// flat as the count grows (a reader that searches its members one by one grows linearly).
//
//   xml_dictionary_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <string>

#include "platform/foundation/xml_dictionary.h"

namespace {

std::string distinct_attributes(int count) {
  std::string xml = "<root";
  for (int i = 0; i < count; ++i) xml += " a" + std::to_string(i) + "=\"v\"";
  return xml + "/>";
}

std::string distinct_children(int count) {
  std::string xml = "<root>";
  for (int i = 0; i < count; ++i) xml += "<c" + std::to_string(i) + "/>";
  return xml + "</root>";
}

void run(benchmark::State& state, const std::string& xml) {
  for (auto _ : state) benchmark::DoNotOptimize(pavonar::foundation::xml_to_dictionary(xml));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}

void BM_DistinctAttributes(benchmark::State& state) { run(state, distinct_attributes(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_DistinctAttributes)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_DistinctChildren(benchmark::State& state) { run(state, distinct_children(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_DistinctChildren)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
