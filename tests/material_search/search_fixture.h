// A generated material database for comparing search roads: a few thousand analysed materials
// over four libraries with mixed CJK, Latin and Greek texts, shared updated_at values, and
// 64-element vectors that are current, stale, malformed, zero, of another length, huge, of
// another provider, or several for one material. Library lib_004 also holds one unreadable
// result row and one unreadable vector row, so only searches filtered away from it succeed.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "material_search/embeddings.h"
#include "material_search/sucai_search.h"
#include "support/sucai_skill.h"

namespace kanvo::material_search::testing_support {

inline constexpr std::size_t kGeneratedDimension = 64;

inline std::vector<double> generated_vector(std::mt19937_64& random, std::size_t dimension = kGeneratedDimension) {
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  std::vector<double> values(dimension);
  for (double& x : values) x = any(random);
  return values;
}

// Fills the database behind `skill` (which must carry the schema) in one transaction.
inline void generate_search_db(kanvo::testing::SucaiSkillStandIn& skill, const std::filesystem::path& root,
                               int materials, std::uint64_t seed = 7) {
  std::mt19937_64 random(seed);
  const std::vector<std::string> words = {"海边日落", "Sunset", "sunset", "城市夜景", "City", "海边", "日落",
                                          "ΣΟΦΙΑ", "σοφια", "Mountain", "雪山", "river", "咖啡", "İstanbul",
                                          "travel", "夜景", "SUNSET海边", "beach", "森林", "night"};
  skill.exec("BEGIN");
  const std::vector<std::string> library_names = {"Travel", "城市素材", "Mixed CASE", "Broken"};
  for (int l = 0; l < 4; ++l) {
    const std::string id = fmt::format("lib_{:03}", l + 1);
    skill.add_library({.id = id, .name = library_names[static_cast<std::size_t>(l)],
                       .root_path = (root / id).string()});
  }
  int vector_number = 0;
  auto add_vector = [&](const std::string& material, const std::string& text, const std::string& json,
                        std::int64_t dimension, const std::string& provider) {
    skill.add_embedding({.id = fmt::format("emb_{:05}", ++vector_number), .material_id = material,
                         .provider = provider, .model = "stub-1", .source_text = text, .source_hash = "h",
                         .embedding_json = json, .dimension = dimension});
  };
  for (int i = 0; i < materials; ++i) {
    // Ids not in insertion order, so the id tie-break and the statement order differ.
    const std::string id = fmt::format("mat_{:05}", (i * 7919) % 100'003);
    const std::string library = fmt::format("lib_{:03}", 1 + static_cast<int>(random() % 3));
    std::string summary;
    const int word_count = 3 + static_cast<int>(random() % 6);
    for (int w = 0; w < word_count; ++w) {
      summary += words[random() % words.size()];
      summary += (random() % 2) != 0 ? " " : "，";
    }
    Json keywords = Json::array();
    for (int k = 0; k < 3; ++k) keywords.push_back(words[random() % words.size()]);
    const std::string keywords_json = to_compact(keywords);
    const bool analysed = random() % 20 != 0;
    skill.add_material({.id = id, .library_id = library, .path = (root / library / (id + ".mp4")).string(),
                        .relative_path = (random() % 3) != 0 ? id + ".mp4" : "",
                        .file_name = fmt::format("{}_{}.mp4", words[random() % words.size()], i),
                        .type = (random() % 3) != 0 ? "video" : "image",
                        .duration_sec = (random() % 2) != 0 ? std::optional<double>(i * 0.25) : std::nullopt,
                        .width = 1920, .height = 1080, .orientation = "landscape", .summary = summary,
                        .keywords_json = keywords_json,
                        .analysis_status = analysed ? "completed" : "pending",
                        .embedding_status = "completed",
                        .updated_at = i / 5});  // five materials share each time
    const std::string text = material_embedding_source_text(summary, keywords_json);
    const auto kind = random() % 100;
    const auto dimension = static_cast<std::int64_t>(kGeneratedDimension);
    if (kind < 60) {
      add_vector(id, text, to_compact(Json(generated_vector(random))), dimension, "stub");
    } else if (kind < 68) {  // several, the later ones for the same text
      for (int n = 0; n < 3; ++n) add_vector(id, text, to_compact(Json(generated_vector(random))), dimension, "stub");
    } else if (kind < 74) {  // stale
      add_vector(id, text + "（旧）", to_compact(Json(generated_vector(random))), dimension, "stub");
    } else if (kind < 78) {  // malformed
      const std::vector<std::string> broken = {"[1,2,", "[1e999]", R"(["a"])", "{}", "[01]", "", "[1] x"};
      add_vector(id, text, broken[random() % broken.size()], dimension, "stub");
    } else if (kind < 81) {  // zero
      add_vector(id, text, to_compact(Json(std::vector<double>(kGeneratedDimension, 0.0))), dimension, "stub");
    } else if (kind < 85) {  // another length under the same dimension
      add_vector(id, text, to_compact(Json(generated_vector(random, kGeneratedDimension + (random() % 2 ? 1 : -1)))),
                 dimension, "stub");
    } else if (kind < 87) {  // squares overflow
      add_vector(id, text, to_compact(Json(std::vector<double>(kGeneratedDimension, 1e200))), dimension, "stub");
    } else if (kind < 92) {  // another provider, and a current one
      add_vector(id, text, to_compact(Json(generated_vector(random))), dimension, "other");
      add_vector(id, text, to_compact(Json(generated_vector(random))), dimension, "stub");
    }
  }
  // Unreadable rows, both in lib_004: a width stored as text, a vector stored as a BLOB.
  skill.add_material({.id = "mat_bad_cell", .library_id = "lib_004", .path = "/x/bad.mp4", .file_name = "bad.mp4",
                      .summary = "sunset 海边日落", .embedding_status = "completed", .updated_at = 3});
  skill.exec("UPDATE materials SET width = 'wide' WHERE id = 'mat_bad_cell'");
  skill.add_material({.id = "mat_bad_vector", .library_id = "lib_004", .path = "/x/badv.mp4",
                      .file_name = "badv.mp4", .type = "image", .summary = "sunset",
                      .embedding_status = "completed", .updated_at = 4});
  add_vector("mat_bad_vector", "sunset", "[1]", static_cast<std::int64_t>(kGeneratedDimension), "stub");
  skill.exec(fmt::format("UPDATE material_embeddings SET embedding_json = CAST(embedding_json AS BLOB) WHERE id = "
                         "'emb_{:05}'",
                         vector_number));
  skill.exec("COMMIT");
}

// Queries × filters × pages × both modes.
inline std::vector<SucaiSearchRequest> generated_search_requests(std::uint64_t seed = 11) {
  std::mt19937_64 random(seed);
  const std::vector<double> query_vector = generated_vector(random);
  std::vector<SucaiSearchRequest> requests;
  for (const std::string query : {"海边日落 Sunset", "sunset", "城市", "", "ΣΟΦΙΑ", "nothing-matches"}) {
    for (const auto& [library, type] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {std::nullopt, std::nullopt}, {"lib_002", std::nullopt}, {std::nullopt, "image"}, {"lib_003", "video"},
             {"lib_004", std::nullopt}, {"lib_001", "image"}, {"lib_002", "video"}}) {
      for (const auto& [offset, limit] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 24}, {30, 120}}) {
        for (const bool semantic : {false, true}) {
          SucaiSearchRequest request{.query = query, .library_id = library, .media_type = type,
                                     .offset = offset, .limit = limit};
          if (semantic) {
            request.query_embedding = query_vector;
            request.embedding_provider = "stub";
            request.embedding_model = "stub-1";
          }
          requests.push_back(std::move(request));
        }
      }
    }
  }
  return requests;
}

// A request as one line, for failure messages.
inline std::string describe_request(const SucaiSearchRequest& r) {
  return fmt::format("query=\"{}\" library={} type={} offset={} limit={} vector={}", r.query,
                     r.library_id.value_or("-"), r.media_type.value_or("-"), r.offset, r.limit,
                     r.query_embedding.has_value());
}

}  // namespace kanvo::material_search::testing_support
