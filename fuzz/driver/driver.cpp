// A small mutation fuzzer for targets in the libFuzzer form, for GCC builds (the system's
// clang cannot build this code). Inputs start from seed folders and change by random
// mutations, dictionary words and splices with other inputs. In a build with
// -fsanitize-coverage=trace-pc (scripts/fuzz) an input that reaches new code joins the queue;
// without it the driver still mutates, and --replay runs given inputs once, as the tests do.
// A sanitizer report, an uncaught exception or an input running past --timeout saves the input
// that caused it in the crash folder.
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so its address is null when the target defines no such function; main tests that before
// calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" void __sanitizer_cov_trace_pc();

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Coverage: AFL-style edge counters fed by GCC's trace-pc callback ----

constexpr std::size_t kMapSize = std::size_t{1} << 16;
// Plain arrays and __atomic builtins: the callback may call no instrumented function (a
// std::atomic or std::array member is one when not inlined), or it would call itself.
std::uint8_t g_hits[kMapSize];
// Only the target's own run is counted, not the driver's mutations and bookkeeping.
bool g_tracing = false;
// The previous block's value, already shifted. Kept per thread, so blocks of two threads running
// side by side are not joined into edges that no thread took.
thread_local std::uintptr_t t_previous = 0;

// ---- The input being run, for the crash handlers ----

const std::uint8_t* g_current = nullptr;
// Pointer and size describe the driver's own input, not the copy the target receives, so a target
// that writes to its buffer does not change what is saved.
std::size_t g_current_size = 0;
// Empty means that no input is saved.
std::string g_crash_dir;
// Zero while no input is running. Atomic because the watchdog thread reads it while the main
// thread writes it.
std::atomic<std::int64_t> g_run_started_ms{0};

// 64-bit FNV-1a. The hash serves both as a file name and as the key for spotting duplicate inputs,
// so equal bytes give equal names.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ULL;
  return hash;
}

// Async-signal-safe enough for a dying process: plain open/write, no allocation.
void save_current(const char* kind) {
  if (g_crash_dir.empty() || g_current == nullptr) return;
  char name[4096];
  const int length = std::snprintf(name, sizeof name, "%s/%s-%016llx", g_crash_dir.c_str(), kind,
                                   static_cast<unsigned long long>(fnv1a(g_current, g_current_size)));
  // A length of sizeof name or more means snprintf cut the path short, so nothing is written under
  // the wrong name.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) return;
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr) return;
  std::fwrite(g_current, 1, g_current_size, out);
  std::fclose(out);
  std::fprintf(stderr, "\n==fuzz== input saved: %s (%zu bytes)\n", name, g_current_size);
}

// The sanitizer runtime calls this after a report, just before it ends the process; g_current
// still describes the input at fault.
void on_sanitizer_death() { save_current("crash"); }

[[noreturn]] void on_terminate() {
  std::fprintf(stderr, "\n==fuzz== uncaught exception\n");
  if (auto current = std::current_exception()) {
    try {
      // Rethrowing is how the handler gets at the exception object and its what() text; an
      // exception of another type is swallowed here and the input is still saved.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "==fuzz== what(): %s\n", e.what());
    } catch (...) {
    }
  }
  save_current("crash");
  // Raises SIGABRT, so on_abort runs as well. It saves the same bytes under the same hashed name,
  // which leaves one file.
  std::abort();
}

// A target's own check failing (abort) saves the input too.
void on_abort(int) {
  save_current("crash");
  // The default action goes back first, so the raise ends the process with SIGABRT instead of
  // entering this handler again.
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

// Taken from the steady clock, so a change of the system time cannot trip the timeout.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Publishes the input for the crash handlers, then runs the target on a private copy with tracing
// switched on around that call alone. The caller's input must stay alive and unchanged during the
// run, since the handlers read it through g_current.
int run_one(const Bytes& input) {
  g_current = input.data();
  g_current_size = input.size();
  // A copy of exactly the input's size, so reads past its end are caught.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[std::max<std::size_t>(input.size(), 1)]);
  std::copy(input.begin(), input.end(), copy.get());
  g_run_started_ms = now_ms();
  __atomic_store_n(&g_tracing, true, __ATOMIC_RELAXED);
  const int result = LLVMFuzzerTestOneInput(copy.get(), input.size());
  __atomic_store_n(&g_tracing, false, __ATOMIC_RELAXED);
  // Back to zero, so time spent between runs does not count towards the timeout.
  g_run_started_ms = 0;
  return result;
}

// ---- Inputs and dictionaries on disk ----

std::optional<Bytes> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes a root that is a file as it is and walks any other root as a folder, at all depths. Errors
// go into ec instead of being thrown, so a missing folder adds no files.
std::vector<fs::path> files_under(const std::vector<std::string>& roots) {
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    std::error_code ec;
    if (fs::is_regular_file(root, ec)) {
      out.emplace_back(root);
      continue;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec)) out.push_back(it->path());
    }
  }
  // Directory order is unspecified; sorting makes replay and seeding follow the same order each
  // time.
  std::sort(out.begin(), out.end());
  return out;
}

