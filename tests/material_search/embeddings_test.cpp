/*
 * Exercises the round trip that keeps material vectors up to date. Listing returns analysed
 * materials that lack a current vector, with their text and its hash; the caller computes vectors
 * and hands them back with that hash; saving stores a vector only while the hash still matches the
 * text. The tests run against a real SQLite database that the fixture fills directly, and read
 * rows back with SQL. The last two go through the command dispatcher and the command-line tool.
 * Several depend on updated_at, because listing goes newest first and saving renews it.
 */
#include "material_search/embeddings.h"

#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/paths.h"
#include "bridge/bridge.h"
#include "material_search/commands.h"
#include "material_store/sucai_db.h"
#include "support/run_tool.h"
#include "support/sucai_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FixtureMaterial;
using testing::FixtureVector;
using testing::SucaiFixture;

std::string text_hash(std::string_view text) { return sha256_hex(text); }

// Shared set-up: a temporary application directory, a dispatcher with the search commands, and a
// database that is opened only when a test first asks for it.
class EmbeddingsTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    register_material_search_commands(registry_);
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{});
  }
  void TearDown() override {
    // The test clock is set outside the fixture object, so a fixed time left in place could carry
    // over into tests that follow in the same process.
    set_clock_for_testing(nullptr);
    TempAppDirTest::TearDown();
  }

  // Opens the database through the application's own code first, then attaches the fixture to the
  // same path and adds the two libraries. Doing this on first use and not in SetUp lets a test
  // check that the database file does not exist yet.
  SucaiFixture& db() {
    if (!fixture_) {
      EXPECT_TRUE(material_store::open_sucai_db().has_value());
      fixture_.emplace(material_store::sucai_db_path());
      fixture_->library("lib_001").library("lib_002");
    }
    return *fixture_;
  }

  static std::vector<std::string> ids_of(const Json& listed) {
    std::vector<std::string> out;
    for (const auto& item : listed["items"]) out.push_back(item["id"].get<std::string>());
    return out;
  }

  Json list(std::optional<std::string> library = std::nullopt, std::optional<std::string> collection = std::nullopt,
            std::optional<std::int64_t> limit = std::nullopt) {
    auto listed = list_sucai_embedding_items(library, collection, limit);
    // gtest evaluates the streamed message only when the check fails, so error() is not read on a
    // success.
    EXPECT_TRUE(listed.has_value()) << listed.error();
    return listed.value_or(Json());
  }

  // Saves a vector for every listed item, each computed for the listed text.
  std::int64_t save_listed(const Json& listed, std::vector<double> values = {0.1, 0.2, 0.3}) {
    std::vector<SucaiEmbeddingSaveItem> items;
    // The hash is passed on as listed and not recomputed, which is what lets a save notice text
    // edited since the listing.
    for (const auto& item : listed["items"]) items.push_back({item["id"], item["source_hash"], values});
    auto saved = save_sucai_embeddings("stub", "stub-1", items);
    EXPECT_TRUE(saved.has_value()) << saved.error();
    // A failed save gives -1, which cannot be mistaken for a count of saved items.
    return saved ? (*saved)["saved"].get<std::int64_t>() : -1;
  }

  // Reads the first column of the first row as text. No row and a NULL give different markers, so
  // a failed comparison tells them apart.
  std::string text(std::string_view sql) {
    auto select = db().skill().db().prepare(sql);
    EXPECT_TRUE(select.has_value()) << sql;
    if (!select->step().value_or(false)) return "<no row>";
    return select->column_is_null(0) ? "<null>" : select->column_text(0);
  }

  std::optional<SucaiFixture> fixture_;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  // Declared after the registry and runtime it is built from, so it is destroyed before them.
  std::optional<bridge::Dispatcher> dispatcher_;
};

