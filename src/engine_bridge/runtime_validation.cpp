// Executable checks: run a runtime's program with harmless arguments under a time limit, and
// remember ffmpeg/ffprobe outcomes per file state so status reports do not start them each time.
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

#include "engine_bridge/runtime_install.h"
#include "platform/process.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {
namespace {

// Limits the output kept from a child and also the combined text that validate_executable returns.
constexpr std::size_t kRetainedBytes = 4096;
constexpr auto kPassReuse = std::chrono::seconds(60);
// Failures expire sooner than passes, so a repaired component is noticed within seconds.
constexpr auto kFailReuse = std::chrono::seconds(5);
// Entries are purged by this age; below kPassReuse it would discard passes that could still be
// reused.
constexpr auto kEntryLifetime = std::chrono::seconds(60);
constexpr std::size_t kMaxEntries = 64;

// The trimmed view points into the temporary from utf8_lossy, so it is copied to a string within
// the same expression.
std::string trimmed_lossy(std::string_view bytes) { return std::string(trim_unicode(utf8_lossy(bytes))); }

// Identifies a file by path, size and modification time, so a replaced file normally misses the
// cache without its content being read. The label is not part of it: check a given file under one
// label only.
struct ValidationKey {
  std::string path;
  std::uint64_t len = 0;
  bool has_modified = false;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanos = 0;
  bool operator==(const ValidationKey&) const = default;
};

struct KeyHash {
  std::size_t operator()(const ValidationKey& k) const {
    std::size_t h = std::hash<std::string>()(k.path);
    // Each field hashed here also takes part in operator==, as equal keys must give equal hashes.
    for (std::size_t part : {std::hash<std::uint64_t>()(k.len), std::hash<bool>()(k.has_modified),
                             std::hash<std::int64_t>()(k.modified_seconds), std::hash<std::int64_t>()(k.modified_nanos)}) {
      h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
};

struct CachedValidation {
  // Empty means the check passed; otherwise it is the finished message, returned as it stands on
  // reuse.
  std::optional<std::string> error;
  std::chrono::steady_clock::time_point validated_at;
};

// No key when the file cannot be resolved or read: the check then bypasses the cache.
std::optional<ValidationKey> validation_key(const fs::path& program) {
  std::error_code ec;
  // Links are resolved first, so different links to one file share an entry.
  fs::path canonical = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return std::nullopt;
  return ValidationKey{canonical.string(), static_cast<std::uint64_t>(st.st_size), true, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec};
}

}  // namespace

Result<std::string> validate_executable(const fs::path& program, std::string_view label,
                                        const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  platform::ProcessRequest request;
  request.program = program;
  request.args = args;
  request.time_limit = time_limit;
  request.output_limit = kRetainedBytes;
  auto outcome = platform::run_process(request);
  if (!outcome) {
    if (outcome.error().stage == platform::ProcessError::Stage::Wait) {
      return fail_fmt("等待 {} 启动验证失败：{}", label, outcome.error().text);
    }
    return fail_fmt("启动 {} 验证失败：{}", label, outcome.error().text);
  }
  // Tested before the exit state so that a program stopped by the time limit gets the timeout
  // message.
  if (outcome->timed_out) return fail_fmt("{} 启动验证超时，请检查组件是否可在当前电脑运行。", label);
  if (!outcome->succeeded()) {
    return fail_fmt("{} 无法在当前电脑正常运行：{}", label, trimmed_lossy(outcome->stderr_bytes));
  }
  std::string combined = outcome->stdout_bytes;
  // The min keeps the unsigned subtraction from wrapping: 4000 bytes of stdout leave room for 96
  // of stderr, 5000 leave none.
  const std::size_t room = kRetainedBytes - std::min(kRetainedBytes, combined.size());
  combined.append(outcome->stderr_bytes, 0, std::min(room, outcome->stderr_bytes.size()));
  return trimmed_lossy(combined);
}

struct ToolValidationCache::State {
  Clock clock;
  std::chrono::milliseconds time_limit;
  mutable std::mutex mutex;
  std::unordered_map<ValidationKey, CachedValidation, KeyHash> entries;
};

ToolValidationCache::ToolValidationCache(Clock clock, std::chrono::milliseconds time_limit)
    : state_(std::make_unique<State>()) {
  // An empty clock selects the steady clock, which changes to the system time do not affect.
  state_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
  state_->time_limit = time_limit;
}

ToolValidationCache::~ToolValidationCache() = default;

std::size_t ToolValidationCache::size() const {
  // Expired entries still count until the next store purges them.
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

Status ToolValidationCache::validate(const fs::path& program, std::string_view label) {
  auto key = validation_key(program);
  if (key) {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->entries.find(*key); it != state_->entries.end()) {
      // Age is cut to whole seconds: a pass 59.9 seconds old counts as 59 and is reused, at 60 it
      // is not.
      auto age = std::chrono::duration_cast<std::chrono::seconds>(state_->clock() - it->second.validated_at);
      const auto reuse = it->second.error ? kFailReuse : kPassReuse;
      if (age < reuse) {
        if (it->second.error) return fail(*it->second.error);
        return ok();
      }
    }
  }

  // The child runs without the lock: two checks of one file may both run; the later store wins.
  std::optional<std::string> error;
  auto output = validate_executable(program, label, {"-version"}, state_->time_limit);
  if (!output) {
    error = output.error();
  } else {
    // A clean exit is not enough; the output must name the tool. The label "FFprobe" contains
    // "probe" and selects the ffprobe banner, while "FFmpeg" selects the other.
    const std::string banner = ascii_lower(label).find("probe") != std::string::npos ? "ffprobe version" : "ffmpeg version";
    if (ascii_lower(*output).find(banner) == std::string::npos) {
      error = fmt::format("{} 没有返回有效的版本信息，请重新安装视频处理组件。", label);
    }
  }

  // The key was taken before the run, so if the file changed meanwhile, the result is filed under
  // the old state and not the new one.
  if (key) {
    std::lock_guard lock(state_->mutex);
    const auto now = state_->clock();
    std::erase_if(state_->entries, [&](const auto& entry) {
      return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.validated_at) >= kEntryLifetime;
    });
    // If 64 unexpired entries remain after the purge, all are dropped; that costs repeated checks
    // but bounds the map.
    if (state_->entries.size() >= kMaxEntries) state_->entries.clear();
    state_->entries.insert_or_assign(*key, CachedValidation{error, now});
  }
  if (error) return fail(*error);
  return ok();
}

Status validate_ffmpeg_tool_cached(const fs::path& program, std::string_view label) {
  // One cache for the whole process, created on first use, so installer and status reports share
  // results.
  static ToolValidationCache VALIDATED_TOOLS;
  return VALIDATED_TOOLS.validate(program, label);
}

}  // namespace kanvo::engine_bridge
