// The command lookup must allocate nothing; decoding and answering one call costs only the
// argument copies and the answer text.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/bridge.h"

namespace {

// Only the total matters, so the increments can be relaxed.
std::atomic<long> g_allocations{0};

}  // namespace

// Replaces the allocator for the whole program, so allocations of the standard library and the
// registry count too. malloc(0) may return null, which operator new must not, so an empty request
// asks for one byte.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms must be replaced as well, since the memory comes from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kanvo::bridge::CommandRegistry;

// One hundred names of the real table's length and shape.
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("list_sucai_embedding_items_" + std::to_string(i));
  return names;
}

void BM_FindCommand(benchmark::State& state) {
  CommandRegistry registry;
  const auto names = command_names();
  for (const auto& n : names) registry.add(n, {"slug"}, [](std::string slug) { return slug; });
  // Read after the names and the registry are built, so that their allocations stay out of the
  // count.
  const long before = g_allocations.load();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.find(names[i++ % names.size()]));
  }
  // kAvgIterations divides the difference by the number of iterations, giving allocations per
  // lookup.
  state.counters["allocations_per_lookup"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindCommand);

void BM_DecodeAndAnswer(benchmark::State& state) {
  CommandRegistry registry;
  registry.add("save_client_setting", {"key", "value", "onlyIfMissing"},
               [](const std::string& key, const std::string& value, std::optional<bool>) { return key + value; });
  const auto* entry = registry.find("save_client_setting");
  // "onlyIfMissing" is left out, so the optional argument is decoded from an absent key.
  const kanvo::bridge::CallPayload payload =
      kanvo::Json{{"key", "molan.draftOutputDir"}, {"value", "/Users/me/Movies/JianyingPro Drafts"}};
  const kanvo::bridge::InjectedState injected;
  for (auto _ : state) {
    const kanvo::bridge::Call call{entry->name, &payload, &injected, nullptr};
    benchmark::DoNotOptimize(kanvo::bridge::run_command(*entry, call));
  }
}
BENCHMARK(BM_DecodeAndAnswer);

}  // namespace

BENCHMARK_MAIN();