// The summary is trimmed, blank keywords are dropped and the kept ones are joined with their own
// padding intact, so " 海浪 " stays padded. Keywords count only as an array made up of strings:
// ["a", 2] loses "a" as well and leaves just the summary, as do invalid JSON and a list of blanks.
// A change to this text changes its hash, which makes stored vectors stale.
TEST_F(EmbeddingsTest, VectorTextJoinsTheSummaryWithItsKeptKeywords) {
  struct Case {
    const char* name;
    std::string summary;
    std::string keywords;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Joined", "  海边日落  ", R"(["海浪", "  ", "日落"])", "海边日落。关键词：海浪、日落"},
      {"PaddedKeywordKept", "s", R"([" 海浪 "])", "s。关键词： 海浪 "},
      {"EmptyText", " s ", "", "s"},
      {"NotJson", "s", "not json", "s"},
      {"NotAnArray", "s", "{}", "s"},
      {"Number", "s", "[1]", "s"},
      {"MixedTypes", "s", R"(["a", 2])", "s"},
      {"OnlyBlanks", "s", R"(["", " "])", "s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(material_embedding_source_text(c.summary, c.keywords), c.expected) << c.name;
  }
}

// An absent limit means 100, and given limits are held within 1 to 500, so 0 and -5 still return
// one item. The 600 rows exceed the upper bound, so that 1000 is seen to be cut to 500 and not to
// run out of materials.
TEST_F(EmbeddingsTest, LimitIsDefaultedAndClamped) {
  // One transaction for the whole loop, since SQLite would otherwise commit each insert on its
  // own, which is slow.
  db().skill().exec("BEGIN");
  for (int i = 0; i < 600; ++i) {
    db().material({.id = fmt::format("m{:03}", i), .summary = "s", .updated_at = i});
  }
  db().skill().exec("COMMIT");
  struct Case {
    const char* name;
    std::optional<std::int64_t> limit;
    std::size_t count;
  };
  for (const Case& c : std::vector<Case>{{"Absent", std::nullopt, 100}, {"Zero", 0, 1}, {"Negative", -5, 1},
                                         {"Large", 1000, 500}, {"Seven", 7, 7}}) {
    EXPECT_EQ(list(std::nullopt, std::nullopt, c.limit)["items"].size(), c.count) << c.name;
  }
  EXPECT_EQ(ids_of(list(std::nullopt, std::nullopt, 2)), (std::vector<std::string>{"m599", "m598"}));
}

// An empty filter means no filter, but a filter is not trimmed: " lib_001 " and "   " are compared
// as they stand and match nothing.
TEST_F(EmbeddingsTest, FiltersCompareTheirTextsUnchanged) {
  db().collection("c1", "lib_001");
  // The blank and unanalysed rows carry the newest time, so they would head the lists if they were
  // not left out.
  db().material({.id = "a", .summary = "s", .updated_at = 3})
      .material({.id = "b", .collection_id = "c1", .summary = "s", .updated_at = 2})
      .material({.id = "c", .library_id = "lib_002", .summary = "s", .updated_at = 1})
      .material({.id = "blank", .summary = "   ", .updated_at = 9})
      .material({.id = "unanalysed", .summary = "s", .analysis_status = "pending", .updated_at = 9});
  EXPECT_EQ(ids_of(list()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids_of(list("", "")), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids_of(list("lib_001")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids_of(list(" lib_001 ")), std::vector<std::string>{});
  EXPECT_EQ(ids_of(list("   ")), std::vector<std::string>{});
  EXPECT_EQ(ids_of(list(std::nullopt, "c1")), std::vector<std::string>{"b"});
}

// Each id names its case. A status other than completed lists a material even when its vector is
// current; a completed one is judged by its newest whole-material vector, whose source hash must
// match the present text. Provider, model and dimension play no part, so other_provider stays off
// the list. For older_current the vector updated at 2 is stale and outweighs the matching one
// updated at 1.
TEST_F(EmbeddingsTest, ListKeepsMaterialsWithoutACurrentLatestVector) {
  const std::string current = material_embedding_source_text("now", "[]");
  db().material({.id = "none", .summary = "now", .embedding_status = "completed", .updated_at = 6})
      .material({.id = "pending", .summary = "now", .embedding_status = "pending", .updated_at = 5})
      .material({.id = "stale", .summary = "now", .embedding_status = "completed", .updated_at = 4})
      .material({.id = "other_provider", .summary = "now", .embedding_status = "completed", .updated_at = 3})
      .material({.id = "older_current", .summary = "now", .embedding_status = "completed", .updated_at = 2});
  db().vector({.id = "emb_0001", .material_id = "pending", .values = {1, 2, 3}, .source_hash = text_hash(current)})
      .vector({.id = "emb_0002", .material_id = "stale", .values = {1, 2, 3}, .source_hash = text_hash("before")})
      .vector({.id = "emb_0003", .material_id = "other_provider", .values = {1, 2, 3, 4},
               .source_hash = text_hash(current), .provider = "other", .model = "x"})
      // The latest vector decides: an older current one does not count.
      .vector({.id = "emb_0004", .material_id = "older_current", .values = {1, 2, 3},
               .source_hash = text_hash(current), .updated_at = 1})
      .vector({.id = "emb_0005", .material_id = "older_current", .values = {1, 2, 3},
               .source_hash = text_hash("before"), .updated_at = 2})
      // A segment vector is no whole-material vector.
      .vector({.id = "emb_0006", .material_id = "none", .values = {1, 2, 3}, .source_hash = text_hash(current),
               .segment_id = std::nullopt, .updated_at = 0});
  db().skill().add_segment("seg", "none", 0, 1);
  // Until this update emb_0006 has no segment_id and would count as a current whole-material
  // vector, which would take "none" off the list.
  db().skill().exec("UPDATE material_embeddings SET segment_id = 'seg' WHERE id = 'emb_0006'");

  const Json listed = list();
  EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"none", "pending", "stale", "older_current"}));
  EXPECT_EQ(listed["items"][0], (Json{{"id", "none"}, {"source_hash", text_hash(current)}, {"text", current}}));
}

