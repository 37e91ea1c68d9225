// Nothing is held between commands: each starts from what the template folder stores. The
// documents are replaced by the pipeline's atomic writers and the configuration pair by the
// sidecar writers, so a command that fails part-way leaves whole files behind.
#include "draft_template/draft_template_commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <system_error>

#include <fmt/format.h>

#include "draft_template/template_sidecars.h"
#include "base/paths.h"
#include "base/work_thread.h"

namespace kanvo::draft_template {

namespace fs = std::filesystem;

namespace model {

// Copies both documents into an insertion-ordered tree. answer_text_of writes the same members in
// the same order by hand, so a member added here must be added there too. `finishing` is no part
// of the answer.
OrderedJson to_answer_json(const EditorResponse& response) {
  OrderedJson out = OrderedJson::object();
  out["manifest"] = OrderedJson(response.manifest);
  out["analysis"] = OrderedJson(response.analysis);
  out["template_dir"] = response.template_dir;
  out["manifest_path"] = response.manifest_path;
  out["analysis_path"] = response.analysis_path;
  out["validation"] = analyzer::to_json(response.validation);
  return out;
}

namespace {

// Appends the compact text of `document`; with `release`, each member of an object is freed once
// written, so the answer and the document are never both held whole.
void append_document(std::string& out, Json& document, bool release) {
  // Only an object can be given up member by member; any other document is written in one piece
  // and then released as a whole.
  if (!release || !document.is_object()) {
    append_compact(out, document);
    if (release) document = Json();
    return;
  }
  auto& members = document.get_ref<Json::object_t&>();
  out += '{';
  bool first = true;
  // A comma goes before each member but the first: members a = 1 and b = [2] become
  // {"a":1,"b":[2]}.
  for (auto& [name, value] : members) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
    append_compact(out, value);
    // Setting the value to null frees its tree while the member itself stays, so the running
    // iteration remains valid; erasing the member here would not allow that.
    value = Json();
  }
  out += '}';
  document = Json();
}

// `manifest` and `analysis` are null for a borrowed response. Otherwise they point at the
// response's own documents, which are written through them and left null. The tail is built first
// because its length goes into the single reservation.
std::string answer_text_of(const EditorResponse& response, Json* manifest, Json* analysis) {
  std::string tail;  // what follows the two documents
  // The pairs hold references to the response's strings, so no path is copied.
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"template_dir", response.template_dir},
                                   {"manifest_path", response.manifest_path},
                                   {"analysis_path", response.analysis_path}}) {
    tail += ',';
    append_json_string(tail, key);
    tail += ':';
    append_json_string(tail, value);
  }
  // The validation comes last, and the tail also carries the brace that closes the whole answer.
  tail += R"(,"validation":)";
  tail += to_compact(analyzer::to_json(response.validation));
  tail += '}';
  constexpr std::string_view kManifestKey = R"({"manifest":)";
  constexpr std::string_view kAnalysisKey = R"(,"analysis":)";
  // Sized once, from a bound rather than a walk that writes it all in vain: a text of this size
  // grown step by step is copied and paged in again each time, while room never written is never
  // paged in.
  std::string out;
  // This has to come before the documents are appended: the bounds are taken from the trees, which
  // append_document may empty.
  out.reserve(kManifestKey.size() + compact_size_bound(response.manifest) + kAnalysisKey.size() +
              compact_size_bound(response.analysis) + tail.size());
  out += kManifestKey;
  if (manifest != nullptr) {
    append_document(out, *manifest, true);
  } else {
    append_compact(out, response.manifest);
  }
  out += kAnalysisKey;
  if (analysis != nullptr) {
    append_document(out, *analysis, true);
  } else {
    append_compact(out, response.analysis);
  }
  out += tail;
  return out;
}

}  // namespace

std::string to_answer_text(const EditorResponse& response) { return answer_text_of(response, nullptr, nullptr); }

