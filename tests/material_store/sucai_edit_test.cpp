/*
 * Exercises the two changes a user can make to an analysed material, against a real database file:
 * a manual correction of its description, keywords and score, and a reset that queues it for
 * analysis again. Most tests call seed() first, which opens the database and fills it with rows
 * through skill_. The code under test then runs either as a plain function or by command name
 * through the dispatcher, and the outcome is read back from the tables with text(), count() or
 * dump_rows(). Those readers go through skill_, so they need seed() to have run.
 */
#include "material_store/sucai_edit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "bridge/bridge.h"
#include "material_store/commands.h"
#include "material_store/sucai_db.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"
#include "store_command_test.h"

namespace kanvo::material_store {
namespace {

namespace fs = std::filesystem;
using testing::SucaiSkillStandIn;

class SucaiEditTest : public StoreCommandTest {
 protected:
  // Leaves the database uncreated on purpose: ValidationComesBeforeTheDatabase asserts that no
  // file exists, so opening it belongs in seed().
  void SetUp() override {
    StoreCommandTest::SetUp();
    // A fixed clock makes stored times exact. They are kept in microseconds, so 1'700'000'000
    // seconds reads back as 1700000000000000.
    set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); });
  }

  // m1 analysed with a score, two segments, a whole-material vector and a segment vector, and
  // its source row; m2 with a blank fingerprint.
  SucaiSkillStandIn& seed(std::string_view source_status = "completed") {
    EXPECT_TRUE(open_sucai_db().has_value());
    skill_.emplace(sucai_db_path());
    skill_->add_library({.id = "lib_001", .name = "A", .root_path = "/lib"});
    skill_->add_library({.id = "lib_002", .name = "B", .root_path = "/lib2"});
    skill_->add_material({.id = "m1", .library_id = "lib_001", .path = "/lib/a.mp4", .file_name = "海边.mp4",
                          .fingerprint = "fp-a", .summary = "old", .keywords_json = "[\"x\"]", .quality_score = 0.5,
                          .analysis_status = "completed", .embedding_status = "completed"});
    skill_->add_material({.id = "m2", .library_id = "lib_001", .path = "/lib/b.mp4", .file_name = "b.mp4",
                          .fingerprint = "  "});
    skill_->add_segment("s1", "m1", 0, 1);
    skill_->add_segment("s2", "m1", 1, 2);
    skill_->add_embedding({.id = "emb_0001", .material_id = "m1"});
    // This vector names its material as well as its segment, so the tests can check that segment
    // vectors go together with the whole-material one.
    skill_->add_embedding({.id = "emb_0002", .material_id = "m1", .segment_id = "s1"});
    skill_->add_source({.id = "src_0001", .library_id = "lib_001", .original_path = "/in/a.mp4",
                        .fingerprint = "fp-a", .status = std::string(source_status), .error_message = "was bad"});
    // Same fingerprint in another library: not this material's source.
    skill_->add_source({.id = "src_0002", .library_id = "lib_002", .original_path = "/in/a.mp4",
                        .fingerprint = "fp-a", .status = "completed"});
    return *skill_;
  }

  // Returns the first column of the first row. NULL and a missing row get their own markers, so
  // neither can be mistaken for an empty string.
  std::string text(std::string_view sql) {
    auto select = skill_->db().prepare(sql);
    EXPECT_TRUE(select.has_value());
    if (!select->step().value_or(false)) return "<no row>";
    return select->column_is_null(0) ? "<null>" : select->column_text(0);
  }

  // Flattens the columns that an edit or reset may touch into one string. Comparing two dumps
  // shows whether anything changed, and the ORDER BY clauses keep the text stable between calls.
  std::string dump_rows() {
    std::string out;
    for (const char* sql : {"SELECT id, summary, keywords_json, quality_score, analysis_status, embedding_status, "
                            "updated_at FROM materials ORDER BY id",
                            "SELECT id FROM material_segments ORDER BY id", "SELECT id FROM material_embeddings ORDER BY id",
                            "SELECT id, status, error_message, updated_at FROM source_materials ORDER BY id"}) {
      auto select = skill_->db().prepare(sql);
      while (select->step().value_or(false)) {
        for (int c = 0; c < select->column_count(); ++c) out += select->column_text(c) + "|";
        out += "\n";
      }
    }
    return out;
  }


  // Optional because it can only be built once the database path is ready, and because the reset
  // test destroys and rebuilds it between rounds.
  std::optional<SucaiSkillStandIn> skill_;
};