// The 400 newest materials already have current vectors, so a listing that looked only at the
// newest rows would return nothing and hide the five old ones behind them.
TEST_F(EmbeddingsTest, ListGoesOnPastTheFirstWindowUntilEveryMaterialHasAVector) {
  db().skill().exec("BEGIN");
  for (int i = 0; i < 400; ++i) {
    const std::string id = fmt::format("recent{:03}", i);
    db().material({.id = id, .summary = id, .embedding_status = "completed", .updated_at = 1000 + i});
    db().vector({.id = fmt::format("emb_{:04}", i + 1), .material_id = id, .values = {1, 2, 3},
                 .source_hash = text_hash(id)});
  }
  for (int i = 0; i < 5; ++i) db().material({.id = fmt::format("old{}", i), .summary = "old", .updated_at = i});
  db().skill().exec("COMMIT");
  EXPECT_EQ(ids_of(list(std::nullopt, std::nullopt, 100)),
            (std::vector<std::string>{"old4", "old3", "old2", "old1", "old0"}));

  db().skill().exec("BEGIN");
  for (int i = 0; i < 1000; ++i) {
    // The times run from 500 to 506, so many rows share one, and they fall between the old
    // materials and the recent ones.
    db().material({.id = fmt::format("new{:04}", i), .summary = fmt::format("新素材 {}", i), .updated_at = 500 + i % 7});
  }
  db().skill().exec("COMMIT");
  // There are 1005 materials to do, the 1000 new and the 5 old, so 11 rounds of up to 100 finish
  // them and the 12th finds an empty list. The bound of 20 ends the loop even if listing never
  // runs dry. Each save also renews updated_at, so the order shifts between rounds.
  for (int round = 0; round < 20; ++round) {
    const Json listed = list(std::nullopt, std::nullopt, 100);
    if (listed["items"].empty()) break;
    save_listed(listed);
  }
  EXPECT_EQ(db().skill().count("SELECT COUNT(*) FROM materials WHERE embedding_status != 'completed'"), 0);
  // 400 recent, 5 old and 1000 new materials, each with at least one vector.
  EXPECT_EQ(db().skill().count("SELECT COUNT(DISTINCT material_id) FROM material_embeddings"), 1405);
}

// Provider and model are trimmed before they are stored. An unknown material, an empty vector and
// a blank id are skipped without failing the save, so one of four items counts. The clock's 100
// seconds are stored as 100000000, in microseconds.
TEST_F(EmbeddingsTest, SaveSkipsUnusableItemsAndKeepsCreatedAtOnAResave) {
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(100)); });
  db().material({.id = "m1", .summary = "海边", .keywords_json = R"(["日落"])"});
  const std::string hash = text_hash("海边。关键词：日落");
  auto first = save_sucai_embeddings(" stub ", " v1 ",
                                     {{"m1", hash, {0.5, 0.25, 0.125}},
                                      {"ghost", hash, {1.0}},
                                      {"m1", hash, {}},
                                      {"  ", hash, {1.0}}});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, (Json{{"db_path", display_path(material_store::sucai_db_path())}, {"saved", 1}}));
  // ifnull is needed because joining a NULL with || makes the whole result NULL in SQL.
  EXPECT_EQ(text("SELECT id || '|' || provider || '|' || model || '|' || source_text || '|' || embedding_json || '|' "
                 "|| dimension || '|' || created_at || '|' || updated_at || '|' || ifnull(segment_id, 'null') "
                 "FROM material_embeddings"),
            "emb_0001|stub|v1|海边。关键词：日落|[0.5,0.25,0.125]|3|100000000|100000000|null");
  EXPECT_EQ(text("SELECT embedding_status || '|' || updated_at FROM materials WHERE id = 'm1'"), "completed|100000000");

  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(200)); });
  // The material and text hash are the same as before, so the row is updated in place: id and
  // created_at stay, while provider, model, values, dimension and updated_at are replaced.
  ASSERT_TRUE(save_sucai_embeddings("other", "v2", {{"m1", hash, {9.0, 8.0}}}).has_value());
  EXPECT_EQ(db().skill().count("SELECT COUNT(*) FROM material_embeddings"), 1);
  EXPECT_EQ(text("SELECT id || '|' || provider || '|' || model || '|' || embedding_json || '|' || dimension || '|' "
                 "|| created_at || '|' || updated_at FROM material_embeddings"),
            "emb_0001|other|v2|[9.0,8.0]|2|100000000|200000000");
}

