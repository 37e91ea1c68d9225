/*
 * Checks how materials are searched, from splitting a query into terms, through keyword and vector
 * scores, to the page of records returned by the bridge command. Free tests call the term
 * splitter, the number reader, the cosine and the score formula directly; the fixture tests write
 * rows into a temporary SQLite database and search them over a fresh connection. Vectors take part
 * when their provider, model, length and source text fit the request and the material; otherwise
 * the search stays in keyword mode. Command tests go through a dispatcher with a recording asset
 * scope and file browser, and one test also runs the command-line tool.
 */
#include "material_search/sucai_search.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "bridge/bridge.h"
#include "material_search/commands.h"
#include "material_search/number_array.h"
#include "material_search/embeddings.h"
#include "material_store/sucai_db.h"
#include "platform/asset_scope.h"
#include "platform/asset_server.h"
#include "platform/http_client.h"
#include "support/fake_platform.h"
#include "support/run_tool.h"
#include "support/sucai_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_search {
namespace {

namespace fs = std::filesystem;
using testing::SucaiMaterialRow;

// The JSON writer's text of a score, as the page receives it.
std::string score_text(double score) { return to_compact(Json(score)); }

// A vector at the given angle to (1, 0, 0): its cosine with that query is `similarity`.
std::vector<double> at_similarity(double similarity) {
  // The second number brings the length to 1, so the first one is the cosine: 0.8 gives (0.8, 0.6,
  // 0), up to rounding.
  return {similarity, std::sqrt(1 - similarity * similarity), 0.0};
}

// Records the files it is asked to show. Once failure is set, it refuses with that text and
// records nothing.
class RecordingReveal : public MaterialRevealPort {
 public:
  Status reveal(const fs::path& file) override {
    if (failure) return fail(*failure);
    shown.push_back(file);
    return ok();
  }
  std::vector<fs::path> shown;
  std::optional<std::string> failure;
};

// Throws where a port would normally return a failed Status, to reach the command's handling of
// exceptions.
class ThrowingScope : public AssetScopePort {
 public:
  Status allow_dir(const fs::path&) override { throw std::runtime_error("scope exploded"); }
  Status allow_file(const fs::path&) override { throw std::runtime_error("scope exploded"); }
};

// Joins a writer on the database, which plays the outside analysis tool, with a dispatcher for the
// two commands. Direct searches and dispatched commands work on the same database file.
class SucaiSearchTest : public testing::TempAppDirTest {
 public:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // Runs before the fixture attaches, so that the store has already set up the database at that
    // path.
    ASSERT_TRUE(material_store::open_sucai_db().has_value());
    fixture_.emplace(material_store::sucai_db_path());
    library_root_ = root() / "library";
    fs::create_directories(library_root_);
    skill().add_library({.id = "lib_001", .name = "Travel", .root_path = library_root_.string()});
    skill().add_library({.id = "lib_002", .name = "Other", .root_path = (root() / "other").string()});
    reveal_ = std::make_shared<RecordingReveal>();
    register_material_search_commands(registry_, {.reveal = reveal_});
    app_.asset_scope = scope_;
    // app_ is handed over by pointer, so a test that swaps app_.asset_scope later changes what the
    // next command sees.
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{.app = &app_});
  }

  testing::SucaiSkillStandIn& skill() { return fixture_->skill(); }

  // An analysed material of lib_001 whose file is <library>/<id>.mp4 (not created).
  void material(std::string id, std::string summary, std::int64_t updated_at = 1, std::string keywords = "[]",
                std::string type = "video") {
    skill().add_material({.id = id, .library_id = "lib_001", .path = (library_root_ / (id + ".mp4")).string(),
                          .relative_path = id + ".mp4", .file_name = id + ".mp4", .type = type,
                          .summary = summary, .keywords_json = keywords, .updated_at = updated_at});
  }

  // A whole-material vector for the material's current text.
  void vector(std::string id, std::string material_id, std::vector<double> values, std::string provider = "stub",
              std::string model = "stub-1") {
    // Builds the source text from the row as it stands now, with the same function the product
    // uses, so the vector counts as current. Changing the summary or the keywords afterwards makes
    // it stale.
    auto select = skill().db().prepare("SELECT summary, keywords_json FROM materials WHERE id = ?");
    ASSERT_TRUE(select && select->bind_all(material_id) && select->step().value_or(false));
    const std::string text = material_embedding_source_text(select->column_text(0), select->column_text(1));
    // The hash is a fixed letter, and searches still accept the vector: they judge its age by the
    // source text, not by the hash.
    skill().add_embedding({.id = id, .material_id = material_id, .provider = provider, .model = model,
                           .source_text = text, .source_hash = "h", .embedding_json = to_compact(Json(values)),
                           .dimension = static_cast<std::int64_t>(values.size())});
    // Needed as well: a vector is passed over while its material's embedding_status is not
    // 'completed'.
    skill().exec(fmt::format("UPDATE materials SET embedding_status = 'completed' WHERE id = '{}'", material_id));
  }

  // Opens a new connection for each search, so it sees what the writer has committed.
  Result<Json> search(SucaiSearchRequest request) {
    auto db = material_store::open_sucai_db();
    if (!db) return fail(db.error());
    return search_with_connection(*db, request);
  }

  Json found(SucaiSearchRequest request) {
    auto result = search(std::move(request));
    EXPECT_TRUE(result.has_value()) << result.error();
    // After a failure an empty object is returned, so the calling test goes on to report its own
    // checks.
    return result.value_or(Json::object());
  }

  static std::vector<std::string> ids(const Json& result) {
    std::vector<std::string> out;
    for (const auto& m : result["materials"]) out.push_back(m["id"].get<std::string>());
    return out;
  }

  // "id=score" for every returned material, scores as written to the page.
  static std::vector<std::string> scored(const Json& result) {
    std::vector<std::string> out;
    for (const auto& m : result["materials"]) {
      out.push_back(m["id"].get<std::string>() + "=" + to_compact(m["score"]));
    }
    return out;
  }

  // A complete request whose provider and model match those that vector() writes. With the query
  // vector (1, 0, 0), the cosine is the first number of a stored vector divided by that vector's
  // length.
  static SucaiSearchRequest semantic(std::string query, std::vector<double> query_vector = {1.0, 0.0, 0.0}) {
    return {.query = std::move(query), .query_embedding = std::move(query_vector), .embedding_provider = "stub",
            .embedding_model = "stub-1"};
  }

  bridge::Answer call(std::string_view name, Json args) { return dispatcher_->call(name, std::move(args)); }

  std::optional<testing::SucaiFixture> fixture_;
  fs::path library_root_;
  std::shared_ptr<RecordingReveal> reveal_;
  // Collects the files and folders that a search opens for preview.
  std::shared_ptr<testing::RecordingAssetScope> scope_ = std::make_shared<testing::RecordingAssetScope>();
  AppHandle app_;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  std::optional<bridge::Dispatcher> dispatcher_;
};

// ---- terms and keyword scores ----