// Nothing is moved out of the response as a whole: its two documents end up null, while the paths,
// the validation and `finishing` stay until the caller drops it.
std::string to_answer_text(EditorResponse&& response) {
  return answer_text_of(response, &response.manifest, &response.analysis);
}

}  // namespace model

namespace {

using analyzer::kAnalysisFile;
using analyzer::kManifestFile;
// Validate adds this to the list of errors, while save refuses the manifest with it.
constexpr std::string_view kSlugMismatch = "模板清单的 template_slug 与当前本地模板不一致。";

// Examined in this order; the classification fields come over only from an asset that the
// user or the agent classified.
struct CarriedField {
  std::string_view name;
  bool classification;
};
// The table drives both the copying in carry_asset_fields and the filter in
// earlier_manifest_rules, so a field added here is also read from the earlier file. The array size
// has to grow with it.
constexpr std::array<CarriedField, 12> kCarriedFields = {{
    {"enabled", false},
    {"display_name", false},
    {"usage_note", false},
    {"text_role", true},
    {"duration_policy", true},
    {"custom_duration_ms", true},
    {"text_capacity", false},
    {"recommended_min_chars", false},
    {"recommended_max_chars", false},
    {"classification_source", true},
    {"classification_confidence", true},
    {"classification_reason", true},
}};

// A manifest without a `template_slug` yields an empty optional, which equals no slug, so a
// missing field counts as a mismatch.
bool slug_matches(const Json& manifest, std::string_view slug) {
  return json_str(manifest, "template_slug") == slug;
}

// Leaves `finishing` empty; only analyse_and_store fills it in.
model::EditorResponse response(const fs::path& dir, Json manifest, Json analysis,
                               model::ValidationResult validation) {
  return model::EditorResponse{
      .manifest = std::move(manifest),
      .analysis = std::move(analysis),
      .template_dir = display_path(dir),
      .manifest_path = display_path(dir / kManifestFile),
      .analysis_path = display_path(dir / kAnalysisFile),
      .validation = std::move(validation),
  };
}

model::EditorResponse validated_response(const Pipeline& pipeline, const fs::path& dir, Json manifest,
                                         Json analysis, const draft_reading::EventRefs* held_event_refs = nullptr,
                                         const analyzer::AssetRefs* held_asset_refs = nullptr,
                                         analyzer::EarlyDigest* early = nullptr) {
  // A statement of its own, because the next line moves the manifest away and the order in which
  // call arguments are evaluated is not fixed.
  auto validation = pipeline.validate(dir, manifest, held_event_refs, held_asset_refs, early);
  return response(dir, std::move(manifest), std::move(analysis), std::move(validation));
}

Result<Json> parse_manifest(std::string_view manifest_json) {
  auto manifest = parse_json(manifest_json);
  if (!manifest) return fail_fmt("解析完整草稿模板清单失败：{}", manifest.error());
  return manifest;
}

// The stored analysis document, or {} when there is none.
Result<Json> stored_analysis(const fs::path& dir) {
  const fs::path path = dir / kAnalysisFile;
  std::error_code ec;
  // A check that fails with an error also counts as no document; a file that is there goes through
  // read_json, whose failure reaches the caller.
  if (!fs::exists(path, ec)) return Json::object();
  return read_json(path);
}

// Fields the earlier asset lacks keep their new value. For example, an earlier asset with
// `enabled` and `text_role` but no `classification_source` of "user" or "agent" hands over
// `enabled` alone, and `text_role` stays as the new analysis set it.
void carry_asset_fields(const Json& earlier, Json& asset) {
  const bool classified = json_str(earlier, "classification_source") == std::string_view("user") ||
                          json_str(earlier, "classification_source") == std::string_view("agent");
  for (const auto& field : kCarriedFields) {
    if (field.classification && !classified) continue;
    if (const Json* value = json_get(earlier, field.name)) asset[field.name] = *value;
  }
}

// The first earlier asset of each asset_ref in a bucket: a draft has tens of thousands of
// assets, too many to look each one up by a walk of the earlier list.
std::unordered_map<std::string_view, const Json*> first_asset_by_ref(const Json& assets) {
  std::unordered_map<std::string_view, const Json*> first;
  first.reserve(assets.size());
  for (const Json& asset : assets) {
    // emplace keeps the entry already there, so the first of several assets with one reference
    // wins, and an asset without a reference is left out. Keys and pointers lead into `assets`,
    // which must outlive the map unchanged.
    if (const auto ref = json_str(asset, "asset_ref")) first.emplace(*ref, &asset);
  }
  return first;
}

// The command's edits of the catalog as the analysis writes it, as attach_video_title_metadata
// and carry_over_edits make them in a catalog's tree: the title slots first, then the fields the
// earlier manifest carries over.
class CatalogEdits final : public analyzer::AssetEdits {
 public:
  // `earlier` is a function rather than a pointer because the earlier manifest may still be being
  // read when this object is made; it is asked only in prepare. `target` is held by address and
  // must outlive the object.
  CatalogEdits(const TemplateDir& target, std::function<const Json*()> earlier)
      : target_(&target), earlier_(std::move(earlier)) {}