// The cap is 20 keywords, counted after blanks and repeats are gone. The four leading inputs yield
// two keywords, 海浪 and sky, which leaves room for k0 to k17; k18 to k24 and the late repeat of sky
// are dropped. First appearance decides the order.
TEST_F(SucaiEditTest, KeywordsAreTrimmedDeduplicatedAndCapped) {
  std::vector<std::string> many = {" ", " 海浪 ", "海浪", "sky"};
  for (int i = 0; i < 25; ++i) many.push_back(fmt::format("k{}", i));
  many.push_back("sky");
  std::string expected = "[\"海浪\",\"sky\"";
  for (int i = 0; i < 18; ++i) expected += fmt::format(",\"k{}\"", i);
  expected += "]";
  EXPECT_EQ(sucai_keywords_json(many), expected);
  EXPECT_EQ(sucai_keywords_json({}), "[]");
  EXPECT_EQ(sucai_keywords_json({"a\"b", "日落"}), "[\"a\\\"b\",\"日落\"]");
}

TEST_F(SucaiEditTest, ValidationComesBeforeTheDatabase) {
  struct Case {
    const char* name;
    std::string id;
    std::string summary;
    std::optional<double> score;
    std::string message;
  };
  // Each case breaks one argument and keeps the others valid. NaN needs its own case because it
  // compares false with both bounds, so a test for "below 0 or above 1" would let it through.
  const std::vector<Case> cases = {
      {"BlankId", "  ", "s", 0.5, "素材不能为空。"},
      {"BlankSummary", "m1", " \n ", 0.5, "素材描述不能为空。"},
      {"ScoreAbove", "m1", "s", 1.01, "质量分必须在 0 到 1 之间。"},
      {"ScoreBelow", "m1", "s", -0.1, "质量分必须在 0 到 1 之间。"},
      {"ScoreNaN", "m1", "s", std::nan(""), "质量分必须在 0 到 1 之间。"},
  };
  for (const auto& c : cases) {
    auto result = update_sucai_material(c.id, c.summary, {}, c.score);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
  // Rejected input must not even create the database file, which proves the checks run before it
  // is opened.
  EXPECT_FALSE(fs::exists(sucai_db_path()));
}

TEST_F(SucaiEditTest, EditStoresTheCorrectionAndDropsEveryVectorButKeepsSegments) {
  seed();
  struct Case {
    const char* name;
    std::optional<double> score;
    std::string stored;
  };
  // The three rounds edit the same material in turn. Both bounds, 0 and 1, are accepted, and a
  // missing score clears the 1.0 stored by the round before it instead of keeping it.
  for (const Case& c : std::vector<Case>{{"Zero", 0.0, "0.0"}, {"One", 1.0, "1.0"}, {"Missing", std::nullopt, "<null>"}}) {
    SCOPED_TRACE(c.name);
    // The padding checks that the id, the description and the keywords are all trimmed before use.
    auto result = update_sucai_material(" m1 ", "  新的描述 ", {"日落", " 海 "}, c.score);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE((*result)["status"].contains("materials"));
    EXPECT_EQ(text("SELECT quality_score FROM materials WHERE id = 'm1'"), c.stored);
  }
  EXPECT_EQ(text("SELECT summary FROM materials WHERE id = 'm1'"), "新的描述");
  EXPECT_EQ(text("SELECT keywords_json FROM materials WHERE id = 'm1'"), "[\"日落\",\"海\"]");
  // Only the embedding goes back to pending: the vectors were made from the old text, while the
  // analysis now holds the user's own correction.
  EXPECT_EQ(text("SELECT analysis_status || '/' || embedding_status FROM materials WHERE id = 'm1'"),
            "completed/pending");
  EXPECT_EQ(text("SELECT updated_at FROM materials WHERE id = 'm1'"), "1700000000000000");
  // Both seeded vectors are gone, the one for segment s1 included, although the segment row itself
  // stays.
  EXPECT_EQ(skill_->count("SELECT COUNT(*) FROM material_embeddings"), 0);
  EXPECT_EQ(skill_->count("SELECT COUNT(*) FROM material_segments"), 2);
  EXPECT_EQ(text("SELECT status FROM source_materials WHERE id = 'src_0001'"), "completed");

  // An empty keyword list is stored as [] and still needs a description.
  ASSERT_TRUE(update_sucai_material("m1", "d", {}, std::nullopt).has_value());
  EXPECT_EQ(text("SELECT keywords_json FROM materials WHERE id = 'm1'"), "[]");
}

// Unlike an edit, a reset also removes the segments and clears the score, and it requeues the
// source row that shares the material's library and fingerprint, whether that row had completed or
// failed.
TEST_F(SucaiEditTest, ResetSendsTheMaterialAndItsSourceBackToTheQueue) {
  for (const char* status : {"completed", "failed"}) {
    SCOPED_TRACE(status);
    skill_.reset();
    fs::remove_all(app_data() / "sucai");
    seed(status);
    const Json result = dispatched("reset_sucai_material_analysis", Json{{"materialId", " m1 "}});
    EXPECT_EQ(result["status"]["libraries"].size(), 2u);
    // The description becomes a placeholder built from the file name, so the column is not left
    // empty.
    EXPECT_EQ(text("SELECT summary || '|' || keywords_json || '|' || analysis_status || '|' || embedding_status "
                   "FROM materials WHERE id = 'm1'"),
              "待分析：海边.mp4|[]|pending|pending");
    EXPECT_EQ(text("SELECT quality_score FROM materials WHERE id = 'm1'"), "<null>");
    EXPECT_EQ(skill_->count("SELECT COUNT(*) FROM material_segments"), 0);
    EXPECT_EQ(skill_->count("SELECT COUNT(*) FROM material_embeddings"), 0);
    EXPECT_EQ(text("SELECT status || '|' || error_message || '|' || updated_at FROM source_materials "
                   "WHERE id = 'src_0001'"),
              "pending||1700000000000000");
    // The fingerprint alone is not enough to match a source row: this one has the same fp-a but
    // belongs to lib_002.
    EXPECT_EQ(text("SELECT status FROM source_materials WHERE id = 'src_0002'"), "completed");
  }
}

// m2 and src_0003 have the same blank fingerprint in the same library. A plain equality match
// would requeue src_0003, so its failed status must survive.
TEST_F(SucaiEditTest, ResetWithABlankFingerprintLeavesSourceRowsAlone) {
  seed();
  skill_->add_source({.id = "src_0003", .library_id = "lib_001", .original_path = "/in/b.mp4",
                      .fingerprint = "  ", .status = "failed"});
  ASSERT_TRUE(reset_sucai_material_analysis("m2").has_value());
  EXPECT_EQ(text("SELECT status FROM source_materials WHERE id = 'src_0003'"), "failed");
  EXPECT_EQ(text("SELECT status FROM source_materials WHERE id = 'src_0001'"), "completed");
}

// An unknown id is an error with a message of its own for each command, and the dumps before and
// after must be equal.
TEST_F(SucaiEditTest, UnknownIdsChangeNothing) {
  seed();
  const std::string before = dump_rows();
  auto edited = dispatcher_->call("update_sucai_material",
                                  Json{{"materialId", "ghost"}, {"summary", "s"}, {"keywords", Json::array()}});
  EXPECT_FALSE(edited.resolved);
  EXPECT_EQ(edited.message, "没有找到要修改的素材。");
  auto reset = dispatcher_->call("reset_sucai_material_analysis", Json{{"materialId", "ghost"}});
  EXPECT_FALSE(reset.resolved);
  EXPECT_EQ(reset.message, "没有找到要重新分析的素材。");
  EXPECT_EQ(dump_rows(), before);
}

TEST_F(SucaiEditTest, CommandDecodesItsArguments) {
  seed();
  const Json result = dispatched("update_sucai_material", Json{{"materialId", "m1"},
                                                               {"summary", "ok"},
                                                               {"keywords", {"a", "b"}},
                                                               {"qualityScore", 0.25}});
  EXPECT_TRUE(result.contains("status"));
  EXPECT_EQ(text("SELECT quality_score FROM materials WHERE id = 'm1'"), "0.25");
  // The keyword list is required even when it would be empty, and the error names the absent
  // argument. The score may be left out, as the ghost call in UnknownIdsChangeNothing gets past
  // decoding without one.
  const auto missing = dispatcher_->call("update_sucai_material", Json{{"materialId", "m1"}, {"summary", "ok"}});
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.message.find("keywords"), std::string::npos) << missing.message;
}

}  // namespace
}  // namespace kanvo::material_store