// AFL/libFuzzer dictionary lines: `name="value"` or `"value"`, with \\, \" and \xNN escapes.
std::vector<Bytes> read_dictionary(const fs::path& path) {
  std::vector<Bytes> words;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // The value lies between the first and the last quote of the line, so a name before it is
    // ignored and escaped quotes inside it are kept.
    const auto first = line.find('"');
    const auto last = line.rfind('"');
    if (line.empty() || line[0] == '#' || first == std::string::npos || last <= first) continue;
    Bytes word;
    for (std::size_t i = first + 1; i < last; ++i) {
      if (line[i] == '\\' && i + 1 < last) {
        // Both hex digits must lie before the closing quote. For "\x41b" the word is the two bytes
        // 0x41 and 'b': i moves on by three here and the loop adds one more.
        if (line[i + 1] == 'x' && i + 3 < last) {
          word.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
          i += 3;
        } else {
          // For other escapes the backslash is dropped and the next character is taken as it
          // stands.
          word.push_back(static_cast<std::uint8_t>(line[++i]));
        }
      } else {
        word.push_back(static_cast<std::uint8_t>(line[i]));
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

// ---- Mutations ----

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::vector<Bytes> dictionary, std::size_t max_len)
      : rng_(seed), dictionary_(std::move(dictionary)), max_len_(max_len) {}

  // Uniform over 0 to n - 1. Zero is answered without a draw, since n - 1 would wrap around to the
  // largest size.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  Bytes mutate(const Bytes& parent, const std::vector<Bytes>& queue) {
    Bytes out = parent;
    // Gives 1, 2, 4 or 8 changes, stacked on one another, with equal odds.
    const std::size_t rounds = std::size_t{1} << below(4);
    for (std::size_t i = 0; i < rounds; ++i) once(out, queue);
    // Single changes may grow the input past the limit; the excess is cut from the end once they
    // are all done.
    if (out.size() > max_len_) out.resize(max_len_);
    return out;
  }

 private:
  void once(Bytes& b, const std::vector<Bytes>& queue) {
    static constexpr std::int64_t kInteresting[] = {0,   1,    -1,    16,    32,     64,     100,        127,
                                                    128, 255,  256,   512,   1000,   1024,   4096,       32767,
                                                    -128, 65535, 65536, -32768, 0x7fffffff, -0x7fffffff - 1,
                                                    0xffffffffLL};
    static constexpr std::string_view kNumbers[] = {"0",  "-1", "1", "-0", "1e308", "-1e308", "1e-320", "NaN",
                                                    "4294967296", "18446744073709551616", "9223372036854775807",
                                                    "-9223372036854775808", "0.5", "99999999999999999999"};
    // An empty input gets cases 0 to 2 only, which insert. The later cases mostly index existing
    // bytes, which an empty input does not have.
    switch (below(b.empty() ? 3 : 13)) {
      case 0:  // insert random bytes, or one byte repeated
      {
        const std::size_t at = below(b.size() + 1);
        // Half of the inserts are 1 to 4 bytes long, the other half 1 to 64.
        const std::size_t n = 1 + below(below(2) ? 4 : 64);
        Bytes chunk(n);
        if (below(2)) {
          std::fill(chunk.begin(), chunk.end(), static_cast<std::uint8_t>(below(256)));
        } else {
          for (auto& c : chunk) c = static_cast<std::uint8_t>(below(256));
        }
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
        break;
      }
      case 1:  // a dictionary word inserted
      case 2:  // or a piece of another input
      {
        Bytes piece;
        // Cases 1 and 2 share this body. With both sources present each is used half of the time;
        // with one of them empty the other is used, and with neither the input stays as it is.
        if (!dictionary_.empty() && (below(2) || queue.empty())) {
          piece = dictionary_[below(dictionary_.size())];
        } else if (!queue.empty()) {
          const Bytes& other = queue[below(queue.size())];
          if (other.empty()) break;
          const std::size_t from = below(other.size());
          // from is below other.size(), so at least one byte remains and the piece, 1 to 256 bytes
          // long, ends inside other.
          const std::size_t n = 1 + below(std::min<std::size_t>(other.size() - from, 256));
          piece.assign(other.begin() + static_cast<std::ptrdiff_t>(from),
                       other.begin() + static_cast<std::ptrdiff_t>(from + n));
        } else {
          break;
        }
        const std::size_t at = below(b.size() + 1);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        break;
      }
      case 3:  // flip a bit
        b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 4:  // random byte
        b[below(b.size())] = static_cast<std::uint8_t>(below(256));
        break;
      case 5:  // interesting integer, 1/2/4 bytes, either byte order
      {
        const std::int64_t v = kInteresting[below(std::size(kInteresting))];
        const std::size_t width = std::size_t{1} << below(3);
        if (b.size() < width) break;
        // The + 1 lets the number end exactly at the last byte: 4 bytes in an input of 10 can
        // start at 0 to 6.
        const std::size_t at = below(b.size() - width + 1);
        const bool big = below(2) != 0;
        for (std::size_t i = 0; i < width; ++i) {
          // Takes byte i counted from the low end. 1000 is 0x3E8, so at width 2 it is stored as E8
          // 03, or as 03 E8 when big is set. Wider values lose their upper bytes.
          const auto byte = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
          b[at + (big ? width - 1 - i : i)] = byte;
        }
        break;
      }
      case 6:  // add or subtract a little
      {
        auto& byte = b[below(b.size())];
        // Moves the byte by 1 to 35 either way and wraps around: 250 plus 10 becomes 4.
        byte = static_cast<std::uint8_t>(byte + (below(2) ? 1 : -1) * static_cast<int>(1 + below(35)));
        break;
      }
      case 7:  // delete a range
      {
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, below(2) ? 4 : 128));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 8:  // copy a range over another place of the same input
      {
        const std::size_t from = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - from, 64));
        // Copied out first, because inserting into b may move its storage and invalidate iterators
        // into it.
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(from),
                          b.begin() + static_cast<std::ptrdiff_t>(from + n));
        const std::size_t to = below(b.size() + 1);
        // The range is inserted, not written over what is there, so the input grows by n bytes.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
        break;
      }
      case 9:  // a dictionary word over existing bytes
      {
        if (dictionary_.empty()) break;
        const Bytes& word = dictionary_[below(dictionary_.size())];
        const std::size_t at = below(b.size());
        // Bytes that do not fit are appended: "xyz" laid over "abc" at 2 gives "abxyz".
        for (std::size_t i = 0; i < word.size(); ++i) {
          if (at + i < b.size()) {
            b[at + i] = word[i];
          } else {
            b.push_back(word[i]);
          }
        }
        break;
      }
      case 10:  // a run of ASCII digits replaced by a telling number
      {
        // The search runs forward from a random place, so it can start inside a number and replace
        // just its tail, and it gives up if no digit follows.
        const std::size_t start = below(b.size());
        std::size_t at = start;
        while (at < b.size() && (b[at] < '0' || b[at] > '9')) ++at;
        if (at == b.size()) break;
        // Dots and minus signs count once a digit has been found, but a sign before the first
        // digit stays: in "-12.5" the part "12.5" is replaced and the "-" kept.
        std::size_t end = at;
        while (end < b.size() && ((b[end] >= '0' && b[end] <= '9') || b[end] == '.' || b[end] == '-')) ++end;
        const std::string_view number = kNumbers[below(std::size(kNumbers))];
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), number.begin(), number.end());
        break;
      }
      case 11:  // splice: this input's head with another's tail
      {
        if (queue.empty()) break;
        const Bytes& other = queue[below(queue.size())];
        // Either part may be empty: cut 0 drops the head, and from equal to other.size() adds no
        // tail.
        const std::size_t cut = below(b.size() + 1);
        const std::size_t from = below(other.size() + 1);
        b.resize(cut);
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      default:  // truncate
        // The new length is 0 to the present size, so the input may end up empty or unchanged.
        b.resize(below(b.size() + 1));
        break;
    }
  }

  std::mt19937_64 rng_;
  std::vector<Bytes> dictionary_;
  // Limits what mutate returns; seed inputs run at their full length.
  std::size_t max_len_;
};