TEST(SearchTerms, RunsOfAlphanumericsWithPairsOfLongCjkRuns) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> terms;
  };
  // A query is split into runs of letters and digits. A run made purely of CJK ideographs and
  // longer than two also yields its overlapping pairs, so 海边日落 gives itself and three pairs, while
  // 4k海边日落 is mixed and gives none. A term is kept where it first appears: in "日落 海边日落" the later
  // pair 日落 is not added again.
  const std::vector<Case> cases = {
      {"CjkRunAndWord", "海边日落 sunset", {"海边日落", "海边", "边日", "日落", "sunset"}},
      {"CjkRunAlone", "海边日落", {"海边日落", "海边", "边日", "日落"}},
      {"MixedRunGetsNoPairs", "4k海边日落", {"4k海边日落"}},
      {"TwoIdeographsGetNoPairs", "日落", {"日落"}},
      {"PunctuationOnly", "!!!", {}},
      {"RepeatedTermOnce", "sunset, sunset", {"sunset"}},
      {"PairEqualToAnEarlierTerm", "日落 海边日落", {"日落", "海边日落", "海边", "边日"}},
      {"SeparatorsSplitRuns", "海边,日落-4k", {"海边", "日落", "4k"}},
      {"OtherNumbersAndLetterNumbers", "①② Ⅻ", {"①②", "ⅻ"}},
      {"IdeographsOutsideTheRangeGetNoPairs", "\U00020000\U00020001\U00020002", {"\U00020000\U00020001\U00020002"}},
      {"Empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Terms are taken from the normalised query, which is why the capital Roman numeral comes back
    // in lower case.
    EXPECT_EQ(search_terms(normalise_search_query(c.query)), c.terms);
  }
  EXPECT_EQ(normalise_search_query("  海边日落 Sunset\u3000"), "海边日落 sunset");
  EXPECT_EQ(search_terms(normalise_search_query("海边日落 Sunset")).size(), 5u);
}

TEST_F(SucaiSearchTest, KeywordScoreCountsMatchedTermsAndTheWholeQuery) {
  // The rising times settle equal scores, with the newer material first.
  material("whole", "海边日落很美", 1);
  material("pair", "只有日落", 2);
  material("none", "山", 3);
  material("bang", "wow!!!", 4);
  material("word", "Sunset glow", 5);
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> expected;
  };
  // The score is the share of terms found, plus 1 if the whole query occurs in the text. For 海边日落,
  // "whole" has 4 of 4 terms and the full query, so 2.0, and "pair" has 1 of 4, so 0.25. In the
  // second case "whole" has 4 of 5 terms and not the full query, so 0.8.
  const std::vector<Case> cases = {
      // 4 terms: the whole run and its three pairs; 日落 alone is one of four.
      {"CjkQuery", "海边日落", {"whole=2.0", "pair=0.25"}},
      // 5 terms; "sunset" is one of them, upper case in the text or the query changes nothing.
      {"CjkAndWord", "海边日落 SUNSET", {"whole=0.8", "word=0.2", "pair=0.2"}},
      // No terms: only the whole query can match.
      {"PunctuationOnly", "!!!", {"bang=1.0"}},
      // One term; the whole query "sunset sunset" is nowhere.
      {"RepeatedTerm", "sunset sunset", {"word=1.0"}},
      // The library's name is part of every haystack.
      {"LibraryName", "travel", {"word=2.0", "bang=2.0", "none=2.0", "pair=2.0", "whole=2.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json result = found({.query = c.query});
    // Materials with a score of 0 are left out of a non-empty query's result, so the list also
    // proves which ones did not match.
    EXPECT_EQ(scored(result), c.expected);
    EXPECT_EQ(result["mode"], "keyword");
    EXPECT_EQ(result["message"], "当前使用关键词搜索");
  }
}

TEST_F(SucaiSearchTest, QueryLengthIsCountedAfterTrimmingAndLowerCasing) {
  material("m", "x");
  const std::string dotted_i = "\u0130";  // lower-cases to two characters
  struct Case {
    const char* name;
    std::string query;
    bool accepted;
  };
  // The limit counts characters, not bytes: 500 ideographs take 1,500 bytes and pass. The count
  // follows trimming and lower-casing, so 250 dotted capitals become exactly 500 and pass, while
  // 251 become 502 and are refused.
  const std::vector<Case> cases = {
      {"FiveHundred", std::string(500, 'a'), true},
      {"FiveHundredOne", std::string(501, 'a'), false},
      {"FiveHundredInsideBlanks", "  " + std::string(500, 'a') + "\u3000", true},
      {"FiveHundredIdeographs", [] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "海";
         return s;
       }(), true},
      {"GrowsToFiveHundredWhenLowered", [&] {
         std::string s;
         for (int i = 0; i < 250; ++i) s += dotted_i;
         return s;
       }(), true},
      {"GrowsPastFiveHundredWhenLowered", [&] {
         std::string s;
         for (int i = 0; i < 251; ++i) s += dotted_i;
         return s;
       }(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = search({.query = c.query});
    EXPECT_EQ(result.has_value(), c.accepted);
    // Reads the error text only if there is one; a wrongly accepted query is already reported by
    // the line above.
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), "搜索内容最多 500 字。");
    }
  }
}

TEST_F(SucaiSearchTest, MediaTypeIsTakenExactlyAsSent) {
  material("v", "x", 1, "[]", "video");
  material("i", "x", 2, "[]", "image");
  struct Case {
    const char* name;
    std::optional<std::string> media_type;
    std::optional<std::vector<std::string>> ids;  // none: refused
  };
  // An empty type means no filter. Any other value is compared as it stands, without trimming or
  // changing case.
  const std::vector<Case> cases = {
      {"Absent", std::nullopt, std::vector<std::string>{"i", "v"}},
      {"EmptyIsAbsent", "", std::vector<std::string>{"i", "v"}},
      {"Image", "image", std::vector<std::string>{"i"}},
      {"Video", "video", std::vector<std::string>{"v"}},
      {"Capitals", "IMAGE", std::nullopt},
      {"LeadingBlank", " image", std::nullopt},
      {"Photo", "photo", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty query applies no score filter, so the media type alone decides what is listed.
    auto result = search({.query = "", .media_type = c.media_type});
    if (c.ids) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(ids(*result), *c.ids);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "素材类型只能选择图片或视频。");
    }
  }
  // The length check comes first.
  auto both = search({.query = std::string(501, 'a'), .media_type = "IMAGE"});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "搜索内容最多 500 字。");
}

