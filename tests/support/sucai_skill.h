// A stand-in for the outside material analysis skill, which writes into kanvo-sucai.db from
// its own process: collections, analysed materials, their segments and vectors, and the status
// of queued source rows. Plain SQL on its own connection (foreign keys on, as the writer's
// contract asks). Library and source rows, which the client itself writes, are here as fixture
// rows for tests that do not go through the client's commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite.h"

namespace kanvo::testing {

struct SucaiLibraryRow {
  std::string id;
  std::string name;
  std::string root_path;
  std::string description;
  std::int64_t created_at = 1;
  std::int64_t updated_at = 1;
};

struct SucaiMaterialRow {
  std::string id;
  std::string library_id;
  std::optional<std::string> collection_id;
  std::string path;
  std::string relative_path;
  std::string file_name;
  std::optional<std::string> original_path = std::string();
  std::optional<std::string> original_file_name = std::string();
  std::string type = "video";
  std::optional<double> duration_sec;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::string orientation;
  std::string fingerprint;
  std::string summary;
  std::string keywords_json = "[]";
  std::optional<double> quality_score;
  std::string analysis_status = "completed";
  std::string embedding_status = "pending";
  std::int64_t created_at = 1;
  std::int64_t updated_at = 1;
};

struct SucaiSourceRow {
  std::string id;
  std::string library_id;
  std::string original_path;
  std::string file_name;
  std::string type = "video";
  std::string fingerprint;
  std::string status = "pending";
  std::string error_message;
  std::int64_t created_at = 1;
  std::int64_t updated_at = 1;
};

struct SucaiEmbeddingRow {
  std::string id;
  std::string material_id;
  std::optional<std::string> segment_id;
  std::string provider = "stub";
  std::string model = "stub-1";
  std::string source_text;
  std::string source_hash;
  std::string embedding_json = "[0.0]";
  std::int64_t dimension = 1;
  std::int64_t created_at = 1;
  std::int64_t updated_at = 1;
};

class SucaiSkillStandIn {
 public:
  // The file must already carry the client's schema (the skill never creates it).
  explicit SucaiSkillStandIn(const std::filesystem::path& db_path);

  void add_library(const SucaiLibraryRow& row);
  void add_source(const SucaiSourceRow& row);
  void add_collection(std::string_view id, std::string_view library_id, std::string_view name);
  void add_material(const SucaiMaterialRow& row);
  void add_segment(std::string_view id, std::string_view material_id, double start_sec, double end_sec);
  void add_embedding(const SucaiEmbeddingRow& row);
  // Moves a queued source row on, as the analysis does ('processing', 'failed', 'completed').
  void set_source_status(std::string_view library_id, std::string_view fingerprint, std::string_view status,
                         std::string_view error_message = "");

  // Plain SQL for special fixtures (triggers, odd values); fails the test on an error.
  void exec(std::string_view sql);
  std::int64_t count(std::string_view sql);
  sqlite::Database& db() { return db_; }

 private:
  sqlite::Database db_;
};

// A material database as an older build left it: `materials` without original_path and
// original_file_name, holding one library and one material (id "m_old").
void build_older_sucai_db(const std::filesystem::path& db_path);

}  // namespace kanvo::testing
