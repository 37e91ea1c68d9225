// A thin RAII layer over the SQLite C API: one connection per operation, every connection
// with a busy timeout and foreign keys on, statements with bound parameters only, and an
// IMMEDIATE transaction that rolls back unless committed.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kanvo::sqlite {

inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

enum class OpenMode {
  ReadWriteCreate,  // create the file when missing
  ReadWrite,
  ReadOnly,
};

// The storage class of one cell as SQLite holds it (before any conversion).
enum class ColumnType { Integer, Real, Text, Blob, Null };

// Bytes bound as a BLOB rather than TEXT.
struct Blob {
  std::string_view bytes;
};

class Statement;

class Database {
 public:
  // Error texts are SQLite's own (sqlite3_errmsg).
  static Result<Database> open(const std::filesystem::path& path, OpenMode mode = OpenMode::ReadWriteCreate,
                               std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout);

  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs fixed SQL, possibly several statements (pragma batches, schema). Never pass
  // outside text here: values go through Statement::bind.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::string error_message() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, Blob blob);
  Status bind(int index, std::int64_t value);
  Status bind(int index, double value);
  Status bind(int index, std::nullptr_t);
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t>)
  Status bind(int index, I value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Binds the values to parameters 1, 2, ... in order.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status = ok();
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // true when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps until the statement finishes (for statements without rows).
  Status run();
  // Ready to run again; bindings stay.
  void reset();

  int column_count() const;
  bool column_is_null(int column) const;
  ColumnType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  // The cell's bytes as TEXT, valid until the next step, reset or read of this column.
  std::string_view column_text_view(int column) const;
  // The column's name in the result ("" when SQLite has none).
  std::string column_name(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  std::string column_blob(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Status check_bind(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on creation; rolls back in the destructor unless commit() succeeded, so
// every early return leaves the database as it was.
class ImmediateTransaction {
 public:
  static Result<ImmediateTransaction> begin(Database& db);

  ImmediateTransaction(ImmediateTransaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)) {}
  ImmediateTransaction& operator=(ImmediateTransaction&&) = delete;
  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  ~ImmediateTransaction();

  Status commit();

 private:
  explicit ImmediateTransaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;  // null once committed or rolled back
};

// "Integer", "Real", "Text", "Blob" or "Null".
std::string_view column_type_name(ColumnType type);

// The text of a cell that cannot be read as the wanted type:
// "Invalid column type Text at index: 8, name: width".
std::string invalid_column_type(const Statement& row, int column);

}  // namespace kanvo::sqlite