  void prepare(const Json& semantic_catalog) override {
    titles_ = video_titles(target_->dir, target_->slug, &semantic_catalog);
    // Without any title ids there is nothing to mark, and an empty optional lets edit skip the
    // step for each asset.
    if (titles_ && titles_->ids.empty()) titles_.reset();
    // May block until the earlier manifest has been read; null means there is none to carry from.
    const Json* earlier = earlier_();
    const Json* groups = earlier != nullptr ? json_obj(*earlier, "assets") : nullptr;
    if (groups == nullptr) return;
    for (const auto& [group, list] : groups->items()) {
      // A group that is not an array gets no entry, so edit leaves the new assets of that name
      // without carried fields.
      if (list.is_array()) earlier_by_ref_.emplace(group, first_asset_by_ref(list));
    }
  }

  // Runs on several threads at once, so it only reads what prepare built and changes nothing but
  // the asset it was handed.
  void edit(std::string_view group, Json& asset) const override {
    // Titles go first so that a field set by both steps ends up with the earlier manifest's value.
    if (titles_ && group == "text_templates") mark_video_title(*titles_, asset);
    const auto earlier = earlier_by_ref_.find(group);
    if (earlier == earlier_by_ref_.end() || !asset.is_object()) return;
    const auto match = earlier->second.find(json_str(asset, "asset_ref").value_or(""));
    if (match != earlier->second.end()) carry_asset_fields(*match->second, asset);
  }