TEST_F(SucaiSearchTest, EmptyQueryListsEveryAnalysedMaterialByTimeThenId) {
  material("b", "x", 5);
  material("a", "y", 5);
  material("c", "z", 9);
  material("old", "w", 1);
  // The newest row of all, yet absent from the list: materials whose analysis is not complete are
  // excluded.
  skill().add_material({.id = "pending", .library_id = "lib_001", .path = "/p", .analysis_status = "pending",
                        .updated_at = 100});
  skill().add_material({.id = "other-lib", .library_id = "lib_002", .path = "/o", .updated_at = 3});
  for (const std::string query : {"", "  \u3000\t"}) {
    SCOPED_TRACE(query);
    const Json result = found({.query = query});
    // a and b share time 5 and fall back to id order. Without a library filter the material of
    // lib_002 takes its place by time among the others.
    EXPECT_EQ(scored(result), (std::vector<std::string>{"c=0.0", "a=0.0", "b=0.0", "other-lib=0.0", "old=0.0"}));
    EXPECT_EQ(result["mode"], "keyword");
    EXPECT_EQ(result["message"], "");
    EXPECT_EQ(result["total"], 5);
  }
  // A query vector does not make an empty query semantic.
  vector("e1", "c", {1.0, 0.0, 0.0});
  // The vector would fit this request, but with no text to search the mode stays "keyword" and the
  // message stays empty.
  const Json with_vector = found(semantic(""));
  EXPECT_EQ(with_vector["mode"], "keyword");
  EXPECT_EQ(with_vector["message"], "");
  EXPECT_EQ(ids(found({.query = "", .library_id = "lib_002"})), (std::vector<std::string>{"other-lib"}));
}

