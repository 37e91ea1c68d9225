/*
 * Runs the SQLite wrapper against a real database file: binding and reading values, error texts,
 * transactions and locking between two connections. The fixture supplies the path, the connections
 * and a small schema, and each test takes its connection from there. Failures come back as results
 * holding SQLite's message, so the tests check for a value before using it. Transactions end by
 * commit or, failing that, by rollback when their object goes out of scope.
 */
#include "base/sqlite.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::sqlite {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class SqliteTest : public ::testing::Test {
 protected:
  // The path is the same throughout a test, so two calls of open_db() give two connections to one
  // database.
  std::filesystem::path db_path() const { return dir_.path() / "t.sqlite3"; }

  Database open_db(std::chrono::milliseconds busy = kDefaultBusyTimeout) {
    auto db = Database::open(db_path(), OpenMode::ReadWriteCreate, busy);
    EXPECT_TRUE(db.has_value()) << db.error();
    // *db is part of the result and not a local of its own, so it has to be moved explicitly.
    return std::move(*db);
  }

  // Call it once per test, since the CREATE statements fail on tables that exist; further
  // connections come from open_db(). WAL mode is stored in the file, so they get it too. The
  // parent table stays empty, so an item can be inserted only with a null p.
  Database make_schema() {
    Database db = open_db();
    EXPECT_TRUE(db.exec("PRAGMA journal_mode=WAL;"
                        "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                        "CREATE TABLE item(k TEXT PRIMARY KEY, v BLOB, n INTEGER, f REAL,"
                        " p INTEGER REFERENCES parent(id));")
                    .has_value());
    return db;
  }

  std::int64_t count_items(Database& db) {
    auto st = db.prepare("SELECT count(*) FROM item");
    EXPECT_TRUE(st.has_value());
    EXPECT_EQ(st->step(), true);
    return st->column_int64(0);
  }

  // As a member it outlives the databases, which are locals of the test bodies.
  TempDir dir_;
};

TEST_F(SqliteTest, BindsAndReadsEveryKindOfValue) {
  Database db = make_schema();
  auto insert = db.prepare("INSERT INTO item(k, v, n, f, p) VALUES (?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.has_value()) << insert.error();
  const std::string blob("a\0b", 3);
  // The key would end a quoted literal and drop the table if it were pasted into the SQL; as a
  // bound value it is only text and must come back unchanged.
  ASSERT_TRUE(insert->bind_all("k'1; DROP TABLE item;--", Blob{blob}, 42, 2.5, nullptr).has_value());
  ASSERT_TRUE(insert->run().has_value());
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  insert->reset();
  // Optionals without a value are bound as NULL, those with one as the value itself.
  ASSERT_TRUE(insert->bind_all(std::string("k2"), Blob{""}, std::optional<std::int64_t>(),
                               std::optional<double>(0.5), std::optional<int>())
                  .has_value());
  ASSERT_TRUE(insert->run().has_value());
  // Counts the rows of the latest statement only, so it is 1 although two inserts have run.
  EXPECT_EQ(db.changes(), 1);

  // The quote sorts before the digit 2, so the key with the SQL text is the first row.
  auto select = db.prepare("SELECT k, v, n, f, p FROM item ORDER BY k");
  ASSERT_TRUE(select.has_value());
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_text(0), "k'1; DROP TABLE item;--");
  EXPECT_EQ(select->column_blob(1), blob);
  EXPECT_EQ(select->column_int64(2), 42);
  EXPECT_EQ(select->column_double(3), 2.5);
  EXPECT_TRUE(select->column_is_null(4));
  // Storage classes as held, not as the column's declared type would convert them.
  EXPECT_EQ(select->column_type(0), ColumnType::Text);
  EXPECT_EQ(select->column_type(1), ColumnType::Blob);
  EXPECT_EQ(select->column_type(2), ColumnType::Integer);
  EXPECT_EQ(select->column_type(3), ColumnType::Real);
  EXPECT_EQ(select->column_type(4), ColumnType::Null);
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_optional_int64(2), std::nullopt);
  EXPECT_EQ(select->column_optional_text(0), "k2");
  ASSERT_EQ(select->step(), false);
}

