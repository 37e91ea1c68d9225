/*
 * Turns SQLite's C calls into owned objects whose failures come back as message text. A connection
 * is opened and configured first, then prepares statements that keep its raw handle for reading
 * error texts. A statement is bound, stepped and read column by column, and must be reset before
 * it is bound again. The transaction works through the connection's own exec and asks SQLite
 * whether anything is still open before rolling back.
 */
#include "base/sqlite.h"

#include <climits>

#include <sqlite3.h>

namespace kanvo::sqlite {

namespace {

// SQLite leaves the handle null when it cannot even allocate the connection, so a null handle is
// reported as lack of memory.
std::string errmsg(sqlite3* db) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return text != nullptr ? text : "out of memory";
}

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::ReadWrite:
      return SQLITE_OPEN_READWRITE;
    case OpenMode::ReadOnly:
      return SQLITE_OPEN_READONLY;
  }
  // Reached only when the mode holds a value outside the enumerators.
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
}

}  // namespace

// ---- Database ----

Result<Database> Database::open(const std::filesystem::path& path, OpenMode mode,
                                std::chrono::milliseconds busy_timeout) {
  sqlite3* raw = nullptr;
  // Full mutex: a connection stays on one thread, but this keeps a stray share harmless.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, open_flags(mode) | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Owned before the result is checked, because a failed open usually still yields a handle that
  // must be closed. The error text is copied out before the destructor closes it.
  Database db(raw);
  if (rc != SQLITE_OK) return fail(errmsg(raw));
  // Zero keeps result codes to the primary ones, such as SQLITE_BUSY without its extended
  // variants.
  sqlite3_extended_result_codes(raw, 0);
  // SQLite takes the timeout as an int, so 3,000,000,000 ms is cut to 2,147,483,647 instead of
  // wrapping.
  const auto ms = std::min<std::chrono::milliseconds::rep>(busy_timeout.count(), INT_MAX);
  if (sqlite3_busy_timeout(raw, static_cast<int>(ms)) != SQLITE_OK) return fail(errmsg(raw));
  // Foreign key enforcement belongs to the connection and is not stored in the file, so it has to
  // be set on each open.
  if (auto status = db.exec("PRAGMA foreign_keys = ON;"); !status) return fail(status.error());
  return db;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// With statements still unfinalized, close_v2 defers the real close until the last one is
// finalized, so a Statement may be destroyed after its Database. A moved-from null handle is a
// no-op.
Database::~Database() { sqlite3_close_v2(db_); }

// Stops at the first failing statement; those before it keep their effect unless a transaction is
// open. The copy supplies the terminating NUL that sqlite3_exec needs.
Status Database::exec(std::string_view sql) {
  const std::string text(sql);
  char* error = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocated this text, so it is copied before being freed.
    std::string message = error != nullptr ? error : errmsg(db_);
    sqlite3_free(error);
    return fail(std::move(message));
  }
  return ok();
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminating NUL. Only the first statement is
  // compiled; the null tail argument drops the position of whatever follows.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(errmsg(db_));
  }
  // Empty or comment-only SQL compiles successfully to a null statement.
  if (stmt == nullptr) return fail("not an SQL statement");
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
std::string Database::error_message() const { return errmsg(db_); }

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return fail(errmsg(db_));
  return ok();
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's bytes may go away as soon as
  // this returns.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, Blob blob) {
  return check_bind(sqlite3_bind_blob64(stmt_, index, blob.bytes.data(), blob.bytes.size(), SQLITE_TRANSIENT));
}

Status Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

Status Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is taken before the reset, which ends the failed run and leaves the statement
  // ready for another.
  std::string message = errmsg(db_);
  sqlite3_reset(stmt_);
  return fail(std::move(message));
}

// Rows are discarded. The statement is not reset at the end, so call reset() before binding new
// values.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return ok();
  }
}

// The ignored return code only repeats the failure that the last step() already reported.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Ask before reading the cell in another type: a conversion by a column read leaves the reported
// type undefined.
ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  // The text call must precede the byte count, since it may convert the cell and the count then
  // refers to the UTF-8 form. Using the count keeps embedded NULs.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::string_view Statement::column_text_view(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text != nullptr ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? std::string(name) : std::string();
}

// Keeps NULL apart from empty text, which column_text returns alike.
std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

std::string Statement::column_blob(int column) const {
  // SQLite gives a null pointer for a zero-length blob too, so NULL and an empty blob both become
  // an empty string.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// ---- ImmediateTransaction ----

Result<ImmediateTransaction> ImmediateTransaction::begin(Database& db) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up here, after the busy
  // timeout, and not midway through the work. The Database object must stay in place while the
  // transaction lives, as its address is kept.
  if (auto status = db.exec("BEGIN IMMEDIATE"); !status) return fail(status.error());
  return ImmediateTransaction(&db);
}

// SQLite may already have rolled back by itself after some errors; autocommit is then on again and
// no ROLLBACK is sent.
ImmediateTransaction::~ImmediateTransaction() {
  // A failed rollback leaves nothing better to do; SQLite rolls back when the connection closes.
  if (db_ != nullptr && sqlite3_get_autocommit(db_->handle()) == 0) {
    sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status ImmediateTransaction::commit() {
  if (db_ == nullptr) return fail("no transaction");
  // On failure db_ stays set, so the commit can be tried again or the destructor rolls back.
  if (auto status = db_->exec("COMMIT"); !status) return status;
  db_ = nullptr;
  return ok();
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Real:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Null:
      return "Null";
  }
  return "Null";
}

std::string invalid_column_type(const Statement& row, int column) {
  // The index shown counts from 0, so 8 means the ninth column.
  return fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(row.column_type(column)), column,
                     row.column_name(column));
}

}  // namespace kanvo::sqlite
