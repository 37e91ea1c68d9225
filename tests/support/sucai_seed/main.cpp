// kanvo-sucai-seed DB SPEC: writes the rows SPEC (a JSON file) lists into the material database
// DB through the analysis-skill stand-in, in one transaction. Exits non-zero when any row fails.
//
// SPEC: {"collections": [{id, library_id, name}],
//        "materials": [{id, library_id, collection_id?, path, relative_path?, file_name, type?,
//                       summary?, keywords?: [text], analysis_status?, embedding_status?,
//                       duration_sec?, width?, height?, orientation?, quality_score?, updated_at?}],
//        "sources": [{id, library_id, original_path, file_name?, type?, fingerprint?, status?}],
//        "embeddings": [{id, material_id, source_text?, source_hash?, embedding: [number]}],
//        "usage": [{library_id, material_id, task_id, slot_id, used_at}]}
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/sucai_skill.h"

namespace kanvo::testing {
namespace {

// main fills these two before RUN_ALL_TESTS, because a TEST body takes no arguments.
std::filesystem::path g_db;
std::filesystem::path g_spec;

// A key that is present but holds something other than a string is treated as absent.
std::string text_or(const Json& object, const char* key, std::string fallback = {}) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only JSON integers count; 1.5 or "3" gives the fallback.
std::int64_t int_or(const Json& object, const char* key, std::int64_t fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

// Unlike int_or, this takes every JSON number and reports absence as nullopt, so an unknown width
// stays distinct from 0.
template <class T>
std::optional<T> optional_number(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<T>();
}

const Json& list(const Json& spec, const char* key) {
  // Static because the function returns a reference, which must outlive the call. With a missing
  // section the caller's loop simply runs zero times.
  static const Json empty = Json::array();
  const auto it = spec.find(key);
  return it != spec.end() && it->is_array() ? *it : empty;
}

TEST(SucaiSeed, WritesTheSpec) {
  std::ifstream in(g_spec);
  ASSERT_TRUE(in) << "cannot read " << g_spec;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto spec = parse_json(buffer.str());
  ASSERT_TRUE(spec) << spec.error();
  ASSERT_TRUE(spec->is_object());

  SucaiSkillStandIn skill(g_db);
  // An ASSERT below leaves the test before COMMIT, and SQLite rolls an open transaction back when
  // its connection closes.
  skill.exec("BEGIN");
  for (const Json& c : list(*spec, "collections")) {
    skill.add_collection(text_or(c, "id"), text_or(c, "library_id"), text_or(c, "name"));
  }
  for (const Json& m : list(*spec, "materials")) {
    SucaiMaterialRow row;
    row.id = text_or(m, "id");
    row.library_id = text_or(m, "library_id");
    // Without a string here collection_id stays nullopt, so the material has no collection.
    if (const auto it = m.find("collection_id"); it != m.end() && it->is_string()) row.collection_id = it->get<std::string>();
    row.path = text_or(m, "path");
    // The order matters, as each fallback uses the field before it: path "/a/b/clip.mp4" gives
    // file_name "clip.mp4", which then also becomes relative_path.
    row.file_name = text_or(m, "file_name", std::filesystem::path(row.path).filename().string());
    row.relative_path = text_or(m, "relative_path", row.file_name);
    row.type = text_or(m, "type", "video");
    row.summary = text_or(m, "summary");
    // The column holds JSON text, so the array is stored as dumped; otherwise the row keeps its
    // default "[]".
    if (const auto it = m.find("keywords"); it != m.end() && it->is_array()) row.keywords_json = it->dump();
    row.analysis_status = text_or(m, "analysis_status", "completed");
    row.embedding_status = text_or(m, "embedding_status", "pending");
    row.duration_sec = optional_number<double>(m, "duration_sec");
    row.width = optional_number<std::int64_t>(m, "width");
    row.height = optional_number<std::int64_t>(m, "height");
    row.orientation = text_or(m, "orientation");
    row.quality_score = optional_number<double>(m, "quality_score");
    row.fingerprint = text_or(m, "fingerprint", row.id);
    row.created_at = int_or(m, "created_at", 1);
    row.updated_at = int_or(m, "updated_at", 1);
    skill.add_material(row);
  }
  for (const Json& s : list(*spec, "sources")) {
    SucaiSourceRow row;
    row.id = text_or(s, "id");
    row.library_id = text_or(s, "library_id");
    row.original_path = text_or(s, "original_path");
    row.file_name = text_or(s, "file_name", std::filesystem::path(row.original_path).filename().string());
    row.type = text_or(s, "type", "video");
    // set_source_status finds rows by library and fingerprint, so falling back to the id keeps
    // sources with different ids apart.
    row.fingerprint = text_or(s, "fingerprint", row.id);
    row.status = text_or(s, "status", "pending");
    skill.add_source(row);
  }
  for (const Json& e : list(*spec, "embeddings")) {
    SucaiEmbeddingRow row;
    row.id = text_or(e, "id");
    row.material_id = text_or(e, "material_id");
    row.source_text = text_or(e, "source_text");
    row.source_hash = text_or(e, "source_hash");
    // Both fields change together; without an array the row keeps its matching defaults, "[0.0]"
    // and dimension 1.
    if (const auto it = e.find("embedding"); it != e.end() && it->is_array()) {
      row.embedding_json = it->dump();
      row.dimension = static_cast<std::int64_t>(it->size());
    }
    skill.add_embedding(row);
  }
  for (const Json& u : list(*spec, "usage")) {
    auto insert = skill.db().prepare(
        "INSERT INTO material_usage_events (library_id, material_id, task_id, slot_id, used_at) VALUES (?, ?, ?, ?, ?)");
    ASSERT_TRUE(insert) << insert.error();
    ASSERT_TRUE(insert->bind_all(text_or(u, "library_id"), text_or(u, "material_id"), text_or(u, "task_id"),
                                 text_or(u, "slot_id"), int_or(u, "used_at", 1)));
    auto done = insert->run();
    ASSERT_TRUE(done) << done.error();
  }
  if (!HasFailure()) skill.exec("COMMIT");
}

}  // namespace
}  // namespace kanvo::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed the GoogleTest flags it knows, so 3 means the program name,
  // DB and SPEC.
  if (argc != 3) {
    std::cerr << "usage: kanvo-sucai-seed DB SPEC\n";
    return 2;
  }
  kanvo::testing::g_db = argv[1];
  kanvo::testing::g_spec = argv[2];
  // Gives 0 when the test passed and 1 when it failed; 2 is left for wrong usage.
  return RUN_ALL_TESTS();
}