TEST_F(SqliteTest, ErrorsCarrySqlitesOwnText) {
  Database db = make_schema();
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad.has_value());
  // Only a part is compared, because SQLite puts the offending word in front of it.
  EXPECT_NE(bad.error().find("syntax error"), std::string::npos) << bad.error();

  // Foreign keys are on for every connection.
  auto orphan = db.prepare("INSERT INTO item(k, p) VALUES ('x', 7)");
  ASSERT_TRUE(orphan.has_value());
  // Preparing checks the syntax and the names; that no parent 7 exists comes out only when the
  // statement runs.
  auto result = orphan->run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "FOREIGN KEY constraint failed");

  // SQLite can create a database file but not the folder it should lie in.
  auto missing = Database::open(dir_.path() / "no" / "x.sqlite3");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "unable to open database file");
}

TEST_F(SqliteTest, ColumnTypeTextNamesTheStoredTypeIndexAndColumn) {
  Database db = make_schema();
  // Each literal has a storage class of its own, and the aliases supply the names expected in the
  // messages, whose indexes start at 0.
  auto select = db.prepare("SELECT 1 AS i, 2.5 AS r, 'x' AS t, x'00' AS b, NULL AS n, 'v' AS text_view");
  ASSERT_TRUE(select && select->step().value_or(false));
  EXPECT_EQ(invalid_column_type(*select, 0), "Invalid column type Integer at index: 0, name: i");
  EXPECT_EQ(invalid_column_type(*select, 1), "Invalid column type Real at index: 1, name: r");
  EXPECT_EQ(invalid_column_type(*select, 2), "Invalid column type Text at index: 2, name: t");
  EXPECT_EQ(invalid_column_type(*select, 3), "Invalid column type Blob at index: 3, name: b");
  EXPECT_EQ(invalid_column_type(*select, 4), "Invalid column type Null at index: 4, name: n");
  EXPECT_EQ(select->column_text_view(5), "v");
}

TEST_F(SqliteTest, TransactionRollsBackOnEveryEarlyExitAndKeepsACommit) {
  Database db = make_schema();
  // Each return after begin() destroys tx, and without a commit that rolls back. So "a" leaves 0
  // rows and "b" leaves 1; the second "b" fails in run() on the primary key and the count stays 1.
  auto insert_in_transaction = [&](const char* key, bool commit) -> Status {
    auto tx = ImmediateTransaction::begin(db);
    if (!tx) return fail(tx.error());
    auto st = db.prepare("INSERT INTO item(k) VALUES (?)");
    if (!st) return fail(st.error());
    if (auto s = st->bind(1, key); !s) return s;
    if (auto s = st->run(); !s) return s;
    if (!commit) return fail("early return");
    return tx->commit();
  };
  EXPECT_FALSE(insert_in_transaction("a", false).has_value());
  EXPECT_EQ(count_items(db), 0);
  EXPECT_TRUE(insert_in_transaction("b", true).has_value());
  EXPECT_EQ(count_items(db), 1);
  // A failing statement inside (duplicate key) also leaves the database as it was.
  EXPECT_FALSE(insert_in_transaction("b", true).has_value());
  EXPECT_EQ(count_items(db), 1);

  try {
    auto tx = ImmediateTransaction::begin(db);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(db.exec("INSERT INTO item(k) VALUES ('thrown')").has_value());
    // Unwinding destroys tx before the handler is entered, so the row just inserted is gone when
    // the count is taken.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count_items(db), 1);
}

TEST_F(SqliteTest, SecondWriterFailsAfterTheBusyTimeout) {
  Database first = make_schema();
  Database second = open_db(50ms);
  // An immediate transaction takes the write lock at its start, before any statement writes, so
  // the second connection is already stopped in begin().
  auto held = ImmediateTransaction::begin(first);
  ASSERT_TRUE(held.has_value());

  const auto start = std::chrono::steady_clock::now();
  auto blocked = ImmediateTransaction::begin(second);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "database is locked");
  // The limit is a little under the 50 ms timeout to leave room for timer rounding.
  EXPECT_GE(waited, 40ms) << "the busy handler waited before giving up";

  ASSERT_TRUE(held->commit().has_value());
  // The commit has freed the lock. This transaction is a temporary and ends with the statement.
  EXPECT_TRUE(ImmediateTransaction::begin(second).has_value());
}

}  // namespace
}  // namespace kanvo::sqlite