 private:
  const TemplateDir* target_;
  std::function<const Json*()> earlier_;
  std::optional<VideoTitles> titles_;
  // By group name, then by reference. The views and pointers lead into the earlier manifest, so
  // this must be gone before that is freed; std::less<> lets edit search by string_view without
  // building a string.
  std::map<std::string, std::unordered_map<std::string_view, const Json*>, std::less<>> earlier_by_ref_;
};

// A fresh analysis with the sidecar notes; the earlier manifest's edits are carried over
// only when one is given.
Result<model::EditorResponse> analyse_and_store(const Pipeline& pipeline, const TemplateDir& target,
                                                bool keep_edits) {
  // The earlier manifest's edits (a small part of a large file) are read while the draft is
  // analysed; nothing stores the manifest before persist.
  std::optional<Json> earlier;
  // Declared after `earlier`, so it is destroyed before the value its thread writes to.
  WorkThread earlier_reader;
  // When edits are not kept or no manifest is stored, the reader never starts and `earlier` stays
  // empty.
  if (keep_edits && is_file_following_links(target.dir / kManifestFile)) {
    earlier_reader.start([&] { earlier = json_file_kept(target.dir / kManifestFile, earlier_manifest_rules()); });
  }
  // A broken earlier manifest is replaced without a word; its edits are lost with it.
  const auto earlier_manifest = [&]() -> const Json* {
    // `earlier` is written on another thread, so it may be looked at only after this wait. Both
    // prepare and the carry-over further down come through here.
    earlier_reader.wait();
    return earlier ? &*earlier : nullptr;
  };
  // Held in an optional so that it can be destroyed ahead of the earlier manifest it points into.
  std::optional<CatalogEdits> edits(std::in_place, target, earlier_manifest);
  auto documents = pipeline.analyze(target.dir, target.slug, &*edits);
  if (!documents) return fail(std::move(documents.error()));
  Json& manifest = documents->manifest;
  attach_ai_usage(target.dir, target.slug, manifest);
  attach_video_title_metadata(target.dir, target.slug, manifest);
  // Comes after the title metadata, the same order as in CatalogEdits::edit, and also brings over
  // `overrides`, which the edits of single assets do not touch.
  if (const Json* kept = earlier_manifest()) carry_over_edits(*kept, manifest);
  // The edits hold views into `earlier`, so they have to go before the next line frees it.
  edits.reset();
  earlier_reader.run([&] { earlier.reset(); });
  // A catalog the analysis wrote is held as its text already, with its references.
  const Json* catalog = json_get(manifest, "assets");
  // Done after the last edit and before persist, since a catalog held as text is no longer edited.
  // A catalog still in tree form is turned into text here and yields its references on the way.
  const analyzer::AssetRefs asset_refs = catalog != nullptr && prewritten_text(*catalog)
                                             ? std::move(documents->asset_refs)
                                             : analyzer::hold_assets_as_text(manifest);
  // The source draft is read for the validator while the documents are stored: nothing here
  // changes it.
  std::optional<analyzer::EarlyDigest> early;
  // Without a `source` object or its `draft_content` string, `early` stays empty and the validator
  // is handed null.
  if (const Json* source = json_obj(manifest, "source")) {
    if (const auto draft_content = json_str(*source, "draft_content")) {
      early.emplace(target.dir / fs::path(std::string(*draft_content)));
    }
  }
  // The documents are stored before they are moved into the answer below; persist still needs both
  // of them whole.
  if (auto stored = pipeline.persist(target.dir, *documents); !stored) return fail(std::move(stored.error()));
  if (auto marked = persist_replica_contract(target.dir, target.slug); !marked) return fail(std::move(marked.error()));
  // Only the two documents are moved out. The references are passed by address and stay alive in
  // this function until the validation is done.
  model::EditorResponse answer =
      validated_response(pipeline, target.dir, std::move(documents->manifest), std::move(documents->analysis),
                         &documents->event_refs, &asset_refs, early ? &*early : nullptr);
  // The answer takes over a share of the staging folder, so the removal of the replaced files can
  // go on while the answer is being written.
  answer.finishing = std::move(documents->staging);
  return answer;
}

}  // namespace

Pipeline analysis_pipeline() {
  return Pipeline{
      .analyze = &analyzer::analyze,
      .persist = &analyzer::persist,
      .write_manifest = &analyzer::write_manifest,
      .validate = &analyzer::validate,
  };
}

Result<TemplateDir> resolve_template_dir(std::string_view slug) {
  // From here on the cleaned name is used for the folder as well as for the slug that manifests
  // are compared with, never the caller's raw text.
  auto cleaned = clean_folder_name(slug, "视频模板");
  if (!cleaned) return fail(std::move(cleaned.error()));
  fs::path dir = app_data_dir() / "video-templates-local" / *cleaned;
  std::error_code ec;
  // With the error code overload, a folder that cannot be examined is reported as not found
  // instead of throwing.
  if (!fs::is_directory(dir, ec)) return fail_fmt("未找到本地 AI 剪辑模板：{}", *cleaned);
  return TemplateDir{std::move(*cleaned), std::move(dir)};
}