// ---- Coverage bookkeeping ----

std::uint8_t bucket(std::uint8_t count) {
  if (count <= 3) return static_cast<std::uint8_t>(count == 3 ? 4 : count);
  if (count < 8) return 8;
  if (count < 16) return 16;
  if (count < 32) return 32;
  if (count < 128) return 64;
  return 128;
}

// Whether the last run reached an edge, or an edge's count bucket, that no earlier run did.
class Coverage {
 public:
  // Compares the counters with all earlier runs, records what is new and clears them, so it has to
  // be called once after each run. If an edge was seen once before and is now hit five times, its
  // entry goes from 1 to 9: the run counts as fresh, but the number of edges stays.
  bool merge_new() {
    bool fresh = false;
    for (std::size_t i = 0; i < kMapSize; ++i) {
      const std::uint8_t hit = g_hits[i];
      if (hit == 0) continue;
      const std::uint8_t b = bucket(hit);
      if ((seen_[i] & b) == 0) {
        if (seen_[i] == 0) ++edges_;
        seen_[i] |= b;
        fresh = true;
      }
    }
    // Without this the next run's counts would be added to this run's and land in the wrong
    // buckets.
    std::memset(g_hits, 0, sizeof g_hits);
    return fresh;
  }
  std::size_t edges() const { return edges_; }