TEST_F(SucaiSearchTest, VectorsThatDoNotCountLeaveTheSearchInKeywordMode) {
  material("m", "海边");
  struct Case {
    const char* name;
    // Receives the fixture as an argument, because these functions capture nothing.
    std::function<void(SucaiSearchTest&)> setup;
    SucaiSearchRequest request;
  };
  // A request that fits in every respect; the variants below change one thing each.
  auto asked = semantic("海边");
  auto empty_model = asked;
  empty_model.embedding_model = "";
  auto no_provider = asked;
  no_provider.embedding_provider.reset();
  auto other_model = asked;
  other_model.embedding_model = "stub-2";
  // Each case spoils one condition: the request's provider or model, the text the vector was made
  // from, its length, a zero length on either side, a link to a segment, or the material's status.
  // Keywords are part of the source text, so editing them alone is enough to make a vector stale.
  const std::vector<Case> cases = {
      {"EmptyModel", [](SucaiSearchTest& t) { t.vector("e", "m", {1.0, 0.0, 0.0}); }, empty_model},
      {"NoProvider", [](SucaiSearchTest& t) { t.vector("e", "m", {1.0, 0.0, 0.0}); }, no_provider},
      {"OtherModel", [](SucaiSearchTest& t) { t.vector("e", "m", {1.0, 0.0, 0.0}); }, other_model},
      {"Stale",
       [](SucaiSearchTest& t) {
         t.vector("e", "m", {1.0, 0.0, 0.0});
         t.skill().exec("UPDATE materials SET summary = '海边日落' WHERE id = 'm'");
       },
       asked},
      {"KeywordsEdited",
       [](SucaiSearchTest& t) {
         t.vector("e", "m", {1.0, 0.0, 0.0});
         t.skill().exec("UPDATE materials SET keywords_json = '[\"海\"]' WHERE id = 'm'");
       },
       asked},
      {"LengthMismatch",
       [](SucaiSearchTest& t) {
         t.vector("e", "m", {1.0, 0.0, 0.0, 0.0});
         // A row that claims the query's length but holds another.
         t.skill().exec("INSERT INTO material_embeddings (id, material_id, segment_id, provider, model, source_text, "
                        "source_hash, embedding_json, dimension, created_at, updated_at) SELECT 'liar', material_id, "
                        "NULL, provider, model, source_text, 'h', '[1,0,0,0]', 3, 1, 1 FROM material_embeddings");
       },
       asked},
      {"ZeroVector", [](SucaiSearchTest& t) { t.vector("e", "m", {0.0, 0.0, 0.0}); }, asked},
      {"ZeroQuery", [](SucaiSearchTest& t) { t.vector("e", "m", {1.0, 0.0, 0.0}); }, semantic("海边", {0.0, 0.0, 0.0})},
      {"SegmentVector",
       [](SucaiSearchTest& t) {
         t.vector("e", "m", {1.0, 0.0, 0.0});
         t.skill().add_segment("seg", "m", 0, 1);
         t.skill().exec("UPDATE material_embeddings SET segment_id = 'seg'");
       },
       asked},
      {"EmbeddingPending",
       [](SucaiSearchTest& t) {
         t.vector("e", "m", {1.0, 0.0, 0.0});
         t.skill().exec("UPDATE materials SET embedding_status = 'pending'");
       },
       asked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the text back and removes old vectors, since the cases share one material.
    // embedding_status needs no reset because vector() sets it to 'completed' again.
    skill().exec("DELETE FROM material_embeddings; DELETE FROM material_segments; "
                 "UPDATE materials SET summary = '海边', keywords_json = '[]'");
    c.setup(*this);
    const Json result = found(c.request);
    EXPECT_EQ(result["mode"], "keyword");
    EXPECT_EQ(result["message"], "当前使用关键词搜索");
    // The query is a single term and also the whole query, so its keyword score is 1/1 + 1 = 2. In
    // semantic mode the same words could add 0.25 at most, so 2.0 confirms that no vector was
    // used.
    EXPECT_EQ(scored(result), (std::vector<std::string>{"m=2.0"}));
  }
  // And the vector that does count.
  skill().exec("DELETE FROM material_embeddings; UPDATE materials SET summary = '海边', keywords_json = '[]'");
  vector("e", "m", {1.0, 0.0, 0.0});
  const Json result = found(asked);
  EXPECT_EQ(result["mode"], "semantic");
  EXPECT_EQ(result["message"], "");
  // 0.75 × 1 for the vector plus 0.25 × min(0.5 × 2, 1) for the words gives exactly 1.
  EXPECT_EQ(scored(result), (std::vector<std::string>{"m=1.0"}));
}

TEST(SearchScore, KeywordAndSemanticFormulas) {
  struct Case {
    const char* name;
    bool semantic;
    std::optional<double> similarity;
    double kw;
    std::string text;
  };
  // 0.75 × 0.8 is 0.6000000000000001 in doubles, so the decimal 0.75625 comes out one unit
  // of the last place above it.
  const std::vector<Case> cases = {
      {"SimilarityAndKeywords", true, 0.8, 1.25, "0.7562500000000001"},
      {"KeywordsOnly", true, std::nullopt, 1.25, "0.15625"},
      {"KeywordPartCapped", true, std::nullopt, 2.0, "0.25"},
      {"JustAboveTheThreshold", true, 0.2501, 0.0, "0.187575"},
      {"KeywordMode", false, std::nullopt, 1.25, "1.25"},
      {"KeywordModeIgnoresSimilarity", false, 0.9, 1.0, "1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In semantic mode the keyword score is halved, capped at 1 and weighted by 0.25: 1.25 gives
    // 0.25 × 0.625 = 0.15625, and 2.0 reaches the cap and gives 0.25. A missing similarity counts
    // as 0. In keyword mode the keyword score is returned as it is.
    const double score = search_score(c.semantic, c.similarity, c.kw);
    EXPECT_EQ(score_text(score), c.text);
    if (c.semantic) {
      // Independently: the same sum, term by term.
      const double expected = 0.75 * c.similarity.value_or(0) + 0.25 * std::min(0.5 * c.kw, 1.0);
      // Compared bit by bit, so rewriting the formula in an equivalent form that rounds
      // differently fails here.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(score), std::bit_cast<std::uint64_t>(expected));
    }
  }
}

TEST_F(SucaiSearchTest, SemanticScoresDropRuleAndBestVectorPerMaterial) {
  material("close", "sunset", 1);
  material("words", "sunset beach", 2);
  material("edge", "mountain", 3);
  material("above", "forest", 4);
  material("several", "river", 5);
  material("nothing", "desert", 6);
  material("negative", "sunset", 7);
  vector("e1", "close", at_similarity(0.8));
  vector("e2", "edge", at_similarity(0.25));
  vector("e3", "above", at_similarity(0.2501));
  // The best of the three vectors is stored second, so keeping the first or the last one would
  // give a wrong score.
  vector("e4", "several", {7.0, 24.0, 0.0});  // 0.28
  vector("e5", "several", {3.0, 4.0, 0.0});   // 0.6
  vector("e6", "several", {5.0, 12.0, 0.0});  // 5/13
  // Opposite to the query. It stays in the result with a negative total, because the drop rule
  // looks at the similarity and the keyword score, not at the sum.
  vector("e7", "negative", {-1.0, 0.0, 0.0});
  // Two terms, sunset and beach. "close" and "negative" contain one of them, which makes kw 0.5,
  // while "words" contains both and the whole query, which makes kw 2.
  const Json result = found(semantic("sunset beach"));
  EXPECT_EQ(result["mode"], "semantic");
  EXPECT_EQ(result["message"], "");
  // close: 0.75 × 0.8 + 0.25 × min(0.5 × 0.5, 1); words: kw 2 and no vector; several: its best
  // vector 0.6 with kw 0; above: 0.2501 kept; edge: exactly 0.25 with kw 0, dropped; nothing:
  // no vector and kw 0, dropped; negative: -1 with kw 0.5.
  EXPECT_EQ(scored(result),
            (std::vector<std::string>{
                "close=" + score_text(0.75 * 0.8 + 0.25 * 0.25), "several=" + score_text(0.75 * 0.6),
                "words=0.25", "above=0.187575", "negative=" + score_text(-0.75 + 0.25 * 0.25)}));
  // Seven materials less the two that were dropped; total counts after the drop rule.
  EXPECT_EQ(result["total"], 5);
}

TEST_F(SucaiSearchTest, SortUsesTotalOrderThenTimeThenIdBytes) {
  // Equal scores: newer first, then ids by bytes ("B" < "a" < "é"); a text time counts as 0.
  material("a", "x", 5);
  // By bytes "B" is 0x42, "a" is 0x61 and "é" starts with 0xC3; an order that ignores case or
  // follows a locale would differ.
  material("B", "x", 5);
  material("\u00e9", "x", 5);
  material("late", "x", 9);
  skill().add_material({.id = "texttime", .library_id = "lib_001", .path = "/t", .summary = "x"});
  // SQLite keeps text that cannot be converted in a numeric column, so a row can really hold such
  // a time.
  skill().exec("UPDATE materials SET updated_at = 'soon' WHERE id = 'texttime'");
  skill().add_material({.id = "realtime", .library_id = "lib_001", .path = "/r", .summary = "x"});
  // A fractional time also counts as 0 for sorting. Read as a number, 50.5 would come first;
  // instead the row shares the last places with "texttime", and the id decides between them.
  skill().exec("UPDATE materials SET updated_at = 50.5 WHERE id = 'realtime'");
  const Json result = found({.query = "x"});
  EXPECT_EQ(ids(result), (std::vector<std::string>{"late", "B", "a", "\u00e9", "realtime", "texttime"}));
  // Sorting treats the odd times as 0, but the records still carry the stored values.
  EXPECT_EQ(result["materials"][5]["updated_at"], "soon");
  EXPECT_EQ(result["materials"][4]["updated_at"], 50.5);
}

// ---- the vector reader ----

TEST(NumberArray, FollowsTheJsonGrammar) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<double>> values;  // none: refused
  };
  // Several refused forms, such as +1, .5, 1., 0x1, inf and NaN, are ones the C library's strtod
  // would accept, so the reader has to check the JSON grammar itself. A number too large for a
  // double is refused instead of becoming infinity.
  const std::vector<Case> cases = {
      {"Plain", "[1,2,3]", std::vector<double>{1, 2, 3}},
      {"JsonWhiteSpace", " [ 1 , 2e0 ] ", std::vector<double>{1, 2}},
      {"AllJsonSpaceKinds", "\t\r\n[\n1\t,\r-2.5E+1 ]\n", std::vector<double>{1, -25}},
      {"Empty", "[]", std::vector<double>{}},
      {"Fractions", "[0.5,-0.125,1e-3,10E2]", std::vector<double>{0.5, -0.125, 0.001, 1000}},
      {"PlusSign", "[+1]", std::nullopt},
      {"LeadingZero", "[01]", std::nullopt},
      {"NegativeLeadingZero", "[-01]", std::nullopt},
      {"BareFraction", "[.5]", std::nullopt},
      {"TrailingDot", "[1.]", std::nullopt},
      {"LoneMinus", "[-]", std::nullopt},
      {"Hexadecimal", "[0x1]", std::nullopt},
      {"Infinity", "[Infinity]", std::nullopt},
      {"LowerInf", "[inf]", std::nullopt},
      {"NaN", "[NaN]", std::nullopt},
      {"EmptyExponent", "[1e]", std::nullopt},
      {"SignOnlyExponent", "[1e+]", std::nullopt},
      {"TextAfterBracket", "[1,2] x", std::nullopt},
      {"SecondArray", "[1][2]", std::nullopt},
      {"TrailingComma", "[1,]", std::nullopt},
      {"LeadingComma", "[,1]", std::nullopt},
      {"MissingComma", "[1 2]", std::nullopt},
      {"Unclosed", "[1,2", std::nullopt},
      {"FormFeedIsNotJsonSpace", "[1\f]", std::nullopt},
      {"NoBreakSpaceIsNotJsonSpace", "[1\u00a0]", std::nullopt},
      {"Nested", "[[1]]", std::nullopt},
      {"String", "[\"1\"]", std::nullopt},
      {"Null", "[null]", std::nullopt},
      {"Object", "{\"a\":1}", std::nullopt},
      {"Number", "1", std::nullopt},
      {"Nothing", "", std::nullopt},
      {"Overflow", "[1e400]", std::nullopt},
      {"NegativeOverflow", "[-1.8e308]", std::nullopt},
      {"LongOverflow", "[12345678901234567890e300]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out;
    // The last argument is the largest count allowed; 16 is more than any case holds, so it plays
    // no part here.
    const bool parsed = parse_number_array(c.text, out, 16);
    EXPECT_EQ(parsed, c.values.has_value());
    if (parsed && c.values) {
      EXPECT_EQ(out, *c.values);
    }
  }
}

TEST(NumberArray, UnderflowGivesZeroOrSubnormalAndCountIsBounded) {
  std::vector<double> out;
  // A number too small for a double is not an error, unlike one too large: it becomes 0 or the
  // nearest subnormal. The last exponent has more digits than a 64-bit integer can hold and must
  // still be read as very small.
  ASSERT_TRUE(parse_number_array("[1e-400,-1e-400,4.9e-324,0.0000000000000000000001e-320,1e-99999999999999999999]",
                                 out, 8));
  ASSERT_EQ(out.size(), 5u);
  // Compared as bits, because == cannot tell 0.0 from -0.0. The next line checks that the minus
  // sign of -1e-400 survives.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(out[0]), 0u);
  EXPECT_TRUE(out[1] == 0 && std::signbit(out[1]));
  EXPECT_EQ(out[2], std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(out[3], 0.0);
  EXPECT_EQ(out[4], 0.0);
  EXPECT_TRUE(parse_number_array("[1.7976931348623157e308]", out, 1));
  // Index 0 now holds the new value, so the reader starts the output vector afresh and does not
  // append to what was there.
  EXPECT_EQ(out[0], std::numeric_limits<double>::max());
  // The bound is inclusive: three numbers fit a limit of 3, and a fourth makes the whole text
  // refused.
  EXPECT_TRUE(parse_number_array("[1,2,3]", out, 3));
  EXPECT_FALSE(parse_number_array("[1,2,3,4]", out, 3));
}

TEST(NumberArray, ReadsBackWhatTheJsonWriterWroteBitForBit) {
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937_64 random(20261216);
  for (int round = 0; round < 200; ++round) {
    std::vector<double> values;
    for (int i = 0; i < 64; ++i) {
      double v = 0;
      do {
        // Uses 64 random bits directly as a double, which reaches all magnitudes, subnormals
        // included. Patterns that stand for infinity or NaN are drawn again, since JSON has no
        // number for them.
        v = std::bit_cast<double>(random());
      } while (!std::isfinite(v));
      values.push_back(v);
    }
    // Random bits would hardly ever hit these two values, so they are added by hand.
    values.push_back(-0.0);
    values.push_back(std::numeric_limits<double>::denorm_min());
    std::vector<double> back;
    const std::string text = to_compact(Json(values));
    ASSERT_TRUE(parse_number_array(text, back, values.size())) << text;
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Bits are compared so that a lost sign on -0.0 or an error in the last place is noticed.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back[i]), std::bit_cast<std::uint64_t>(values[i])) << text;
    }
  }
}

