// Small material databases for the material search tests: libraries, analysed and pending
// materials with chosen texts and updated_at values, and whole-material vectors of a few
// elements. Rows go in through the analysis-skill stand-in; the file must carry the schema.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sucai_skill.h"

namespace kanvo::testing {

struct FixtureMaterial {
  std::string id;
  std::string library_id = "lib_001";
  std::optional<std::string> collection_id;
  std::string summary;
  std::string keywords_json = "[]";
  std::string type = "video";
  std::string analysis_status = "completed";
  std::string embedding_status = "pending";
  std::int64_t updated_at = 1;
};

struct FixtureVector {
  std::string id;
  std::string material_id;
  std::vector<double> values;
  std::string source_hash;
  std::string source_text;
  std::string provider = "stub";
  std::string model = "stub-1";
  std::optional<std::string> segment_id;
  std::int64_t updated_at = 1;
};

class SucaiFixture {
 public:
  explicit SucaiFixture(const std::filesystem::path& db_path) : skill_(db_path) {}

  // A library whose folder is /libraries/<id> unless given.
  SucaiFixture& library(std::string_view id, std::string_view root_path = "");
  SucaiFixture& collection(std::string_view id, std::string_view library_id);
  SucaiFixture& material(const FixtureMaterial& m);
  // A vector row; embedding_json is the compact array of `values`.
  SucaiFixture& vector(const FixtureVector& v);

  SucaiSkillStandIn& skill() { return skill_; }

 private:
  SucaiSkillStandIn skill_;
};

}  // namespace kanvo::testing