 private:
  // One byte for each slot of g_hits, holding the bucket bits seen there so far.
  std::array<std::uint8_t, kMapSize> seen_{};
  std::size_t edges_ = 0;
};

struct Options {
  double seconds = 60;
  std::uint64_t runs = 0;  // 0: no limit besides time
  std::size_t max_len = 0;  // 0: from the seeds
  std::int64_t timeout_s = 20;
  // Zero asks for a random seed.
  std::uint64_t seed = 0;
  std::string dict;
  std::string out;
  bool replay = false;
  std::vector<std::string> inputs;
};

void usage() {
  std::fprintf(stderr,
               "usage: fuzz_TARGET [--seconds N] [--runs N] [--max-len N] [--timeout S] [--seed N]\n"
               "                   [--dict FILE] [--crash-dir DIR] [--out DIR] CORPUS...\n"
               "       fuzz_TARGET --replay FILE_OR_DIR...\n");
}

// Returns nothing for an unknown option, and also for a known one without its value: value() then
// gives null, the test fails, and the argument falls through to the last branch.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i on to the value, so the loop does not take it for an input path.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--replay") {
      o.replay = true;
    } else if (arg == "--seconds" && (v = value())) {
      o.seconds = std::strtod(v, nullptr);
    } else if (arg == "--runs" && (v = value())) {
      o.runs = std::strtoull(v, nullptr, 10);
    } else if (arg == "--max-len" && (v = value())) {
      o.max_len = std::strtoull(v, nullptr, 10);
    } else if (arg == "--timeout" && (v = value())) {
      o.timeout_s = std::strtoll(v, nullptr, 10);
    } else if (arg == "--seed" && (v = value())) {
      o.seed = std::strtoull(v, nullptr, 10);
    } else if (arg == "--dict" && (v = value())) {
      o.dict = v;
    } else if (arg == "--crash-dir" && (v = value())) {
      // Goes straight to the global, because the crash handlers have no access to the options.
      g_crash_dir = v;
    } else if (arg == "--out" && (v = value())) {
      o.out = v;
    } else if (!arg.starts_with("--")) {
      o.inputs.emplace_back(arg);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The name is the hash of the content, so the same input found again lands on the same file.
void write_input(const fs::path& folder, const Bytes& input) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(input.data(), input.size())));
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                       static_cast<std::streamsize>(input.size()));
}

}  // namespace

