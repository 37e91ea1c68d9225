// Manifest validation; see validator.h.
#include "draft_template/validator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "draft_reading/resource_digest.h"
#include "base/hashing.h"
#include "base/json_kept.h"
#include "base/posix_io.h"
#include "base/work_thread.h"

namespace kanvo::draft_template::analyzer {

namespace fs = std::filesystem;

namespace {

// The SHA-256 of a regular file, read in pieces: a manifest may name any path, and a device
// or pipe must not be read into memory or waited on.
Result<std::string> stream_digest(const fs::path& path) {
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(posix_io::errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(posix_io::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件");
  Sha256 hash;
  if (const int error = sha256_fd(fd.get(), hash); error != 0) return fail(posix_io::errno_text(error));
  return hash.finish_hex();
}

}  // namespace

EarlyDigest::EarlyDigest(fs::path path) : path_(std::move(path)), thread_(std::make_unique<WorkThread>()) {
  thread_->start([this] { digest_ = stream_digest(path_); });
}

EarlyDigest::~EarlyDigest() {
  try {
    thread_->wait();
  } catch (...) {
    // Nothing waits for it any more.
  }
}

const Result<std::string>& EarlyDigest::get() {
  thread_->wait();
  return *digest_;
}

namespace {

bool escapes(const fs::path& path) {
  if (path.is_absolute()) return true;
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

bool is_non_empty_text(const Json* v) {
  return v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty();
}

const Json* pointer_get(const Json& value, const char* outer, const char* inner) {
  const Json* o = json_get(value, outer);
  return o == nullptr ? nullptr : json_get(*o, inner);
}

void check_resources(const fs::path& base, const Json& resources, ValidationResult& r) {
  std::unordered_set<std::string> ids;
  const auto& items = resources.get_ref<const Json::array_t&>();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    const Json* id = json_get(item, "id");
    if (is_non_empty_text(id)) {
      const auto& text = id->get_ref<const std::string&>();
      if (!ids.insert(text).second) r.errors.push_back(fmt::format("资源 id 重复：{}", text));
    } else {
      r.errors.push_back(fmt::format("resources[{}] 缺少 id。", i));
    }
    const auto written = json_str(item, "package_path");
    if (!written) {
      r.errors.push_back(fmt::format("resources[{}] 缺少 package_path。", i));
      continue;
    }
    const std::string text(*written);
    std::string slashed = text;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const fs::path p(text);
    if (text.empty() || escapes(p) || slashed.size() < 10 || !slashed.starts_with("Resources/")) {
      r.errors.push_back(fmt::format("资源路径必须位于 Resources 内：{}", text));
      continue;
    }
    const fs::path file = base / p;
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // Only files and folders are hashed: a link to a device would be read without end.
    if (ec || !(fs::is_regular_file(status) || fs::is_directory(status))) {
      r.errors.push_back(fmt::format("模板资源文件不存在：{}", text));
      continue;
    }
    const auto sha256 = json_str(item, "sha256");
    if (!sha256) continue;
    auto digest = draft_reading::digest_path(file);
    if (!digest) {
      r.errors.push_back(digest.error());
    } else if (*digest != *sha256) {
      r.errors.push_back(fmt::format("模板资源哈希不一致：{}", text));
    }
  }
}

// A fresh analysis holds its events and tracks as their text (prewritten_json).
bool is_array_part(const Json* part) {
  if (part == nullptr) return false;
  const auto text = prewritten_text(*part);
  return text ? text->starts_with('[') : part->is_array();
}

// A part held as its text, read back as far as the checks look: the list (`grouped`: the object
// of lists), the kinds of the elements and of their members named in `kept`.
Json read_back(std::string_view text, bool grouped, std::span<const std::string_view> kept) {
  constexpr JsonKeepRules::Role kGroups = 2;
  constexpr JsonKeepRules::Role kList = 3;
  constexpr JsonKeepRules::Role kItem = 4;
  JsonKeepRules rules;
  rules.root = grouped ? kGroups : kList;
  rules.element = [](JsonKeepRules::Role parent) { return parent == kList ? kItem : JsonKeepRules::kSkip; };
  rules.member = [kept](JsonKeepRules::Role parent, std::string_view key) {
    if (parent == kGroups) return kList;
    const bool named = parent == kItem && std::find(kept.begin(), kept.end(), key) != kept.end();
    return named ? JsonKeepRules::kKeep : JsonKeepRules::kSkip;
  };
  return parse_json_kept(text, rules).value_or(Json());
}

// Events held as their text without their references: each element's references.
Json checked_events(std::string_view text) {
  constexpr std::array<std::string_view, 3> kKept = {"event_ref", "event_id", "asset_ref"};
  return read_back(text, false, kKept);
}

// The asset_refs of the manifest's catalog (`read` holds them when they are read here), or null
// when it has no catalog object; one held as its text is read back as far as the checks look.
const AssetRefs* catalog_refs(const Json* catalog, const AssetRefs* held, std::optional<AssetRefs>& read) {
  if (catalog == nullptr) return nullptr;
  if (catalog->is_object()) return &read.emplace(AssetRefs::of(*catalog));
  const auto text = prewritten_text(*catalog);
  if (!text || !text->starts_with('{')) return nullptr;
  if (held != nullptr) return held;
  constexpr std::array<std::string_view, 1> kKept = {"asset_ref"};
  const Json kept = read_back(*text, true, kKept);
  return kept.is_object() ? &read.emplace(AssetRefs::of(kept)) : nullptr;
}

// The references of the manifest's events (`read` holds them when they are read here), or null
// when it has no list of events.
const draft_reading::EventRefs* stored_event_refs(const Json* events, const draft_reading::EventRefs* held,
                                                  std::optional<draft_reading::EventRefs>& read) {
  if (events == nullptr) return nullptr;
  if (events->is_array()) return &read.emplace(draft_reading::read_event_refs(*events));
  const auto text = prewritten_text(*events);
  if (!text || !text->starts_with('[')) return nullptr;
  if (held != nullptr) return held;
  const Json kept = checked_events(*text);
  return kept.is_array() ? &read.emplace(draft_reading::read_event_refs(kept)) : nullptr;
}

}  // namespace

std::string_view AssetRefs::ref_of(const Json& asset) {
  // A ref is kept only as a non-empty text: an empty entry stands for an asset without one.
  const Json* ref = json_get(asset, "asset_ref");
  return is_non_empty_text(ref) ? std::string_view(ref->get_ref<const std::string&>()) : std::string_view();
}

AssetRefs AssetRefs::of(const Json& catalog) {
  AssetRefs refs;
  if (!catalog.is_object()) return refs;
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (const auto& [name, list] : catalog.get_ref<const Json::object_t&>()) {
    if (!list.is_array()) continue;
    count += list.size();
    for (const Json& asset : list) bytes += ref_of(asset).size();
  }
  refs.refs_.reserve(count, bytes);
  for (const auto& [name, list] : catalog.get_ref<const Json::object_t&>()) {
    if (!list.is_array()) continue;
    for (const Json& asset : list) refs.refs_.add(ref_of(asset));
  }
  return refs;
}

OrderedJson to_json(const ValidationResult& result) {
  OrderedJson out = OrderedJson::object();
  out["valid"] = result.valid;
  out["errors"] = result.errors;
  out["warnings"] = result.warnings;
  return out;
}

ValidationResult validate(const fs::path& template_dir, const Json& manifest,
                          const draft_reading::EventRefs* held_event_refs, const AssetRefs* held_asset_refs,
                          EarlyDigest* early) {
  ValidationResult r;
  if (!manifest.is_object()) {
    r.valid = false;
    r.errors.push_back("manifest 必须是 JSON 对象。");
    return r;
  }

  const Json* version = json_get(manifest, "schema_version");
  if (version == nullptr || json_value_u64(*version) != std::optional<std::uint64_t>(1)) {
    r.errors.push_back("schema_version 必须为 1。");
  }
  if (!is_non_empty_text(json_get(manifest, "template_slug"))) {
    r.errors.push_back("template_slug 不能为空。");
  }

  // The source draft's digest, the longest check, is taken beside the others; its error keeps
  // its place among theirs.
  std::optional<std::string_view> recorded;
  std::optional<Result<std::string>> digest;
  std::size_t digest_error_at = 0;
  EarlyDigest* taken_early = nullptr;  // the digest, when the caller is taking it
  WorkThread digester;
  if (const Json* source = json_obj(manifest, "source")) {
    const auto draft_content = json_str(*source, "draft_content");
    recorded = json_str(*source, "source_sha256");
    if (draft_content && recorded) {
      digest_error_at = r.errors.size();
      fs::path path = template_dir / fs::path(std::string(*draft_content));
      if (early != nullptr && early->path() == path) {
        taken_early = early;
      } else {
        digester.start([&digest, path = std::move(path)] { digest = stream_digest(path); });
      }
    }
  }

  fs::path base = template_dir;
  if (const Json* base_dir = pointer_get(manifest, "resource_package", "base_dir");
      is_non_empty_text(base_dir)) {
    const fs::path relative(base_dir->get_ref<const std::string&>());
    if (escapes(relative)) {
      r.errors.push_back(
          fmt::format("资源根目录必须位于模板内：{}", base_dir->get_ref<const std::string&>()));
    } else {
      base = template_dir / relative;
    }
  }

  const Json* resources = pointer_get(manifest, "resource_package", "resources");
  if (resources != nullptr && resources->is_array()) {
    check_resources(base, *resources, r);
  } else {
    r.warnings.push_back("manifest 没有 resource_package.resources。");
  }

  std::optional<draft_reading::EventRefs> read_refs;
  const draft_reading::EventRefs* events = stored_event_refs(json_get(manifest, "events"), held_event_refs, read_refs);
  if (!is_array_part(json_get(manifest, "tracks"))) r.errors.push_back("manifest 缺少 tracks 数组。");
  if (events == nullptr) r.errors.push_back("manifest 缺少 events 数组。");

  std::unordered_set<std::string_view> asset_refs;
  std::optional<AssetRefs> read_assets;
  if (const AssetRefs* assets = catalog_refs(json_get(manifest, "assets"), held_asset_refs, read_assets)) {
    asset_refs.reserve(assets->size());
    for (std::size_t i = 0; i < assets->size(); ++i) {
      if (const auto ref = assets->ref(i)) {
        if (!asset_refs.insert(*ref).second) r.errors.push_back(fmt::format("asset_ref 重复：{}", *ref));
      } else {
        r.warnings.push_back("存在缺少 asset_ref 的旧版资产，建议重新分析。");
      }
    }
  }

  if (events != nullptr) {
    std::unordered_set<std::string_view> event_refs;
    event_refs.reserve(events->size());
    for (std::size_t i = 0; i < events->size(); ++i) {
      const std::string_view ref = events->event_ref(i);
      if (ref.empty() || !event_refs.insert(ref).second) {
        r.errors.push_back(fmt::format("事件引用为空或重复：{}", ref));
      }
      const std::string_view asset_ref = events->asset_ref(i);
      if (!asset_ref.empty() && !asset_refs.contains(asset_ref)) {
        r.errors.push_back(fmt::format("事件引用了不存在的资产：{}", asset_ref));
      }
    }
  }

  digester.wait();
  if (taken_early != nullptr) digest = taken_early->get();
  if (digest) {
    const auto at = r.errors.begin() + static_cast<std::ptrdiff_t>(digest_error_at);
    if (!*digest) {
      r.errors.insert(at, fmt::format("读取源草稿失败：{}", digest->error()));
    } else if (**digest != *recorded) {
      r.errors.insert(at, "源草稿已变化，请重新分析后再保存。");
    }
  }

  r.valid = r.errors.empty();
  return r;
}

}  // namespace kanvo::draft_template::analyzer
