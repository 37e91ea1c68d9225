// Checks a draft-template manifest against its template folder: header, source draft,
// resource package and the references between assets and events. Never changes anything.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "draft_reading/event_timeline.h"
#include "base/text_list.h"
#include "base/json.h"
#include "base/result.h"
#include "base/work_thread.h"

namespace kanvo::draft_template::analyzer {

struct ValidationResult {
  bool valid = true;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// {"valid", "errors", "warnings"} in this order.
OrderedJson to_json(const ValidationResult& result);

// The asset_ref of each asset of a catalog, group by group in the catalog's order (groups that
// are not lists left out); nothing for an asset without one as a non-empty text.
class AssetRefs {
 public:
  static AssetRefs of(const Json& catalog);
  // The asset's asset_ref when it is a non-empty text, else an empty text.
  static std::string_view ref_of(const Json& asset);
  // One more asset's ref (an empty text: it has none).
  void add(std::string_view ref) { refs_.add(ref); }
  std::size_t size() const { return refs_.size(); }
  std::optional<std::string_view> ref(std::size_t i) const {
    const std::string_view ref = refs_[i];
    return ref.empty() ? std::nullopt : std::optional(ref);
  }

 private:
  TextList refs_;  // empty where an asset has none
};

// The source draft's digest, taken on a thread of its own from the moment this is made: for a
// caller that stores documents before it validates and changes nothing of the draft meanwhile, so
// that reading the draft overlaps the storing. Waited for when it goes.
class EarlyDigest {
 public:
  explicit EarlyDigest(std::filesystem::path path);
  ~EarlyDigest();
  EarlyDigest(const EarlyDigest&) = delete;
  EarlyDigest& operator=(const EarlyDigest&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Waits for it.
  const Result<std::string>& get();

 private:
  std::filesystem::path path_;
  std::optional<Result<std::string>> digest_;
  std::unique_ptr<WorkThread> thread_;  // last: it ends before what it writes goes
};

// `held_event_refs` and `held_asset_refs`: the references of the manifest's events and assets
// when it holds them as their text (a fresh analysis), so that the texts are not read back; for
// any other manifest, null. `early`: the source draft's digest when it is already being taken
// (used when it is of the path the manifest names).
ValidationResult validate(const std::filesystem::path& template_dir, const Json& manifest,
                          const draft_reading::EventRefs* held_event_refs = nullptr,
                          const AssetRefs* held_asset_refs = nullptr, EarlyDigest* early = nullptr);

}  // namespace kanvo::draft_template::analyzer