// Called by GCC at every instrumented block; mixes the previous block in, so it counts edges.
extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  // Leaves the counters alone while the driver's own code runs.
  if (!__atomic_load_n(&g_tracing, __ATOMIC_RELAXED)) return;
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // The multiplication spreads nearby addresses apart, and the top 16 bits that are kept match the
  // 65536 slots of the map.
  const std::uintptr_t mixed = (pc * 0x9E3779B97F4A7C15ULL) >> 48;
  ++g_hits[(mixed ^ t_previous) & (kMapSize - 1)];
  // The shift keeps direction: with mixed values 6 for A and 10 for B, going from A to B hits slot
  // 10 ^ 3 = 9 and going from B to A hits slot 6 ^ 5 = 3. Without it both would share a slot, and
  // any block looping to itself would hit slot 0.
  t_previous = mixed >> 1;
}

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options || options->inputs.empty()) {
    usage();
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  __sanitizer_set_death_callback(on_sanitizer_death);
  std::set_terminate(on_terminate);
  std::signal(SIGABRT, on_abort);
  // Created before the first run, since save_current does not create folders itself.
  if (!g_crash_dir.empty()) fs::create_directories(g_crash_dir);

  const std::vector<fs::path> files = files_under(options->inputs);
  if (options->replay) {
    for (const auto& file : files) {
      auto bytes = read_bytes(file);
      if (!bytes) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      std::fprintf(stderr, "replaying %s\n", file.c_str());
      run_one(*bytes);
    }
    std::fprintf(stderr, "replayed %zu inputs\n", files.size());
    // Finding no files at all is a failure, so a replay of an empty folder does not pass as a
    // success.
    return files.empty() ? 1 : 0;
  }

  // A watchdog for inputs that hang: the input is saved and the run ends.
  std::thread([timeout_ms = options->timeout_s * 1000] {
    for (;;) {
      // The check runs four times a second, so an input is stopped up to about 250 ms after its
      // limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const std::int64_t started = g_run_started_ms.load();
      if (started != 0 && now_ms() - started > timeout_ms) {
        std::fprintf(stderr, "\n==fuzz== an input ran longer than %lld ms\n", static_cast<long long>(timeout_ms));
        save_current("timeout");
        // Ends the process at once without running destructors or exit handlers, since the main
        // thread is still inside the target.
        std::_Exit(70);
      }
    }
  }).detach();

  Coverage coverage;
  std::vector<Bytes> queue;
  std::set<std::uint64_t> known;
  std::size_t largest = 0;
  for (const auto& file : files) {
    auto bytes = read_bytes(file);
    // Unreadable files and repeated contents are skipped. The other seeds all join the queue,
    // whether or not they reach new code.
    if (!bytes || !known.insert(fnv1a(bytes->data(), bytes->size())).second) continue;
    largest = std::max(largest, bytes->size());
    run_one(*bytes);
    coverage.merge_new();
    queue.push_back(std::move(*bytes));
  }
  // The picks below need at least one entry, so without seeds the fuzzing starts from an empty
  // input.
  if (queue.empty()) queue.emplace_back();
  if (!options->out.empty()) fs::create_directories(options->out);

  // Twice the largest seed, kept between 4096 and 1048576: a largest seed of 1000 bytes gives
  // 4096, one of 3000 gives 6000.
  const std::size_t max_len = options->max_len != 0 ? options->max_len : std::clamp<std::size_t>(largest * 2, 4096, 1 << 20);
  const std::uint64_t seed = options->seed != 0 ? options->seed : std::random_device{}();
  Mutator mutator(seed, options->dict.empty() ? std::vector<Bytes>{} : read_dictionary(options->dict), max_len);
  // Printed with the seed, which can be passed back through --seed to repeat the random choices.
  std::fprintf(stderr, "fuzz: %zu seed inputs, %zu edges, max length %zu, seed %llu\n", queue.size(),
               coverage.edges(), max_len, static_cast<unsigned long long>(seed));

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(options->seconds);
  auto next_report = start + std::chrono::seconds(10);
  std::uint64_t runs = 0;
  std::size_t added = 0;
  while (options->runs == 0 || runs < options->runs) {
    // The clock is read on every 16th run to keep it cheap, so up to 15 more runs can start after
    // the deadline.
    if ((runs & 15) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (now >= next_report) {
        const double elapsed = std::chrono::duration<double>(now - start).count();
        std::fprintf(stderr, "fuzz: %llu runs (%.0f/s), queue %zu, edges %zu\n", static_cast<unsigned long long>(runs),
                     runs / elapsed, queue.size(), coverage.edges());
        next_report = now + std::chrono::seconds(10);
      }
    }
    // Newer inputs are picked more often: they tend to sit deeper in the code.
    const std::size_t pick = mutator.below(2) ? queue.size() - 1 - mutator.below(std::min<std::size_t>(queue.size(), 16))
                                              : mutator.below(queue.size());
    // With 100 inputs queued, half of the picks fall on indices 84 to 99 and the other half
    // anywhere from 0 to 99.
    Bytes input = mutator.mutate(queue[pick], queue);
    run_one(input);
    ++runs;
    // merge_new comes first because it must run after every input to clear the counters. The hash
    // is then recorded for inputs with new coverage, and one already known is not queued twice.
    if (coverage.merge_new() && known.insert(fnv1a(input.data(), input.size())).second) {
      if (!options->out.empty()) write_input(options->out, input);
      // The input is moved away here, so it has to be written out before this line.
      queue.push_back(std::move(input));
      ++added;
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Reached only when no handler and no timeout has ended the process.
  std::printf("fuzz done: %llu inputs in %.0f s, %zu added to the queue (now %zu), %zu edges, no crash\n",
              static_cast<unsigned long long>(runs), elapsed, added, queue.size(), coverage.edges());
  return 0;
}