TEST(Cosine, LengthsFiniteValuesAndZeroVectors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> a;
    std::vector<double> b;
    std::optional<double> value;
  };
  // No value comes back when the lengths differ, when there are no numbers, when one is not
  // finite, or when a length is zero. In "Underflowing" the squares are 1e-400, which is 0 in a
  // double, so that vector counts as zero too. "Exact" is 4/5 = 0.8.
  const std::vector<Case> cases = {
      {"Same", {1, 2, 3}, {2, 4, 6}, 1.0},
      {"Opposite", {1, 0, 0}, {-3, 0, 0}, -1.0},
      {"Orthogonal", {1, 0, 0}, {0, 5, 0}, 0.0},
      {"Exact", {1, 0, 0}, {4, 3, 0}, 0.8},
      {"LengthsDiffer", {1, 0, 0}, {1, 0, 0, 0}, std::nullopt},
      {"Empty", {}, {}, std::nullopt},
      {"NaN", {1, nan, 0}, {1, 0, 0}, std::nullopt},
      {"Infinite", {1, 0, 0}, {inf, 0, 0}, std::nullopt},
      {"ZeroVector", {0, 0, 0}, {1, 0, 0}, std::nullopt},
      {"Underflowing", {1e-200, 0, 0}, {1e-200, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact comparison of optionals: an absent value equals only another absent one.
    EXPECT_EQ(cosine(c.a, c.b), c.value);
  }
  // Rounding can push a ratio of equal vectors past 1; the value is clamped.
  const std::vector<double> v = {0.1, 0.2, 0.7, 1e-3};
  const auto same = cosine(v, v);
  ASSERT_TRUE(same);
  // A cosine above 1 would push semantic scores past their range of at most 1.
  EXPECT_LE(*same, 1.0);
}

TEST_F(SucaiSearchTest, RefusedVectorTextsSkipTheirRow) {
  material("good", "海边", 1);
  material("bad", "海边", 2);
  vector("e1", "good", {3.0, 4.0, 0.0});  // 0.6
  // Its cosine would be 0.8 and would put "bad" first, so a refused text that was read after all
  // would change the order.
  vector("e2", "bad", {4.0, 3.0, 0.0});
  for (const std::string text : {"[+1,0,0]", "[01,0,0]", "[.5,0,0]", "[1.,0,0]", "[-,0,0]", "[0x1,0,0]",
                                 "[Infinity,0,0]", "[NaN,0,0]", "[1,0,0] x", "[1e400,0,0]", "[1,0]", "[1,0,0,0]",
                                 "not json", "{\"a\":[1,0,0]}"}) {
    SCOPED_TRACE(text);
    // The dimension column keeps saying 3 while the text changes, so "[1,0]" and "[1,0,0,0]" must
    // be caught by counting the numbers actually read.
    auto update = skill().db().prepare("UPDATE material_embeddings SET embedding_json = ? WHERE id = 'e2'");
    ASSERT_TRUE(update && update->bind_all(text) && update->run());
    const Json result = found(semantic("海边"));
    // One usable vector anywhere is enough for semantic mode, even though the other row is
    // skipped.
    EXPECT_EQ(result["mode"], "semantic");
    // bad keeps only its keyword part.
    EXPECT_EQ(scored(result), (std::vector<std::string>{"good=" + score_text(0.75 * 0.6 + 0.25), "bad=0.25"}));
  }
  auto update = skill().db().prepare("UPDATE material_embeddings SET embedding_json = ? WHERE id = 'e2'");
  // A valid text with extra blanks: 1e-400 reads as 0, which leaves (0, 1, 0). Its cosine with the
  // query is 0, so the vector adds nothing to the keyword part.
  ASSERT_TRUE(update && update->bind_all(" [ 1e-400 , 1 , 0e0 ] ") && update->run());
  EXPECT_EQ(scored(found(semantic("海边"))), (std::vector<std::string>{"good=" + score_text(0.75 * 0.6 + 0.25),
                                                                        "bad=" + score_text(0.25)}));
}

// ---- paging and records ----

TEST_F(SucaiSearchTest, PagingClampsAndHasMore) {
  skill().exec("BEGIN");
  // Falling times put the ids in list order, so the material at offset n is m followed by n in
  // three digits.
  for (int i = 0; i < 130; ++i) material(fmt::format("m{:03}", i), "x", 1000 - i);
  skill().exec("COMMIT");
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::uint64_t limit;
    // The offset and limit after clamping, which the result reports in place of those sent.
    std::uint64_t used_offset;
    std::uint64_t used_limit;
    std::size_t count;
    bool has_more;
    std::string first;
  };
  // The limit is held to 1..120 and the offset to at most 1,000,000. has_more asks whether
  // anything follows the page: 105 + 24 = 129 is below the total of 130, so yes, while 106 + 24 =
  // 130 reaches it, so no.
  const std::vector<Case> cases = {
      {"Default", 0, kDefaultSearchLimit, 0, 24, 24, true, "m000"},
      {"LimitZeroIsOne", 0, 0, 0, 1, 1, true, "m000"},
      {"LimitClamped", 0, 500, 0, 120, 120, true, "m000"},
      {"SecondPage", 120, 120, 120, 120, 10, false, "m120"},
      {"PageEndsAtTotal", 106, 24, 106, 24, 24, false, "m106"},
      {"PageEndsBeforeTotal", 105, 24, 105, 24, 24, true, "m105"},
      {"OffsetClamped", 5'000'000, 24, 1'000'000, 24, 0, false, ""},
      {"OffsetPastTotal", 130, 24, 130, 24, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json result = found({.query = "", .offset = c.offset, .limit = c.limit});
    EXPECT_EQ(result["offset"], c.used_offset);
    EXPECT_EQ(result["limit"], c.used_limit);
    EXPECT_EQ(result["materials"].size(), c.count);
    EXPECT_EQ(result["has_more"], c.has_more);
    EXPECT_EQ(result["total"], 130);
    // An empty page has no first element to look at.
    if (!c.first.empty()) {
      EXPECT_EQ(result["materials"][0]["id"], c.first);
    }
  }
  // Absent arguments through the command: 0 and 24.
  const auto answer = call("search_sucai_materials", Json{{"query", ""}, {"offset", nullptr}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  const Json result = parse_json(answer.json).value();
  EXPECT_EQ(result["limit"], 24);
  EXPECT_EQ(result["offset"], 0);
}

TEST_F(SucaiSearchTest, RecordCarriesTheTypedColumnsSortedKeysAndFullPath) {
  skill().add_collection("col_1", "lib_001", "c");
  // A database written by an outside tool whose table lets the original columns be NULL.
  skill().exec("PRAGMA writable_schema = ON");
  // Edits the stored table definition directly, because SQLite has no ALTER TABLE form in general
  // use that simply drops a NOT NULL.
  skill().exec("UPDATE sqlite_schema SET sql = replace(replace(sql, 'original_path TEXT NOT NULL', 'original_path TEXT'), "
               "'original_file_name TEXT NOT NULL', 'original_file_name TEXT') WHERE name = 'materials'");
  skill().exec("PRAGMA writable_schema = OFF");
  // A connection works from the definitions it loaded earlier, so a new one is opened to make the
  // relaxed columns take effect before rows with NULL are added.
  fixture_.emplace(material_store::sucai_db_path());
  skill().add_material({.id = "full", .library_id = "lib_001", .collection_id = "col_1", .path = "/stored/full.mp4",
                        .relative_path = " clips/full.mp4 ", .file_name = "full.mp4", .original_path = std::nullopt,
                        .original_file_name = std::nullopt, .type = "video", .duration_sec = 2.5, .width = 1920,
                        .height = 1080, .orientation = "landscape", .summary = "海边", .keywords_json = "[ \"海\" ]",
                        .quality_score = 0.75, .updated_at = 7});
  // Its relative path is nothing but blanks, so the record's path falls back to the stored one.
  skill().add_material({.id = "blank", .library_id = "lib_001", .path = "/stored/blank.jpg", .relative_path = " \t",
                        .file_name = "blank.jpg", .original_path = "/orig/b.jpg", .original_file_name = "b.jpg",
                        .type = "image", .summary = "海边", .updated_at = 6});
  skill().exec("UPDATE materials SET duration_sec = 3 WHERE id = 'blank'");  // an INTEGER read as real
  const Json result = found({.query = "海边"});
  ASSERT_EQ(result["materials"].size(), 2u);
  // The path is built from the library's root and the trimmed relative path, and it wins over the
  // stored "/stored/full.mp4". The file does not have to exist.
  const std::string full_path = display_path(library_root_ / "clips/full.mp4");
  // Compares the exact text, so key order and number form count. A NULL original path or name is
  // written as "", while a NULL size, quality score or collection stays null. relative_path keeps
  // its blanks although the path was built without them, and keywords_json is passed on as text.
  EXPECT_EQ(to_compact(result["materials"][0]),
            fmt::format(R"({{"analysis_status":"completed","collection_id":"col_1","collection_name":null,)"
                        R"("duration_sec":2.5,"embedding_status":"pending","file_name":"full.mp4","height":1080,)"
                        R"("id":"full","keywords_json":"[ \"海\" ]","library_id":"lib_001","library_name":"Travel",)"
                        R"("orientation":"landscape","original_file_name":"","original_path":"","path":{},)"
                        R"("quality_score":0.75,"relative_path":" clips/full.mp4 ","score":2.0,"summary":"海边",)"
                        R"("type":"video","updated_at":7,"width":1920}})",
                        to_compact(Json(full_path))));
  EXPECT_EQ(to_compact(result["materials"][1]),
            R"({"analysis_status":"completed","collection_id":null,"collection_name":null,"duration_sec":3.0,)"
            R"("embedding_status":"pending","file_name":"blank.jpg","height":null,"id":"blank","keywords_json":"[]",)"
            R"("library_id":"lib_001","library_name":"Travel","orientation":"","original_file_name":"b.jpg",)"
            R"("original_path":"/orig/b.jpg","path":"/stored/blank.jpg","quality_score":null,"relative_path":" \t",)"
            R"("score":2.0,"summary":"海边","type":"image","updated_at":6,"width":null})");
  // The result object's keys are sorted too, and a score of 1 is written 1.0.
  material("one", "sunset glow");  // both terms, but not the whole query: kw 1
  // The words are in the opposite order to the summary, so both terms match but the whole query
  // does not: 2/2 + 0 = 1.
  const auto answer = call("search_sucai_materials", Json{{"query", "glow sunset"}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  EXPECT_TRUE(answer.json.starts_with(R"({"has_more":false,"limit":24,"materials":[{)")) << answer.json;
  EXPECT_TRUE(answer.json.ends_with(R"(],"message":"当前使用关键词搜索","mode":"keyword","offset":0,"total":1})"));
  EXPECT_NE(answer.json.find(R"("score":1.0)"), std::string::npos);
}

TEST_F(SucaiSearchTest, UnreadableCellsFailTheSearch) {
  material("m", "海边");
  // The cells broken below mostly belong to this material, which does not match 海边. Its columns
  // are read before matching, so one bad cell fails the search even though the row would never be
  // returned.
  material("n", "other");
  vector("e", "m", {1.0, 0.0, 0.0});
  struct Case {
    const char* name;
    std::string sql;
    SucaiSearchRequest request;
    std::string message;
  };
  // SQLite stores a value of another type when it cannot convert it, so each statement really
  // leaves the wrong type in the cell. The message names the type found, the column's position in
  // the query and its name.
  const std::vector<Case> cases = {
      {"TextInWidth", "UPDATE materials SET width = 'wide' WHERE id = 'n'", {.query = "海边"},
       "读取搜索结果失败：Invalid column type Text at index: 8, name: width"},
      {"RealInWidth", "UPDATE materials SET width = 1.5 WHERE id = 'n'", {.query = "海边"},
       "读取搜索结果失败：Invalid column type Real at index: 8, name: width"},
      {"TextInDuration", "UPDATE materials SET duration_sec = 'long' WHERE id = 'n'", {.query = ""},
       "读取搜索结果失败：Invalid column type Text at index: 7, name: duration_sec"},
      {"BlobInFileName", "UPDATE materials SET file_name = x'00' WHERE id = 'n'", {.query = ""},
       "读取搜索结果失败：Invalid column type Blob at index: 5, name: file_name"},
      {"TextInQuality", "UPDATE materials SET quality_score = 'good' WHERE id = 'n'", {.query = ""},
       "读取搜索结果失败：Invalid column type Text at index: 13, name: quality_score"},
      {"BlobInRootPath", "UPDATE libraries SET root_path = x'00'", {.query = ""},
       "读取搜索结果失败：Invalid column type Blob at index: 19, name: root_path"},
      // Also for a row that would be stale, and without any prefix.
      {"BlobVector", "UPDATE material_embeddings SET embedding_json = CAST('[1,0,0]' AS BLOB), source_text = 'old'",
       semantic("海边"), "Invalid column type Blob at index: 1, name: embedding_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    skill().exec(c.sql);
    auto result = search(c.request);
    // Repairs what any case may have broken, so the next one has a single bad cell.
    skill().exec(
        "UPDATE materials SET width = NULL, duration_sec = NULL, file_name = 'n.mp4', quality_score = NULL "
        "WHERE id = 'n'; UPDATE libraries SET root_path = '/lib'; UPDATE material_embeddings SET "
        "embedding_json = '[1.0,0.0,0.0]', source_text = '海边'");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
  }
  // Shows that the failures came from the cells: once repaired, the same search succeeds. n has no
  // vector and no matching word, so it is dropped.
  EXPECT_EQ(scored(found(semantic("海边"))), (std::vector<std::string>{"m=1.0"}));
}

TEST_F(SucaiSearchTest, OutsideTextNeverChangesTheStatements) {
  material("m", "it's \"quoted\"");
  struct Case {
    const char* name;
    SucaiSearchRequest request;
    std::optional<std::vector<std::string>> ids;
  };
  // Text that would change an SQL statement if pasted into it must act as a plain value. The
  // library id therefore matches no library, instead of all of them, and the odd provider matches
  // no vector, which leaves the keyword match in place.
  const std::vector<Case> cases = {
      {"LibraryIdInjection", {.query = "", .library_id = "x' OR '1'='1"}, std::vector<std::string>{}},
      {"MediaTypeInjection", {.query = "", .media_type = "image' --"}, std::nullopt},
      {"QueryFullOfQuotes", {.query = "'; DROP TABLE materials; --\"'"}, std::vector<std::string>{}},
      {"QuotedWordsMatch", {.query = "it's \"quoted\""}, std::vector<std::string>{"m"}},
      {"ProviderInjection",
       {.query = "quoted", .query_embedding = std::vector<double>{1.0}, .embedding_provider = "' OR 1=1 --",
        .embedding_model = "m"},
       std::vector<std::string>{"m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = search(c.request);
    if (c.ids) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(ids(*result), *c.ids);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "素材类型只能选择图片或视频。");
    }
  }
  // The table still exists and still holds its row after the query that contained DROP TABLE.
  EXPECT_EQ(skill().count("SELECT COUNT(*) FROM materials"), 1);
}

// ---- the command: preview access ----

TEST_F(SucaiSearchTest, OnlyExistingRegularFilesReachTheScope) {
  testing::write_file(library_root_ / "here.mp4", "video");
  testing::write_file(root() / "elsewhere" / "target.mp4", "linked");
  fs::create_symlink(root() / "elsewhere" / "target.mp4", library_root_ / "link.mp4");
  fs::create_directories(library_root_ / "folder.mp4");
  fs::create_symlink(root() / "nowhere.mp4", library_root_ / "dangling.mp4");
  // "gone" has no file at all, "folder" is a directory despite its name, and "dangling" points to
  // nothing.
  for (const char* id : {"here", "link", "folder", "gone", "dangling"}) material(id, "海边");
  // A file outside every library is still allowed, as a single file.
  testing::write_file(root() / "loose" / "outside.jpg", "x");
  skill().add_material({.id = "outside", .library_id = "lib_001", .path = (root() / "loose" / "outside.jpg").string(),
                        .summary = "海边"});

  const auto answer = call("search_sucai_materials", Json{{"query", "海边"}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  EXPECT_EQ(parse_json(answer.json).value()["total"], 6);  // the missing ones are still returned
  // Sorted on both sides, because the order in which files are allowed is not part of the check.
  auto files = scope_->files();
  std::sort(files.begin(), files.end());
  // Paths are expected in canonical form, so the link appears as the file it points to. The
  // folder, the missing file and the dangling link are absent.
  std::vector<fs::path> expected = {fs::canonical(library_root_ / "here.mp4"),
                                    fs::canonical(root() / "elsewhere" / "target.mp4"),
                                    fs::canonical(root() / "loose" / "outside.jpg")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  // Files are allowed one by one; allowing a folder would open its other contents as well.
  EXPECT_TRUE(scope_->dirs().empty());

  // If the scope refuses a file, the whole command fails and no results are returned.
  scope_->fail_with("scope is full");
  const auto refused = call("search_sucai_materials", Json{{"query", "海边"}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.message, "允许素材预览失败：scope is full");

  // An exception inside the task answers the command's own text.
  app_.asset_scope = std::make_shared<ThrowingScope>();
  const auto died = call("search_sucai_materials", Json{{"query", "海边"}});
  EXPECT_FALSE(died.resolved);
  EXPECT_TRUE(died.message.starts_with("素材搜索任务中断：")) << died.message;
  EXPECT_NE(died.message.find("scope exploded"), std::string::npos) << died.message;

  // Without a scope (no window) nothing is allowed and the search still answers.
  app_.asset_scope.reset();
  EXPECT_TRUE(call("search_sucai_materials", Json{{"query", "海边"}}).resolved);
}

TEST_F(SucaiSearchTest, TheAssetListenerServesAnAddedFileAndRefusesItsSibling) {
  testing::write_file(library_root_ / "shown.mp4", "shown bytes");
  testing::write_file(library_root_ / "sibling.mp4", "sibling bytes");
  material("shown", "海边");
  material("sibling", "山");
  // Starts with nothing allowed, so whatever the server delivers later was added by the search.
  auto scope = std::make_shared<platform::AssetScope>(std::vector<std::string>{});
  app_.asset_scope = scope;
  // The server and the command share one scope object, which is how a search takes effect on a
  // server that is already running.
  auto server = platform::AssetServer::start(scope);
  ASSERT_TRUE(server) << server.error();
  const auto answer = call("search_sucai_materials", Json{{"query", "海边"}});
  ASSERT_TRUE(answer.resolved) << answer.message;

  auto url_of = [&](const fs::path& file) {
    std::string out = (*server)->base_url();
    // Goes byte by byte as unsigned char, since isalnum needs a non-negative value and UTF-8 bytes
    // can exceed 127. Bytes outside the listed set are written as % and two hex digits, so a space
    // becomes %20.
    for (unsigned char c : file.string()) {
      out += std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' ? std::string(1, static_cast<char>(c))
                                                                             : fmt::format("%{:02X}", c);
    }
    return out;
  };
  auto client = platform::HttpClient::create();
  ASSERT_TRUE(client) << client.error().detail;
  // The canonical path is requested because that is the form the search put into the scope.
  auto shown = client->send(platform::HttpRequest::get(url_of(fs::canonical(library_root_ / "shown.mp4"))));
  ASSERT_TRUE(shown) << shown.error().detail;
  EXPECT_EQ(shown->status, 200);
  EXPECT_EQ(shown->body, "shown bytes");
  auto sibling = client->send(platform::HttpRequest::get(url_of(fs::canonical(library_root_ / "sibling.mp4"))));
  ASSERT_TRUE(sibling) << sibling.error().detail;
  // The sibling exists in the same folder but did not match the query, so it was not added. 403 is
  // a refusal, not a missing file.
  EXPECT_EQ(sibling->status, 403);
}

// ---- reveal ----

TEST_F(SucaiSearchTest, RevealHandsTheCanonicalFileToTheFileBrowser) {
  testing::write_file(root() / "real" / "clip.mp4", "v");
  fs::create_directories(library_root_ / "sub");
  fs::create_symlink(root() / "real" / "clip.mp4", library_root_ / "sub" / "clip.mp4");
  // Passes through ".." and a symbolic link, so the path has to be resolved fully to reach the
  // real file. The stored path is not used while there is a relative one.
  skill().add_material({.id = "linked", .library_id = "lib_001", .path = "/ignored", .relative_path = "sub/../sub/clip.mp4"});
  skill().add_material({.id = "moved", .library_id = "lib_001", .path = "/ignored", .relative_path = "moved.mp4"});
  skill().add_material({.id = "folder", .library_id = "lib_001", .path = "/ignored", .relative_path = "sub"});
  // With a blank relative path the stored path is used instead.
  skill().add_material({.id = "stored", .library_id = "lib_001", .path = (root() / "real" / "clip.mp4").string(),
                        .relative_path = "  "});

  auto answer = call("reveal_sucai_material", Json{{"materialId", "linked"}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  // The command has no result of its own, and the bridge writes that as null.
  EXPECT_EQ(answer.json, "null");
  ASSERT_EQ(reveal_->shown.size(), 1u);
  EXPECT_EQ(reveal_->shown[0], fs::canonical(root() / "real" / "clip.mp4"));
  EXPECT_TRUE(call("reveal_sucai_material", Json{{"materialId", "stored"}}).resolved);
  EXPECT_EQ(reveal_->shown.size(), 2u);

  struct Case {
    const char* name;
    std::string id;
    std::string message;
  };
  // A folder exists on disk but is not a regular file, so it gets the same text as a file that has
  // moved. The id with quotes is compared as a plain value and finds nothing.
  const std::vector<Case> cases = {
      {"UnknownId", "nobody", "素材不存在，请刷新素材库。"},
      {"QuoteInId", "x' OR '1'='1", "素材不存在，请刷新素材库。"},
      {"Moved", "moved", "素材文件不存在或已移动。"},
      {"Folder", "folder", "素材文件不存在或已移动。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = call("reveal_sucai_material", Json{{"materialId", c.id}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.message, c.message);
  }
  // Makes the file browser itself fail; its text must reach the caller behind the command's
  // prefix.
  reveal_->failure = "no file browser and no folder opener";
  answer = call("reveal_sucai_material", Json{{"materialId", "linked"}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "定位素材文件失败：no file browser and no folder opener");
  // Still two, because a refused reveal is not recorded.
  EXPECT_EQ(reveal_->shown.size(), 2u);

  // The file browser is still set to fail, yet the answer is about the column: the location is
  // read before anything is revealed.
  skill().exec("UPDATE materials SET relative_path = CAST('sub' AS BLOB) WHERE id = 'linked'");
  answer = call("reveal_sucai_material", Json{{"materialId", "linked"}});
  EXPECT_EQ(answer.message, "读取素材位置失败：Invalid column type Blob at index: 1, name: relative_path");
}

// ---- the bridge and the tool ----

TEST_F(SucaiSearchTest, CommandsAnswerThroughTheDispatcherAndTheTool) {
  material("m", "Sunset");
  auto missing = call("search_sucai_materials", Json::object());
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.message.find("query"), std::string::npos) << missing.message;
  // The limit is unsigned, so -1 is rejected as a wrong argument and is not raised to 1 the way 0
  // is.
  auto mistyped = call("search_sucai_materials", Json{{"query", "x"}, {"limit", -1}});
  EXPECT_FALSE(mistyped.resolved);
  EXPECT_NE(mistyped.message.find("limit"), std::string::npos) << mistyped.message;
  // The argument is sent in camel case, and the message uses that name, not the field's name in
  // the C++ request.
  auto vector_typed = call("search_sucai_materials", Json{{"query", "x"}, {"queryEmbedding", Json::array({"a"})}});
  EXPECT_FALSE(vector_typed.resolved);
  EXPECT_NE(vector_typed.message.find("queryEmbedding"), std::string::npos) << vector_typed.message;

  // Runs as a separate process. It finds the material, so it works on the same temporary database
  // as the fixture.
  const auto run = testing::run_tool(KANVO_INVOKE_PATH, {"search_sucai_materials", R"({"query":"sunset","limit":1})"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Json result = parse_json(run.output).value();
  EXPECT_EQ(ids(result), (std::vector<std::string>{"m"}));
  EXPECT_EQ(result["limit"], 1);
  const auto refused = testing::run_tool(KANVO_INVOKE_PATH, {"search_sucai_materials", R"({"query":"x","mediaType":"IMAGE"})"});
  // A refusal becomes exit code 1, and the output is the bare message with a newline and no JSON.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.output, "素材类型只能选择图片或视频。\n");
}

}  // namespace
}  // namespace kanvo::material_search