// Works on a catalog in tree form, with the same matching as CatalogEdits. Assets found only in
// the earlier manifest are not added.
void carry_over_edits(const Json& earlier, Json& manifest) {
  const Json* earlier_assets = json_obj(earlier, "assets");
  if (earlier_assets != nullptr && manifest.is_object()) {
    auto assets = manifest.find("assets");
    if (assets != manifest.end() && assets->is_object()) {
      for (auto it = assets->begin(); it != assets->end(); ++it) {
        Json& list = it.value();
        const Json* earlier_list = json_arr(*earlier_assets, it.key());
        if (earlier_list == nullptr || !list.is_array()) continue;
        // Built per group, so an asset is matched only within the group of its own name, even if
        // another group uses the same reference.
        const auto earlier_by_ref = first_asset_by_ref(*earlier_list);
        for (Json& asset : list) {
          const auto match = earlier_by_ref.find(json_str(asset, "asset_ref").value_or(""));
          if (match == earlier_by_ref.end() || !asset.is_object()) continue;
          carry_asset_fields(*match->second, asset);
        }
      }
    }
  }
  // The earlier `overrides` replace the new ones whole, with no merging; when the earlier manifest
  // has none, the new ones stay.
  if (const Json* overrides = json_get(earlier, "overrides"); overrides != nullptr && manifest.is_object()) {
    manifest["overrides"] = *overrides;
  }
}

// Each role names a place in the manifest, and the two functions give the role of a child from
// that of its parent. The display name of the first text template is reached as root (2), groups
// (3), group (4), asset (5), and is then kept.
const JsonKeepRules& earlier_manifest_rules() {
  constexpr JsonKeepRules::Role kRoot = 2;
  constexpr JsonKeepRules::Role kGroups = 3;
  constexpr JsonKeepRules::Role kGroup = 4;
  constexpr JsonKeepRules::Role kAsset = 5;
  // Built once, on first use, and shared by reference afterwards; the language makes that first
  // initialisation safe between threads.
  static const JsonKeepRules rules = [] {
    JsonKeepRules r;
    r.root = kRoot;
    r.member = [](JsonKeepRules::Role parent, std::string_view key) -> JsonKeepRules::Role {
      switch (parent) {
        case kRoot:
          if (key == "assets") return kGroups;
          return key == "overrides" ? JsonKeepRules::kKeep : JsonKeepRules::kSkip;
        // Any name is accepted as a group, so a new kind of asset needs no change here.
        case kGroups: return kGroup;
        case kAsset: {
          // `asset_ref` is not a carried field but is needed for the matching, and
          // `classification_source` decides whether the classification fields come over.
          if (key == "asset_ref" || key == "classification_source") return JsonKeepRules::kKeep;
          const bool carried = std::any_of(kCarriedFields.begin(), kCarriedFields.end(),
                                           [&](const CarriedField& field) { return field.name == key; });
          return carried ? JsonKeepRules::kKeep : JsonKeepRules::kSkip;
        }
        default: return JsonKeepRules::kSkip;
      }
    };
    r.element = [](JsonKeepRules::Role parent) -> JsonKeepRules::Role {
      // Only the elements of a group's array are assets; a group that is an object falls to the
      // default case above and yields nothing.
      return parent == kGroup ? kAsset : JsonKeepRules::kSkip;
    };
    return r;
  }();
  return rules;
}

Result<model::EditorResponse> analyze_draft_template(const Pipeline& pipeline, std::string_view slug) {
  auto target = resolve_template_dir(slug);
  if (!target) return fail(std::move(target.error()));
  return analyse_and_store(pipeline, *target, true);
}

