// Packing a generated template whose draft (about 20 MB) names 2,000 resource files of about
// 400 MB in all, beside `cp -rL` plus `zip -q -r -6` of the same files; and the reference
// collection alone beside parsing the draft.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "base/json.h"
#include "support/draft_generator.h"
#include "template_packs/pack_refs.h"
#include "template_packs/template_pack.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kResourceFiles = 2'000;
// 204,800 bytes, or 50 blocks of 4096; 2,000 such files come to 409.6 MB.
constexpr std::size_t kResourceBytes = 200 * 1024;

struct Fixture {
  fs::path root;
  fs::path template_dir;
  fs::path resources;
  std::string draft_text;
};

// Wraps a path in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so a'b becomes 'a'\''b'.
std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Media-like bytes: a cheap generator whose output Deflate can barely shrink, with every
// eighth block repeated as real footage sometimes is.
void fill_resource(const fs::path& path, std::uint64_t seed) {
  std::string bytes(kResourceBytes, '\0');
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t b = 0; b < 8 && i + b < bytes.size(); ++b) bytes[i + b] = static_cast<char>(x >> (8 * b));
    // Inside blocks 7, 15, 23 and so on the state goes back to the seed after each 8-byte word, so
    // from the second word on such a block repeats the same 8 bytes. Between them the generator
    // runs on from the last state.
    if ((i / 4096) % 8 == 7) x = seed;
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lays out Combination/Presets/bench_tpl with the draft, and Combination/Resources beside Presets
// with the files the draft names. Built once, on the first call, before the caller's timed loop.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    out.root = fs::temp_directory_path() / ("kanvo-pack-bench-" + std::to_string(::getpid()));
    const fs::path combination = out.root / "Combination";
    out.resources = combination / "Resources";
    out.template_dir = combination / "Presets" / "bench_tpl";
    kanvo::testing::DraftShape shape;
    shape.tracks = 55;
    shape.segments_per_track = 1'000;
    shape.materials_per_bucket = kResourceFiles;
    shape.resource_dir = out.resources;
    shape.resource_files = kResourceFiles;
    // One byte is enough at this point: fill_resource opens the same files again, truncates them
    // and writes the full size.
    shape.resource_bytes = 1;
    out.draft_text = kanvo::to_compact(kanvo::testing::generate_draft(shape));
    for (std::size_t i = 0; i < kResourceFiles; ++i) {
      const char* exts[] = {"mp4", "png", "mp3"};
      // An ofstream creates no folders, so this has to come after generate_draft was given the
      // resource folder. The seed is i + 1 because a seed of 0 would become the state at the first
      // reset, and these shifts and xors never lead away from 0.
      fill_resource(out.resources / ("res_" + std::to_string(i) + "." + exts[i % 3]), i + 1);
    }
    fs::create_directories(out.template_dir / "preset_draft");
    std::ofstream(out.template_dir / "preset_draft" / "draft_content.json", std::ios::binary) << out.draft_text;
    std::ofstream(out.template_dir / "preset.json", std::ios::binary) << R"({"name":"bench"})";
    ::setenv("LOCALAPPDATA", (out.root / "appdata").c_str(), 1);
    // The static below is destroyed before exit handlers registered during its construction
    // run, so the handler keeps its own copy of the folder's name.
    static const fs::path* const doomed = new fs::path(out.root);
    // The lambda captures nothing, as atexit takes a plain function pointer; it reaches the path
    // through the static pointer. The error code matters because an exception leaving an exit
    // handler would terminate the program.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*doomed, ec);
    });
    return out;
  }();
  return f;
}

void BM_PackTemplateFolder(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto result = kanvo::template_packs::pack_template_folder({f.template_dir.string()});
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    // Guards the comparison with cp and zip: a pack that left resources out would do less work and
    // look faster than it is.
    if ((*result)["copied_resource_count"] != kResourceFiles) state.SkipWithError("resources were not all copied");
  }
  state.counters["draft_MB"] = static_cast<double>(f.draft_text.size()) / 1e6;
  // With an error code a missing archive does not throw; file_size then returns its largest value,
  // which shows up as an absurdly large zip_MB.
  std::error_code ec;
  state.counters["zip_MB"] = static_cast<double>(fs::file_size(f.template_dir.parent_path() / "bench_tpl.zip", ec)) / 1e6;
}

// The same files through the system's tools: copy with links followed, then zip at level 6.
void BM_CpAndZip(benchmark::State& state) {
  const Fixture& f = fixture();
  const fs::path work = f.root / "cp-work";
  const fs::path out = f.root / "cp.zip";
  // The old results go first: cp into an existing bench_tpl would nest a second copy inside it,
  // and zip would update an existing archive instead of writing a new one. The cd makes the
  // archive's entries start at bench_tpl, and && turns a failure of any step into a nonzero status
  // for the check below.
  const std::string command = "rm -rf " + quoted(work) + " " + quoted(out) + " && mkdir -p " + quoted(work) +
                              " && cp -rL " + quoted(f.template_dir) + " " + quoted(work / "bench_tpl") +
                              " && cp -rL " + quoted(f.resources) + " " + quoted(work / "bench_tpl" / "Resources") +
                              " && cd " + quoted(work) + " && zip -q -r -6 " + quoted(out) + " bench_tpl";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp or zip failed");
      break;
    }
  }
  std::error_code ec;
  state.counters["zip_MB"] = static_cast<double>(fs::file_size(out, ec)) / 1e6;
}

void BM_ParseDraft(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto draft = kanvo::parse_json(f.draft_text);
    benchmark::DoNotOptimize(draft);
  }
  state.counters["draft_MB"] = static_cast<double>(f.draft_text.size()) / 1e6;
}

void BM_CollectResourceRefs(benchmark::State& state) {
  const Fixture& f = fixture();
  // Parsed once, outside the loop, so only the walk over the draft is timed; BM_ParseDraft gives
  // the cost of parsing to set beside it.
  const kanvo::Json draft = kanvo::parse_json(f.draft_text).value();
  std::size_t found = 0;
  for (auto _ : state) {
    // Declared inside the loop so that each pass starts with an empty collection; a shared one
    // would already hold the references of the pass before.
    kanvo::template_packs::ResourceRefs refs;
    kanvo::template_packs::collect_resource_refs(draft, kanvo::template_packs::kPackResourcesNeedle, refs);
    found = refs.size();
    benchmark::DoNotOptimize(refs);
  }
  state.counters["refs"] = static_cast<double>(found);
}

BENCHMARK(BM_ParseDraft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectResourceRefs)->Unit(benchmark::kMillisecond);
// Two fixed runs each, since one run copies and compresses about 400 MB; without this the library
// would choose the number itself.
BENCHMARK(BM_CpAndZip)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PackTemplateFolder)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
BENCHMARK_MAIN();
