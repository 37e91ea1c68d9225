/*
 * Compares the text of material search answers across the ways a search can run: cache off, cache
 * being filled, cache warm, one worker or several, one database reader or several. The fixture
 * builds a database in a temporary folder, and the cache, worker count and byte limit are
 * process-wide settings that it resets around each test. Tests take a cold answer as the
 * reference, then compare strings and watch the fill and split counters to prove which way was
 * really taken. Further tests change the database from another process between searches. The last
 * two tests need no database and hold a fast text-lowering routine and a laned cosine to their
 * plain counterparts.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "material_search/search_cache.h"
#include "material_search/search_pool.h"
#include "material_search/search_snapshot.h"
#include "material_search/sucai_search.h"
#include "material_search/vector_scoring.h"
#include "material_store/sucai_db.h"
#include "search_fixture.h"
#include "support/run_tool.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_search {
namespace {

namespace fs = std::filesystem;
using testing_support::describe_request;

// Fixture for the tests that search a real database file. The search settings it touches outlive a
// test, so SetUp and TearDown both put them back; a test may change workers, limit or cache switch
// without cleaning up after itself.
class SearchRoadsTest : public testing::TempAppDirTest {
 public:
  // The base class must prepare the temporary folder first, because the database path lies in it.
  // Opening the database comes before skill_ is built on that path. Dropping the cache makes the
  // first search of a test a fill, which the tests that count fills depend on.
  void SetUp() override {
    TempAppDirTest::SetUp();
    ASSERT_TRUE(material_store::open_sucai_db().has_value());
    skill_.emplace(material_store::sucai_db_path());
    drop_search_cache();
    set_search_cache_enabled(true);
    set_search_workers(0);
  }
  // The byte limit is restored here because one test lowers it to a single byte, which would leave
  // later tests running with no cache at all. Connections are let go before the base class takes
  // over the folder.
  void TearDown() override {
    set_search_workers(0);
    set_search_cache_max_bytes(kSearchCacheMaxBytes);
    set_search_cache_enabled(true);
    drop_search_cache();  // closes the cache's connection before the folder goes
    skill_.reset();
    TempAppDirTest::TearDown();
  }

  // Dereferences without a check, so it must not be called once a test has reset skill_.
  testing::SucaiSkillStandIn& skill() { return *skill_; }

  // The command's answer as its JSON text, or the error's text.
  static std::string answer(const SucaiSearchRequest& request) {
    // Success and failure both become one string, so two roads can be compared even when a request
    // fails. The "error: " prefix is also what tests look for to tell the two apart.
    auto result = search_sucai_materials(AppHandle{}, request);
    return result ? to_compact(*result) : "error: " + result.error();
  }

  // The reference answer, computed with the cache switched off. It leaves the cache switched on
  // whatever the setting was before, so a caller that had turned it off must turn it off again.
  static std::string cold_answer(const SucaiSearchRequest& request) {
    set_search_cache_enabled(false);
    std::string text = answer(request);
    set_search_cache_enabled(true);
    return text;
  }

  // A commit from another process, with no busy timeout.
  static void outside_write(const fs::path& db, const std::string& sql) {
    // timeout=0 makes a locked database fail at once instead of waiting, and isolation_level=None
    // keeps Python from opening transactions of its own. executescript accepts several statements
    // in one string. The path and the SQL travel as arguments, so quotes inside them need no
    // escaping in the Python source.
    const auto run = testing::run_tool(
        "/usr/bin/python3", {"-c",
                             "import sqlite3, sys\n"
                             "c = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)\n"
                             "c.executescript(sys.argv[2])\n"
                             "c.close()\n",
                             db.string(), sql});
    // An uncaught sqlite3 exception ends Python with a nonzero code. The assertion returns from
    // this helper alone: the test is marked failed but carries on with the database unchanged.
    ASSERT_EQ(run.exit_code, 0) << run.output;
  }

  // Optional because it can be built only after the database exists, and because its connection
  // must be closable before the folder is removed or before outside writers take over.
  std::optional<testing::SucaiSkillStandIn> skill_;
};

// Provider and model match the key in GeneratedQuery below, so the request addresses the stub
// vectors of the generated database.
SucaiSearchRequest semantic_request(std::string query, std::vector<double> vector) {
  return {.query = std::move(query), .query_embedding = std::move(vector), .embedding_provider = "stub",
          .embedding_model = "stub-1"};
}

// ---- the roads agree ----

TEST_F(SearchRoadsTest, EveryRoadGivesTheSameBytes) {
  // For each request, one worker with the cache off gives the reference text. Eight workers, a
  // filling search and a warm search must then repeat it exactly, error texts included.
  testing_support::generate_search_db(skill(), root(), 3000);
  int semantic = 0;
  int failed = 0;
  for (const auto& request : testing_support::generated_search_requests()) {
    SCOPED_TRACE(describe_request(request));
    set_search_cache_enabled(false);
    set_search_workers(1);
    const std::string one_worker = answer(request);
    set_search_workers(8);
    const std::string eight_workers = answer(request);
    set_search_workers(0);
    set_search_cache_enabled(true);
    // Without this drop, the rows kept for the previous request could serve this one and the count
    // of fills below would not rise.
    drop_search_cache();
    const auto fills = search_cache_fills();
    const std::string cold_fill = answer(request);
    EXPECT_EQ(search_cache_fills(), fills + 1);
    const std::string warm = answer(request);
    // The counter staying put is the proof that the second search was served from the cache; equal
    // text alone would not show it.
    EXPECT_EQ(search_cache_fills(), fills + 1);
    EXPECT_EQ(eight_workers, one_worker);
    EXPECT_EQ(cold_fill, one_worker);
    EXPECT_EQ(warm, one_worker);
    // Matches the compact JSON spelling, so a space after the colon would make the count stay at
    // zero and fail the check after the loop.
    semantic += one_worker.find(R"("mode":"semantic")") != std::string::npos ? 1 : 0;
    failed += one_worker.starts_with("error: ") ? 1 : 0;
  }
  // The table reaches both modes and both kinds of unreadable rows.
  EXPECT_GT(semantic, 0);
  // Guards against a table of requests that stopped reaching the error cases: the comparisons
  // above would still pass, but would prove less.
  EXPECT_GT(failed, 0);
}

TEST_F(SearchRoadsTest, OneFillServesFiltersAndKeysUntilTheFileChanges) {
  testing_support::generate_search_db(skill(), root(), 400);
  const auto requests = testing_support::generated_search_requests();
  std::vector<std::string> cold;
  for (const auto& request : requests) cold.push_back(cold_answer(request));
  // Read after the cold answers, so the difference at the end counts the warm searches alone.
  const auto fills = search_cache_fills();
  // Warm answers in a mixed order after one fill per key.
  for (std::size_t i = requests.size(); i-- > 0;) {
    // The index is compared before it is decremented, so three requests are visited as 2, 1, 0 and
    // the unsigned counter never wraps inside the body. Each request runs in the reverse of the
    // order in which its cold answer was taken.
    SCOPED_TRACE(describe_request(requests[i]));
    EXPECT_EQ(answer(requests[i]), cold[i]);
  }
  EXPECT_EQ(search_cache_fills(), fills + 1);  // the first (semantic) search read both statements
}

TEST_F(SearchRoadsTest, IdsThatReadAsOneTextKeepTheirOwnSimilarities) {
  // Two ids that are not UTF-8 and read as the same text: similarities stay keyed by the
  // stored bytes, as on the cold road.
  testing_support::generate_search_db(skill(), root(), 40);
  skill().exec("DELETE FROM materials WHERE library_id = 'lib_004'");
  skill().exec("PRAGMA foreign_keys = OFF");  // the vector follows its material by hand below
  skill().exec("UPDATE materials SET id = CAST(X'6D6174FF' AS TEXT) WHERE id = (SELECT min(id) FROM materials)");
  skill().exec("UPDATE materials SET id = CAST(X'6D6174FE' AS TEXT) WHERE id = (SELECT max(id) FROM materials)");
  skill().exec("UPDATE material_embeddings SET material_id = CAST(X'6D6174FF' AS TEXT) WHERE id = 'emb_00001'");
  std::mt19937_64 random(4);
  const auto request = semantic_request("sunset", testing_support::generated_vector(random));
  const std::string cold = cold_answer(request);
  // The first call fills the cache that SetUp emptied and the second reads what was kept, so both
  // are held to the cold answer.
  EXPECT_EQ(answer(request), cold);
  EXPECT_EQ(answer(request), cold);
}

TEST_F(SearchRoadsTest, TextsThatAreNotUtf8ReadWithReplacementCharacters) {
  testing_support::generate_search_db(skill(), root(), 20);
  skill().exec("DELETE FROM materials WHERE library_id = 'lib_004'");
  std::string target;
  {
    // The inner scope closes this statement and connection before the updates below, since an
    // unfinished SELECT keeps a read lock on the file.
    auto db = sqlite::Database::open(material_store::sucai_db_path());
    auto select = db->prepare("SELECT id FROM materials WHERE analysis_status = 'completed' ORDER BY rowid LIMIT 1");
    ASSERT_TRUE(select && select->step().value_or(false));
    target = select->column_text(0);
  }
  // The summary is "sunset", the byte FF, then " x"; FF never occurs in UTF-8 and becomes one
  // U+FFFD. The file name is "a" followed by E2 82, the first two bytes of a three-byte character;
  // the cut-off sequence becomes one U+FFFD, not two.
  skill().exec(fmt::format("UPDATE materials SET summary = CAST(X'73756E736574FF2078' AS TEXT), "
                           "file_name = CAST(X'61E282' AS TEXT) WHERE id = '{}'",
                           target));
  // C0 can never start a valid UTF-8 character, so it alone is replaced and the "Al" after it
  // survives.
  skill().exec(fmt::format("UPDATE libraries SET name = CAST(X'C0416C' AS TEXT) WHERE id = "
                           "(SELECT library_id FROM materials WHERE id = '{}')",
                           target));
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    set_search_cache_enabled(cached);
    auto result = search_sucai_materials(AppHandle{}, {.query = "sunset", .limit = 200});
    ASSERT_TRUE(result.has_value()) << result.error();
    const Json* found = nullptr;
    for (const auto& material : (*result)["materials"]) {
      // Points into result, which lives until the end of this round, so the pointer holds for the
      // checks below.
      if (material["id"] == target) found = &material;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["summary"], "sunset\uFFFD x");
    EXPECT_EQ((*found)["file_name"], "a\uFFFD");
    EXPECT_EQ((*found)["library_name"], "\uFFFDAl");
  }
}

// A library over the cache's limit, whether the results alone or only the vectors beside them
// overflow: nothing is kept and every answer is the cold road's.
TEST_F(SearchRoadsTest, ALibraryOverTheLimitIsSearchedColdWithTheSameAnswers) {
  testing_support::generate_search_db(skill(), root(), 400);
  std::mt19937_64 random(7);
  const auto semantic = semantic_request("sunset", testing_support::generated_vector(random));
  const SucaiSearchRequest keyword{.query = "sunset", .limit = 120};
  const std::string cold_semantic = cold_answer(semantic);
  const std::string cold_keyword = cold_answer(keyword);
  ASSERT_EQ(answer(keyword), cold_keyword);
  // Measured after a keyword search alone, so it counts results without vectors. One byte more
  // than this leaves room for the results but not for the vectors a semantic search adds, while a
  // limit of 1 is too small for the results themselves.
  const std::size_t results_bytes = search_cache_bytes();
  ASSERT_GT(results_bytes, 0U);
  for (const std::size_t limit : {std::size_t{1}, results_bytes + 1}) {
    SCOPED_TRACE(limit);
    set_search_cache_max_bytes(limit);
    const auto fills = search_cache_fills();
    // The second round shows that an overflow in the first left nothing behind that changes an
    // answer or counts as a fill.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(answer(semantic), cold_semantic);
      EXPECT_EQ(answer(keyword), cold_keyword);
    }
    EXPECT_EQ(search_cache_fills(), fills);
    EXPECT_EQ(search_cache_bytes(), 0U);
  }
}

TEST_F(SearchRoadsTest, ASecondSearchWithNoWriteBetweenIsWarm) {
  testing_support::generate_search_db(skill(), root(), 50);
  std::mt19937_64 random(1);
  const auto request = semantic_request("sunset", testing_support::generated_vector(random));
  const auto fills = search_cache_fills();
  const std::string first = answer(request);
  // Each search opens its connection through open_sucai_db, which must not commit.
  EXPECT_EQ(answer(request), first);
  EXPECT_EQ(answer(request), first);
  EXPECT_EQ(search_cache_fills(), fills + 1);
  EXPECT_GT(search_cache_bytes(), 0U);
}

TEST_F(SearchRoadsTest, IdleCacheIsDroppedAfterTenMinutes) {
  testing_support::generate_search_db(skill(), root(), 20);
  const SucaiSearchRequest request{.query = "sunset"};
  const std::string first = answer(request);
  const auto fills = search_cache_fills();
  // The clock is passed in, so the test needs no waiting. Nine minutes stays under the idle time,
  // and the next search must still be warm.
  expire_idle_search_cache(std::chrono::steady_clock::now() + std::chrono::minutes(9));
  EXPECT_GT(search_cache_bytes(), 0U);
  EXPECT_EQ(answer(request), first);
  EXPECT_EQ(search_cache_fills(), fills);
  // The clock is read after the last search, so at least the full idle time has passed since that
  // use, and the cache must go even with nothing to spare.
  expire_idle_search_cache(std::chrono::steady_clock::now() + kSearchCacheIdleTime);
  EXPECT_EQ(search_cache_bytes(), 0U);
  EXPECT_EQ(answer(request), first);
  EXPECT_EQ(search_cache_fills(), fills + 1);
}

// ---- every change shows in the very next search ----

TEST_F(SearchRoadsTest, AnyChangeShowsInTheNextSearch) {
  const fs::path db = material_store::sucai_db_path();
  const fs::path root_path = root();
  testing_support::generate_search_db(skill(), root(), 300);
  skill().exec("DELETE FROM materials WHERE library_id = 'lib_004'");  // searches without a filter succeed
  skill_.reset();  // the outside writers below stand for the skill now
  std::mt19937_64 random(5);
  const auto query_vector = testing_support::generated_vector(random);
  // A material with one current vector, found by the semantic search.
  std::string target;
  {
    // The reader lives in its own scope: its unfinished SELECT would hold a read lock, and the
    // outside writers do not wait for locks.
    auto reader = sqlite::Database::open(db);
    auto select = reader->prepare(
        "SELECT e.material_id FROM material_embeddings e JOIN materials m ON m.id = e.material_id "
        "WHERE m.library_id = 'lib_002' AND m.analysis_status = 'completed' AND e.provider = 'stub' "
        "GROUP BY e.material_id HAVING count(*) = 1 ORDER BY e.material_id LIMIT 1");
    ASSERT_TRUE(select && select->step().value_or(false));
    target = select->column_text(0);
  }
  // The library filter and the limit apply to the semantic request; the keyword request searches
  // across libraries. Between them, a change can show in either kind of search.
  const SucaiSearchRequest semantic = [&] {
    auto r = semantic_request("sunset 城市", query_vector);
    r.library_id = "lib_002";
    r.limit = 120;
    return r;
  }();
  const SucaiSearchRequest keyword{.query = "sunset", .limit = 120};

  struct Case {
    std::string name;
    std::function<void()> change;
    std::string expected_error;  // empty: the search succeeds
  };
  // Storing the query vector itself as the target's vector gives it a similarity of about 1, so
  // the target's score moves while its timestamp stays the same.
  const std::string close_to_query = to_compact(Json(query_vector));
  // The cases run in this order on one database and their changes add up. The target is gone after
  // the third case, so later ones must not rely on it, and the bad type stays last because it
  // makes the searches that read it fail from then on.
  const std::vector<Case> cases = {
      {"vector rewritten, updated_at unchanged",
       [&] {
         outside_write(db, fmt::format("UPDATE material_embeddings SET embedding_json = '{}' WHERE material_id = '{}' "
                                       "AND provider = 'stub'",
                                       close_to_query, target));
       },
       ""},
      {"summary edited, vector stale",
       [&] { outside_write(db, fmt::format("UPDATE materials SET summary = summary || ' sunset' WHERE id = '{}'", target)); },
       ""},
      {"material deleted",
       [&] { outside_write(db, fmt::format("DELETE FROM materials WHERE id = '{}'", target)); },
       ""},
      {"library renamed", [&] { outside_write(db, "UPDATE libraries SET name = 'Renamed' WHERE id = 'lib_002'"); }, ""},
      {"file replaced",
       [&] {
         const fs::path copy = db.parent_path() / "replacement.db";
         // Must stay ahead of the WAL case: in WAL mode recent commits can sit in a separate file,
         // which copying the main file would miss. The rename then puts a different file under the
         // same path, while a connection opened earlier still refers to the old one.
         fs::copy_file(db, copy);
         outside_write(copy, "UPDATE libraries SET name = 'Replaced' WHERE id = 'lib_002'");
         fs::rename(copy, db);
       },
       ""},
      {"writer switches to WAL, then writes",
       [&] {
         // The journal mode is stored in the database file, so the second writer below is in WAL
         // mode too without asking for it. Its commit can land in the WAL file and leave the main
         // file untouched.
         outside_write(db, "PRAGMA journal_mode=WAL; UPDATE materials SET updated_at = updated_at + 1000 "
                           "WHERE id IN (SELECT id FROM materials ORDER BY id DESC LIMIT 5)");
         outside_write(db, "UPDATE libraries SET name = 'In WAL' WHERE id = 'lib_002'");
       },
       ""},
      {"row given a bad type",
       [&] { outside_write(db, "UPDATE materials SET width = 'wide' WHERE library_id = 'lib_002'"); },
       "error: 读取搜索结果失败：Invalid column type Text at index: 8, name: width"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& request : {semantic, keyword}) {
      answer(request);
      answer(request);  // warm now
    }
    const std::string before_semantic = answer(semantic);
    const std::string before_keyword = answer(keyword);
    // Taken once both requests are warm, so a rise after the change means the cache noticed it and
    // read again.
    const auto fills = search_cache_fills();
    c.change();
    const std::string after_semantic = answer(semantic);
    const std::string after_keyword = answer(keyword);
    // Greater rather than exactly one more, because the two searches may each need a fill.
    EXPECT_GT(search_cache_fills(), fills);
    EXPECT_EQ(after_semantic, cold_answer(semantic));
    EXPECT_EQ(after_keyword, cold_answer(keyword));
    // The two answers are joined because a change need show in only one of them: a rewritten
    // vector, for example, need not alter the keyword search. This also catches a change that did
    // nothing, which would let the comparisons above pass for no reason.
    EXPECT_NE(after_semantic + after_keyword, before_semantic + before_keyword);
    if (!c.expected_error.empty()) {
      EXPECT_EQ(after_keyword, c.expected_error);
    }
  }

  // Another data folder: the cache follows the path, and comes back to the first file after.
  const std::string here = answer(keyword);
  {
    // Moves the data folder for this scope only; the old value returns at the closing brace,
    // before the last check.
    testing::ScopedEnv other("LOCALAPPDATA", (root_path / "other-data").string());
    const auto fills = search_cache_fills();
    EXPECT_EQ(answer(keyword), cold_answer(keyword));
    // The last case left unreadable rows behind, so here holds an error text, and the new folder's
    // answer has to differ from it.
    EXPECT_NE(answer(keyword), here);
    EXPECT_GT(search_cache_fills(), fills);
  }
  EXPECT_EQ(answer(keyword), here);
}

TEST_F(SearchRoadsTest, TheCacheHoldsNoLockBetweenSearches) {
  testing_support::generate_search_db(skill(), root(), 50);
  skill().exec("DELETE FROM materials WHERE library_id = 'lib_004'");
  const SucaiSearchRequest request{.query = "sunset"};
  // Leaves the cache filled, the state in which a read transaction kept open would block the
  // writer that follows.
  const std::string before = answer(request);
  // No busy timeout: any lock the cache kept would fail this commit at once.
  outside_write(material_store::sucai_db_path(), "UPDATE libraries SET name = 'Locked Out?' WHERE id = 'lib_001'");
  const std::string after = answer(request);
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("Locked Out?"), std::string::npos);
}

// ---- the vector statement split over readers ----

// A vector reading as text: every row in order with its state, error and similarity or vector
// bits, so that two readings compare byte for byte.
std::string describe_reading(const Result<VectorReading>& reading) {
  if (!reading) return "error: " + reading.error();
  // The mark goes first so that a test can recognise an exceeded budget by how the text starts.
  std::string out = reading->over_budget ? "over budget\n" : "";
  for (const VectorChunk& chunk : reading->rows.chunks) {
    const InterleavedVectors& v = chunk.vectors;
    for (const VectorRow& row : chunk.rows) {
      out += fmt::format("{}|{}|{}|{}|{}|", row.material_id, static_cast<int>(row.state), row.error,
                         row.filter_library.value_or("-"), row.filter_type.value_or("-"));
      // A chunk holds either vectors or similarities already computed from them; a nonzero vector
      // count tells which one slot refers to.
      if (row.state == VectorRowState::Kept && v.count != 0) {
        // Vectors lie interleaved in blocks: the first component of each lane, then the second of
        // each, and so on. With 4 lanes and dimension 3, slot 6 is lane 2 of block 1, so base is 1
        // * 3 * 4 + 2 = 14 and its components sit at 14, 18 and 22.
        const std::size_t base = (row.slot / kVectorLanes) * v.dimension * kVectorLanes + row.slot % kVectorLanes;
        for (std::size_t i = 0; i < v.dimension; ++i) {
          // Bits rather than decimal digits, so a difference in the last place, or between 0.0 and
          // -0.0, shows.
          out += fmt::format("{:x},", std::bit_cast<std::uint64_t>(v.blocks[base + i * kVectorLanes]));
        }
        out += fmt::format("{:x}", std::bit_cast<std::uint64_t>(v.squares[row.slot]));
      } else if (row.state == VectorRowState::Kept) {
        const auto& s = chunk.similarities[row.slot];
        out += s ? fmt::format("{:x}", std::bit_cast<std::uint64_t>(*s)) : "none";
      }
      out += '\n';
    }
  }
  return out;
}

// Read-only connections to the search database, with no busy timeout, as the cache opens them.
std::vector<sqlite::Database> open_split_readers(std::size_t count) {
  std::vector<sqlite::Database> readers;
  for (std::size_t i = 0; i < count; ++i) {
    auto reader = sqlite::Database::open(material_store::sucai_db_path(), sqlite::OpenMode::ReadOnly,
                                         std::chrono::milliseconds(0));
    // A failed open is reported and skipped, so the caller may get fewer readers than it asked
    // for.
    EXPECT_TRUE(reader.has_value());
    if (reader) readers.push_back(std::move(*reader));
  }
  return readers;
}

// The vector reading by one connection, and by `readers` more beside it, inside one read
// transaction of the first.
std::pair<std::string, std::string> read_both_ways(std::size_t readers, const VectorKey& key,
                                                   const ReadOptions& options, const QueryVector* query) {
  // Both readings happen between BEGIN and COMMIT, so a difference between them comes from the way
  // of reading and not from a commit in between.
  auto db = sqlite::Database::open(material_store::sucai_db_path());
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->exec("BEGIN"));
  EXPECT_TRUE(db->exec("SELECT count(*) FROM materials"));  // the read transaction starts
  const std::string one = describe_reading(read_vector_rows(*db, key, options, query));
  auto connections = open_split_readers(readers);
  bool ran_alongside = false;
  const SplitReading split{.readers = connections, .alongside = [&] { ran_alongside = true; }};
  const std::string many = describe_reading(read_vector_rows_split(*db, key, options, query, split));
  EXPECT_TRUE(ran_alongside);
  EXPECT_TRUE(db->exec("COMMIT"));
  return {one, many};
}

// A query vector with the generated database's key.
struct GeneratedQuery {
  // Members are initialised in the order they are declared, so values must stay above query, which
  // is built from it. The fixed seed gives the same vector on each run.
  std::vector<double> values = [] {
    std::mt19937_64 random(3);
    return testing_support::generated_vector(random);
  }();
  QueryVector query{values};
  VectorKey key{"stub", "stub-1", testing_support::kGeneratedDimension};
};

TEST_F(SearchRoadsTest, SplitRangesReadTogetherGiveTheOneReadersRowsInItsOrder) {
  testing_support::generate_search_db(skill(), root(), 1500);
  const GeneratedQuery generated;
  const QueryVector& query = generated.query;
  const VectorKey& key = generated.key;
  // A second unreadable row, early in the statement: the first in statement order is the error.
  skill().exec("UPDATE material_embeddings SET source_text = CAST(source_text AS BLOB) WHERE id = 'emb_00010'");

  struct Layout {
    std::string name;
    std::string change;
  };
  // The layouts pile up on one database. Rowids 5, 900 and 901 survive the deletion, with
  // remainders 5, 4 and 5 by 7 and outside 200 to 600, so the last layout can still move them. Its
  // lowest and highest rowids lie about 1.8e19 apart, more than a signed 64-bit integer holds,
  // which tests how ranges are computed.
  const std::vector<Layout> layouts = {
      {"consecutive rowids", ""},
      {"rowids with gaps",
       "PRAGMA foreign_keys=ON; DELETE FROM materials WHERE rowid % 7 = 3 OR rowid BETWEEN 200 AND 600"},
      {"extreme rowids",
       "UPDATE materials SET rowid = -9000000000000000000 WHERE rowid = 5;"
       "UPDATE materials SET rowid = 9223372036854775807 WHERE rowid = 900;"
       "UPDATE materials SET rowid = 4611686018427387904 WHERE rowid = 901"},
  };
  struct Reading {
    std::string name;
    ReadOptions options;
    bool with_query;
    std::string starts_with;
  };
  // The expected start of the text shows that a reading took the intended path; two readings that
  // were equal but both wrong would otherwise pass.
  const std::vector<Reading> readings = {
      {"snapshot, vectors kept", {.keep_going = true}, false, "mat_"},
      {"snapshot, similarities", {.keep_going = true}, true, "mat_"},
      {"cold, stops at the first unreadable row", {}, true,
       "error: Invalid column type Blob at index: 2, name: source_text"},
      {"cold, filtered to the later unreadable row", {.library_filter = "lib_004"}, true,
       "error: Invalid column type Blob at index: 1"},
      {"cold, filtered away from the unreadable rows", {.library_filter = "lib_003"}, true, "mat_"},
      {"snapshot over a byte budget", {.keep_going = true, .byte_budget = 200'000}, false, "over budget"},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    if (!layout.change.empty()) skill().exec(layout.change);
    for (const auto& reading : readings) {
      SCOPED_TRACE(reading.name);
      for (const std::size_t readers : {1, 3, 7}) {
        SCOPED_TRACE(readers);
        const auto splits = split_vector_readings();
        const auto [one, many] = read_both_ways(readers, key, reading.options, reading.with_query ? &query : nullptr);
        // One reader falling back on its own would give the same rows, so the counter has to
        // confirm the split.
        EXPECT_EQ(split_vector_readings(), splits + 1);  // the readers did read
        EXPECT_EQ(many, one);
        EXPECT_TRUE(one.starts_with(reading.starts_with)) << one.substr(0, 200);
      }
    }
  }
}

TEST_F(SearchRoadsTest, NoSplitUnlessItIsExact) {
  testing_support::generate_search_db(skill(), root(), 200);
  const GeneratedQuery generated;
  const QueryVector& query = generated.query;
  const VectorKey& key = generated.key;
  const ReadOptions options{.keep_going = true};
  // Each case reads with three readers offered and must fall back to the one reader.
  auto expect_one_reader = [&](bool in_transaction, std::function<bool()> same_file) {
    auto db = sqlite::Database::open(material_store::sucai_db_path());
    // Returns from the lambda alone, so the cases after it still run.
    ASSERT_TRUE(db.has_value());
    const std::string one = describe_reading(read_vector_rows(*db, key, options, &query));
    auto readers = open_split_readers(3);
    // Read after the plain reading, so the comparison at the end covers just the call that was
    // offered more readers.
    const auto splits = split_vector_readings();
    if (in_transaction) {
      EXPECT_TRUE(db->exec("BEGIN"));
      EXPECT_TRUE(db->exec("SELECT count(*) FROM materials"));
    }
    const SplitReading split{.readers = readers, .same_file = std::move(same_file)};
    EXPECT_EQ(describe_reading(read_vector_rows_split(*db, key, options, &query, split)), one);
    if (in_transaction) {
      EXPECT_TRUE(db->exec("COMMIT"));
    }
    EXPECT_EQ(split_vector_readings(), splits);
  };
  {
    SCOPED_TRACE("no read transaction on the search's connection");
    // Without a read transaction nothing holds the file's state still, so another process could
    // commit between the readers' ranges.
    expect_one_reader(false, {});
  }
  {
    SCOPED_TRACE("the readers open another file");
    expect_one_reader(true, [] { return false; });
  }
  {
    SCOPED_TRACE("the plan walks materials in another order");
    // Entries with equal keys in an index follow the rowid. With updated_at added, rows of one
    // status come in time order instead, so joining rowid ranges end to end would give another
    // order than the single reader.
    skill().exec("DROP INDEX idx_sucai_materials_embedding_status;"
                 "CREATE INDEX idx_sucai_materials_embedding_status ON materials(embedding_status, updated_at DESC)");
    expect_one_reader(true, {});
    // Restores the first index, so the WAL case below has its journal mode as the reason to fall
    // back.
    skill().exec("DROP INDEX idx_sucai_materials_embedding_status;"
                 "CREATE INDEX idx_sucai_materials_embedding_status ON materials(embedding_status)");
  }
  {
    SCOPED_TRACE("a WAL database");
    // In WAL mode a reader does not hold off a commit, so connections that start reading at
    // different moments can see different states.
    skill().exec("PRAGMA journal_mode=WAL");
    expect_one_reader(true, {});
  }
}

// Through the cache: one worker (one reader) against many (split readers), and a commit by
// another process between two searches shows in the second.
TEST_F(SearchRoadsTest, SearchesWithSplitFillsMatchOneWorker) {
  testing_support::generate_search_db(skill(), root(), 600);
  skill().exec("PRAGMA foreign_keys=ON; DELETE FROM materials WHERE rowid % 5 = 1");
  const fs::path db = material_store::sucai_db_path();
  std::mt19937_64 random(8);
  SucaiSearchRequest request{.query = "sunset 城市", .query_embedding = testing_support::generated_vector(random),
                             .embedding_provider = "stub", .embedding_model = "stub-1", .limit = 200};
  // Drops the cache before searching, so the given number of workers does the reading instead of
  // kept rows answering.
  auto search = [&](std::size_t workers) {
    set_search_workers(workers);
    drop_search_cache();
    return answer(request);
  };
  for (const auto& library : {std::optional<std::string>(), std::optional<std::string>("lib_002")}) {
    request.library_id = library;
    const std::string one = search(1);
    const auto splits = split_vector_readings();
    EXPECT_EQ(search(8), one);
    EXPECT_EQ(split_vector_readings(), splits + 1);
  }
  request.library_id = "lib_002";
  const std::string before = search(8);
  // Cutting from the third character drops the bracket and the character after it, then puts the
  // bracket back: "[-0.5," becomes "[0.5,", while "[0.5," becomes "[.5,", which is not valid JSON.
  // The second statement changes text, so vectors and keywords both move in one outside run.
  outside_write(db, "UPDATE material_embeddings SET embedding_json = '[' || substr(embedding_json, 3) "
                    "WHERE material_id IN (SELECT id FROM materials WHERE library_id = 'lib_002' "
                    "ORDER BY rowid DESC LIMIT 40);"
                    "UPDATE materials SET summary = summary || ' sunset' "
                    "WHERE library_id = 'lib_002' AND rowid % 3 = 0");
  set_search_workers(8);
  // Calls answer and not search, which would drop the cache and hide whether the kept one notices
  // the commit. The one-worker search that follows does drop it and gives the reference.
  const std::string after = answer(request);  // the kept cache and readers see the commit
  EXPECT_NE(after, before);
  EXPECT_EQ(after, search(1));
}

// ---- haystacks lowered without ICU ----

TEST(HaystackLowering, TheShortcutAgreesWithIcuAndLeavesEverythingElseToIt) {
  // Every character the shortcut takes, alone and between cased letters.
  std::string text;
  for (char32_t c = 1; c < 0x10000; ++c) {
    std::string one;
    append_utf8(one, c);
    std::string lowered;
    if (c < 0xD800 && lower_without_icu(one, lowered)) {
      EXPECT_EQ(lowered, unicode_lower(one)) << std::hex << static_cast<std::uint32_t>(c);
      text += "Σ" + one + "A";
    }
  }
  ASSERT_FALSE(text.empty());
  std::string lowered;
  // The lower form of Σ depends on its place, ς at the end of a word and σ elsewhere, so it cannot
  // be mapped one character at a time. Its presence makes the routine refuse the whole text.
  EXPECT_FALSE(lower_without_icu(text, lowered));  // Σ is not the shortcut's
  for (const std::string sample : {"海边日落 SUNSET，夜景。「City」", "mat_001.MP4 [\"Beach\",\"海边\"] 图库 1"}) {
    // lowered still holds the output of the call before, so the routine has to replace its content
    // and not append to it.
    ASSERT_TRUE(lower_without_icu(sample, lowered)) << sample;
    EXPECT_EQ(lowered, unicode_lower(sample));
  }
  for (const std::string other : {"ΣΟΦΙΑ", "İstanbul", "\u212Aey", "Ａ", "é", "ß", "ǅ"}) {
    EXPECT_FALSE(lower_without_icu(other, lowered)) << other;
  }
}

// ---- cosines across vectors ----

TEST(CosineLanes, EqualTheScalarIndexOrderLoopBitForBit) {
  // Compares the exact bits, so 0.0 and -0.0 count as different, and a missing cosine has a text
  // of its own.
  auto bits = [](const std::optional<double>& v) {
    return v ? fmt::format("{:016x}", std::bit_cast<std::uint64_t>(*v)) : std::string("none");
  };
  struct Case {
    std::string name;
    std::vector<double> query;
    std::vector<std::vector<double>> stored;
  };
  std::vector<Case> cases;
  std::mt19937_64 random(3);
  for (const std::size_t dimension : {1U, 3U, 64U, 1024U}) {
    // Counts such as 7 and 19 do not divide evenly into lanes of 4 or 8, so partly filled blocks
    // are compared as well as full ones.
    for (const std::size_t count : {1U, 4U, 7U, 8U, 19U}) {
      Case c{fmt::format("random d={} n={}", dimension, count), testing_support::generated_vector(random, dimension), {}};
      for (std::size_t v = 0; v < count; ++v) c.stored.push_back(testing_support::generated_vector(random, dimension));
      cases.push_back(std::move(c));
    }
  }
  // The second product is 1 + 2^-26 + 2^-54 exactly: rounded alone it cancels the first term to
  // 0, fused with the sum it would leave 2^-54.
  const double one_up = 1 + std::ldexp(1.0, -27);
  const double near_one = 1 + std::ldexp(1.0, -26);
  cases.push_back({"fused multiply-add would differ", {1.0, one_up}, {{-near_one, one_up}, {near_one, -one_up}}});
  // Confirms that the numbers do tell the two roundings apart. If the right side were itself
  // computed as a fused operation, both sides would be equal and the test would stop here.
  ASSERT_NE(std::fma(one_up, one_up, -near_one), one_up * one_up - near_one);
  const double huge = 1e200;
  const double inf = std::numeric_limits<double>::infinity();
  // The square of 1e200 is beyond the range of a double and becomes infinity, although the dot
  // products stay finite. The small third vector checks that an overflowing neighbour does not
  // disturb it.
  cases.push_back({"squares overflow", {1.0, 2.0}, {{huge, huge}, {huge, -huge}, {0.5, 0.25}}});
  // 5e-324 is the smallest positive double and its square rounds to 0, so a vector that is not
  // zero still has a squared length of zero.
  cases.push_back({"zero and subnormal", {1.0, 0.0}, {{0.0, 0.0}, {5e-324, 0.0}, {-0.0, 1.0}}});
  cases.push_back({"zero query", {0.0, 0.0}, {{1.0, 2.0}}});
  cases.push_back({"non-finite query", {inf, 1.0}, {{1.0, 2.0}, {3.0, 4.0}}});
  cases.push_back({"empty", {}, {{}}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needs at least one stored vector, and takes its length as that of the whole case; the empty
    // case therefore stores one vector of dimension 0.
    const std::size_t dimension = c.stored.front().size();
    InterleavedVectors vectors;
    // Sizes the blocks for the whole case before the vectors are stored slot by slot.
    vectors.reset(dimension, c.stored.size());
    for (std::size_t v = 0; v < c.stored.size(); ++v) vectors.store(v, c.stored[v]);
    std::vector<std::optional<double>> lanes(c.stored.size());
    cosines(QueryVector(c.query), vectors, lanes);
    for (std::size_t v = 0; v < c.stored.size(); ++v) {
      // The scalar cosine is the reference for each slot, including whether there is a result at
      // all.
      EXPECT_EQ(bits(lanes[v]), bits(cosine(c.query, c.stored[v]))) << "vector " << v;
    }
  }
}

}  // namespace
}  // namespace kanvo::material_search