// A new id is one above the highest number in use, including ids given out earlier in the same
// save.
TEST_F(EmbeddingsTest, NewIdsCountOnWithinOneSave) {
  db().material({.id = "a", .summary = "a"}).material({.id = "b", .summary = "b"}).material({.id = "c", .summary = "c"});
  ASSERT_TRUE(save_sucai_embeddings("p", "m", {{"a", text_hash("a"), {1}}, {"b", text_hash("b"), {1}}}).has_value());
  EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM material_embeddings ORDER BY id)"),
            "emb_0001,emb_0002");
  db().skill().exec("UPDATE material_embeddings SET id = 'emb_9999' WHERE id = 'emb_0002'");
  // With its text changed, material a gets a second row beside emb_0001 instead of an update.
  // Items are numbered in the order given, so c takes emb_10000 and a takes emb_10001. The ids
  // outgrow four digits, and as text emb_9999 sorts after both, so text order cannot be used to
  // find the highest.
  db().skill().exec("UPDATE materials SET summary = 'a2' WHERE id = 'a'");
  ASSERT_TRUE(save_sucai_embeddings("p", "m", {{"c", text_hash("c"), {1}}, {"a", text_hash("a2"), {1}}}).has_value());
  EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM material_embeddings ORDER BY id)"),
            "emb_0001,emb_10000,emb_10001,emb_9999");
}

// This test must not call db() before the file checks, because that would create the database.
// Blank names are refused before anything is opened, while an empty list with valid names still
// opens it and reports 0.
TEST_F(EmbeddingsTest, SaveRefusesBlankNamesBeforeOpeningAndCommitsAnEmptyList) {
  for (const auto& [provider, model] : std::vector<std::pair<std::string, std::string>>{{" ", "m"}, {"p", "\t"}}) {
    auto refused = save_sucai_embeddings(provider, model, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "向量 provider 和 model 不能为空。");
  }
  EXPECT_FALSE(fs::exists(material_store::sucai_db_path()));
  auto empty = save_sucai_embeddings("p", "m", {});
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ((*empty)["saved"], 0);
  EXPECT_TRUE(fs::exists(material_store::sucai_db_path()));
}

// The vector for m1 was computed from "before", so the save drops it when the hash no longer
// matches, leaving m1 pending and listed with its new text. The other item is still stored.
TEST_F(EmbeddingsTest, TextEditedAfterTheListIsNotGivenTheOldVector) {
  db().material({.id = "m1", .summary = "before"}).material({.id = "m2", .summary = "kept"});
  const Json listed = list();
  db().skill().exec("UPDATE materials SET summary = 'after' WHERE id = 'm1'");
  EXPECT_EQ(save_listed(listed), 1);
  EXPECT_EQ(text("SELECT material_id FROM material_embeddings"), "m2");
  EXPECT_EQ(text("SELECT embedding_status FROM materials WHERE id = 'm1'"), "pending");
  EXPECT_EQ(ids_of(list()), std::vector<std::string>{"m1"});
  EXPECT_EQ(list()["items"][0]["text"], "after");
}