Result<model::EditorResponse> load_draft_template_editor(const Pipeline& pipeline, std::string_view slug) {
  auto target = resolve_template_dir(slug);
  if (!target) return fail(std::move(target.error()));
  const fs::path& dir = target->dir;
  // The editor needs both documents, so if either is missing both are made afresh; `false` means
  // that no earlier manifest is read for its edits.
  if (!is_file_following_links(dir / kManifestFile) || !is_file_following_links(dir / kAnalysisFile)) {
    return analyse_and_store(pipeline, *target, false);
  }
  // Loading therefore writes to the template folder too, and a failure to do so ends the command
  // before anything is read.
  if (auto marked = persist_replica_contract(dir, target->slug); !marked) return fail(std::move(marked.error()));
  auto manifest = read_json(dir / kManifestFile);
  if (!manifest) return fail(std::move(manifest.error()));
  // Shown only: the stored manifest changes when the user saves.
  attach_ai_usage(dir, target->slug, *manifest);
  attach_video_title_metadata(dir, target->slug, *manifest);
  auto analysis = read_json(dir / kAnalysisFile);
  if (!analysis) return fail(std::move(analysis.error()));
  // Both documents were read from disk, so there are no held references or early digest to pass
  // on.
  return validated_response(pipeline, dir, std::move(*manifest), std::move(*analysis));
}

Result<model::EditorResponse> validate_draft_template_manifest(const Pipeline& pipeline, std::string_view slug,
                                                               std::string_view manifest_json) {
  auto target = resolve_template_dir(slug);
  if (!target) return fail(std::move(target.error()));
  auto manifest = parse_manifest(manifest_json);
  if (!manifest) return fail(std::move(manifest.error()));
  auto validation = pipeline.validate(target->dir, *manifest, nullptr, nullptr, nullptr);
  // Unlike save, a foreign slug does not fail the command: it joins the validator's own errors, so
  // the editor gets the full list along with the manifest. Nothing is written here.
  if (!slug_matches(*manifest, target->slug)) {
    validation.valid = false;
    validation.errors.emplace_back(kSlugMismatch);
  }
  auto analysis = stored_analysis(target->dir);
  if (!analysis) return fail(std::move(analysis.error()));
  return response(target->dir, std::move(*manifest), std::move(*analysis), std::move(validation));
}

Result<model::EditorResponse> save_draft_template_manifest(const Pipeline& pipeline, std::string_view slug,
                                                           std::string_view manifest_json) {
  auto target = resolve_template_dir(slug);
  if (!target) return fail(std::move(target.error()));
  auto manifest = parse_manifest(manifest_json);
  if (!manifest) return fail(std::move(manifest.error()));
  // Checked before anything is validated or written, so a manifest of another template cannot
  // replace this one's.
  if (!slug_matches(*manifest, target->slug)) return fail(std::string(kSlugMismatch));
  const auto validation = pipeline.validate(target->dir, *manifest, nullptr, nullptr, nullptr);
  // All errors go into one message: two errors A and B read "模板清单校验失败：A；B".
  if (!validation.valid) return fail_fmt("模板清单校验失败：{}", fmt::join(validation.errors, "；"));
  // The manifest is written first and the sidecars follow from it; if one of those fails, the
  // command reports an error while the new manifest is already stored.
  if (auto stored = pipeline.write_manifest(target->dir, *manifest); !stored) return fail(std::move(stored.error()));
  if (auto usage = persist_ai_usage(target->dir, target->slug, *manifest); !usage) return fail(std::move(usage.error()));
  if (auto marked = persist_replica_contract(target->dir, target->slug); !marked) {
    return fail(std::move(marked.error()));
  }
  auto analysis = stored_analysis(target->dir);
  if (!analysis) return fail(std::move(analysis.error()));
  // Validated a second time, after the writes, so the answer reflects the template folder as the
  // save left it.
  return validated_response(pipeline, target->dir, std::move(*manifest), std::move(*analysis));
}

Result<model::EditorResponse> analyze_draft_template(std::string_view slug) {
  return analyze_draft_template(analysis_pipeline(), slug);
}

}  // namespace kanvo::draft_template
