// URL parse throughput over the inputs of the URL Standard's conformance data.
#include <benchmark/benchmark.h>

#include "platform/url/url.h"
#include "support/wpt_data.h"

namespace {

using quorvane::platform::Url;

struct Input {
  std::string text;
  std::optional<Url> base;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    for (const auto& t : quorvane::testing::load_wpt_json("urltestdata.json")) {
      if (!t.is_object()) continue;
      Input in{t["input"].get<std::string>(), std::nullopt};
      if (t["base"].is_string()) {
        auto base = Url::parse(t["base"].get<std::string>());
        if (base) in.base = *base;
      }
      out.push_back(std::move(in));
    }
    return out;
  }();
  return all;
}

void BM_ParseConformanceInputs(benchmark::State& state) {
  const auto& all = inputs();
  for (auto _ : state) {
    for (const auto& in : all) {
      auto url = Url::parse(in.text, in.base ? &*in.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}

void BM_ParseSiteUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto url = Url::parse("https://shop.quorvane.com/club/receipts?member=1042#latest");
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ParseConformanceInputs);
BENCHMARK(BM_ParseSiteUrl);

}  // namespace

BENCHMARK_MAIN();