// The trigger lets a and b through and fails on c, so this shows that a failed save takes back
// both the vectors and the status changes of the items before it.
TEST_F(EmbeddingsTest, FailureInsideTheLoopStoresNothing) {
  db().material({.id = "a", .summary = "a"}).material({.id = "b", .summary = "b"}).material({.id = "c", .summary = "c"});
  db().skill().exec(
      "CREATE TRIGGER refuse_third BEFORE INSERT ON material_embeddings WHEN NEW.material_id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused by fixture'); END");
  auto saved = save_sucai_embeddings(
      "p", "m", {{"a", text_hash("a"), {1}}, {"b", text_hash("b"), {1}}, {"c", text_hash("c"), {1}}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "写入素材向量失败：refused by fixture");
  EXPECT_EQ(db().skill().count("SELECT COUNT(*) FROM material_embeddings"), 0);
  EXPECT_EQ(db().skill().count("SELECT COUNT(*) FROM materials WHERE embedding_status = 'completed'"), 0);
}

TEST_F(EmbeddingsTest, StoredVectorsReadBackAsTheSameDoubles) {
  db().material({.id = "m", .summary = "m"});
  // Awkward values for a text round trip: negative zero, the smallest positive double, and 1.5e16,
  // which lies beyond the range where doubles hold every integer.
  std::vector<double> values = {-0.0, 1e-7, 5e-324, 1.5e16, 0.1, -123.456};
  // A fixed seed keeps the values the same from run to run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> any(-1e3, 1e3);
  for (int i = 0; i < 64; ++i) values.push_back(any(random));
  ASSERT_TRUE(save_sucai_embeddings("p", "m", {{"m", text_hash("m"), values}}).has_value());
  const Json stored = parse_json(text("SELECT embedding_json FROM material_embeddings")).value();
  ASSERT_EQ(stored.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double back = stored[i].get<double>();
    EXPECT_EQ(back, values[i]) << i;
    // Compared separately because -0.0 equals 0.0, so the check above would miss a lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(values[i])) << i;
  }
}

TEST_F(EmbeddingsTest, SaveWaitsForAnotherWriter) {
  db().material({.id = "m", .summary = "m"});
  auto holder = sqlite::Database::open(material_store::sucai_db_path());
  ASSERT_TRUE(holder.has_value());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so the save below has to wait until the
  // other thread commits.
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").has_value());
  ASSERT_TRUE(holder->exec("UPDATE libraries SET name = 'held'").has_value());
  std::thread release([&holder] {
    std::this_thread::sleep_for(400ms);
    (void)holder->exec("COMMIT");
  });
  const auto started = std::chrono::steady_clock::now();
  auto saved = save_sucai_embeddings("p", "m", {{"m", text_hash("m"), {1, 2, 3}}});
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the program.
  release.join();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["saved"], 1);
  // The bound is below the 400 ms sleep because the thread may have begun sleeping before started
  // was read.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

// A null libraryId acts as no filter, and with a limit of 1 only the newer material is returned.
// The answers are compared as exact text, so the order of keys counts too.
TEST_F(EmbeddingsTest, CommandsAnswerWithAscendingKeysAndSavedMaterialsComeFirst) {
  db().material({.id = "old", .summary = "old", .updated_at = 1})
      .material({.id = "new", .summary = "new", .keywords_json = R"(["k"])", .updated_at = 2});
  auto answer = dispatcher_->call("list_sucai_embedding_items", Json{{"libraryId", nullptr}, {"limit", 1}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  const std::string hash = text_hash("new。关键词：k");
  EXPECT_EQ(answer.json,
            fmt::format(R"({{"items":[{{"id":"new","source_hash":"{}","text":"new。关键词：k"}}]}})", hash));

  // A whole number among the values and an unknown field such as extra are accepted.
  answer = dispatcher_->call("save_sucai_embeddings",
                             Json{{"provider", "p"},
                                  {"model", "m"},
                                  {"items", Json::array({Json{{"id", "old"}, {"source_hash", text_hash("old")},
                                                              {"embedding", {0.5, 1}}, {"extra", true}}})}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  // The path goes through the JSON printer so that it is quoted and escaped as in the answer.
  EXPECT_EQ(answer.json, fmt::format(R"({{"db_path":{},"saved":1}})",
                                     to_compact(Json(display_path(material_store::sucai_db_path())))));
  db().skill().exec("UPDATE materials SET summary = 'old2' WHERE id = 'old'");
  // The edit makes "old" due again without touching updated_at; it now comes before "new" because
  // the save above renewed its time.
  EXPECT_EQ(ids_of(list()), (std::vector<std::string>{"old", "new"}));

  // An item without source_hash and embedding fails the whole call, unlike the unusable but
  // complete items that a save skips.
  answer = dispatcher_->call("save_sucai_embeddings", Json{{"provider", "p"}, {"model", "m"},
                                                           {"items", Json::array({Json{{"id", "x"}}})}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_NE(answer.message.find("items"), std::string::npos) << answer.message;
}

// Runs the built tool and not this test's registry_, so the command must also be registered there
// and the tool must find the same database.
TEST_F(EmbeddingsTest, ToolListsThroughTheApplicationsTable) {
  db().material({.id = "m", .summary = "海"});
  const auto run = testing::run_tool(KANVO_INVOKE_PATH, {"list_sucai_embedding_items", R"({"limit":5})"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string& output = run.output;
  EXPECT_EQ(parse_json(output).value(),
            (Json{{"items", Json::array({Json{{"id", "m"}, {"source_hash", text_hash("海")}, {"text", "海"}}})}}));
}

}  // namespace
}  // namespace kanvo::material_search
