// A save never replaces the only good copy with a bad one: the backup is always the value
// that was trusted before the current one, and reading falls back to it.
#include "shell/client_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::shell {

namespace {

namespace fs = std::filesystem;

// These three are the only keys validate_client_setting accepts. Loading validates rows by the
// same rule, so a row under any other key makes the whole load fail.
constexpr std::string_view kThirdPartyApis = "molan.thirdPartyApis";
constexpr std::string_view kDraftOutputDir = "molan.draftOutputDir";
constexpr std::string_view kCustomPresetDir = "molan.customPresetDir";

// Runs on every open, hence IF NOT EXISTS. The CHECK limits the session table to one row, which
// the ON CONFLICT(id) writes in auth_session.cpp rely on.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS client_settings ("
    "key TEXT PRIMARY KEY, value TEXT NOT NULL, previous_value TEXT);"
    "CREATE TABLE IF NOT EXISTS client_auth_session ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), ciphertext BLOB, expires_at INTEGER NOT NULL DEFAULT 0);";

// The file holds the AI-service keys the front end saves: only its owner may read it.
bool create_private_file(const fs::path& path) {
  // O_EXCL creates the file only when absent, with the owner-only mode from its first moment,
  // before SQLite could create it with its own default. An existing file counts as success and
  // keeps its mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EEXIST;
}

Status apply_setup(sqlite::Database& db) {
  if (auto s = db.exec("PRAGMA synchronous=FULL;"); !s) return s;
  if (auto s = db.exec(kSchema); !s) return s;
  // Writing the version takes the write lock; only write it when it differs, so an open
  // beside a running save waits for nothing and the save's own busy message stays reachable.
  auto version = db.prepare("PRAGMA user_version;");
  if (!version) return fail(version.error());
  auto row = version->step();
  if (!row) return fail(row.error());
  // A new database reports version 0 and is written once; later opens read 1 and leave here.
  if (*row && version->column_int64(0) == 1) return ok();
  return db.exec("PRAGMA user_version=1;");
}

bool is_folder_key(std::string_view key) { return key == kDraftOutputDir || key == kCustomPresetDir; }

bool is_valid_parameter(const Json& parameter) {
  return parameter.is_object() && json_str(parameter, "key").has_value() && json_str(parameter, "value").has_value();
}

// One bad parameter, or an empty parameter list, rejects the service, and validate_client_setting
// then rejects the whole list.
bool is_valid_service(const Json& service) {
  const Json* parameters = json_arr(service, "parameters");
  if (parameters == nullptr || parameters->empty()) return false;
  for (const auto& p : *parameters) {
    if (!is_valid_parameter(p)) return false;
  }
  return true;
}

}  // namespace

// The private file must exist before SQLite opens it, or SQLite would create it with another mode.
Result<sqlite::Database> SettingsStore::connection(const fs::path& folder, std::chrono::milliseconds busy_timeout) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("创建设置保存目录失败。");
  const fs::path file = folder / kSettingsFileName;
  if (!create_private_file(file)) return fail("打开设置备份失败，原有设置未被覆盖。");
  auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate, busy_timeout);
  if (!db) return fail("打开设置备份失败，原有设置未被覆盖。");
  if (!apply_setup(*db)) return fail("设置备份初始化失败，原有设置未被覆盖。");
  return db;
}

// Folder values may be any text without a zero byte, even empty. The service list may be [], and
// [{"parameters": [{"key": "k", "value": "v"}]}] passes, but [{"parameters": []}] fails.
Status validate_client_setting(std::string_view key, std::string_view value) {
  if (is_folder_key(key)) {
    if (value.find('\0') != std::string_view::npos) return fail("不支持保存此设置。");
    return ok();
  }
  if (key != kThirdPartyApis) return fail("不支持保存此设置。");
  auto parsed = parse_json(value);
  if (!parsed) return fail("AI 服务设置格式损坏，原有设置未被覆盖。");
  if (!parsed->is_array()) return fail("AI 服务设置必须是有效列表。");
  for (const auto& service : *parsed) {
    if (!is_valid_service(service)) return fail("AI 服务参数格式损坏，原有设置未被覆盖。");
  }
  return ok();
}

// The current value wins whenever it is valid; the backup is consulted only when it is not. The
// fallback is just returned, so the damaged row stays as it is until a later save.
Result<std::string> valid_client_setting_or_previous(std::string_view key, const std::string& value,
                                                     const std::optional<std::string>& backup) {
  if (validate_client_setting(key, value)) return value;
  if (backup && validate_client_setting(key, *backup)) return *backup;
  return fail("设置和备份均无法读取，已停止覆盖原有设置。请保留应用数据并联系技术支持。");
}

// Returns the setting now in effect, which with only_if_missing can be the stored one instead of
// the value passed in.
Result<std::string> save_client_setting_in(const fs::path& folder, std::string_view key, const std::string& value,
                                           bool only_if_missing, std::chrono::milliseconds busy_timeout) {
  if (auto valid = validate_client_setting(key, value); !valid) return fail(valid.error());
  // A blank folder or an empty list is valid in an ordinary save, where it clears the setting.
  // Here it is refused before the database is opened.
  if (only_if_missing) {
    const bool blank = trim_unicode(value).empty();
    bool empty_list = false;
    if (key == kThirdPartyApis) {
      auto parsed = parse_json(value);
      empty_list = parsed && parsed->is_array() && parsed->empty();
    }
    if (blank || empty_list) return fail("旧设置为空，不会覆盖已保存的设置。");
  }

  auto db = SettingsStore::connection(folder, busy_timeout);
  if (!db) return fail(db.error());
  // The old value is read and replaced under one write lock, so the backup comes from the very row
  // being overwritten.
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  if (!tx) return fail("设置正在保存，请稍后重试。");

  std::optional<std::pair<std::string, std::optional<std::string>>> stored;
  {
    auto select = db->prepare("SELECT value, previous_value FROM client_settings WHERE key = ?1");
    if (!select || !select->bind_all(key)) return fail("读取原设置失败，原有设置未被覆盖。");
    auto row = select->step();
    if (!row) return fail("读取原设置失败，原有设置未被覆盖。");
    if (*row) stored.emplace(select->column_text(0), select->column_optional_text(1));
  }

  // On the first save there is no older value, so the new one serves as its own backup.
  std::string previous = value;
  if (stored) {
    // With A stored over backup Z, saving B leaves B over A. If A is damaged but Z is valid, it
    // leaves B over Z. If neither is valid, the save stops and both stay for recovery.
    auto trusted = valid_client_setting_or_previous(key, stored->first, stored->second);
    if (!trusted) return fail(trusted.error());
    // Saving B again over B with backup A must not write, or B would also become the backup and A
    // would be lost.
    if (only_if_missing || stored->first == value) return *trusted;  // nothing to write; the guard rolls back
    previous = std::move(*trusted);
  }

  {
    auto upsert = db->prepare(
        "INSERT INTO client_settings (key, value, previous_value) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, previous_value = excluded.previous_value");
    if (!upsert || !upsert->bind_all(key, value, previous) || !upsert->run()) {
      return fail("保存设置失败，原有设置未被覆盖。");
    }
  }
  if (!tx->commit()) return fail("设置保存未完成，请重试；请勿关闭软件。");
  return value;
}

// All or nothing: one key whose value and backup are both invalid fails the load, so the caller
// never takes a partial map for the full settings. An empty table gives an empty map.
Result<std::map<std::string, std::string>> load_client_settings_in(const fs::path& folder) {
  auto db = SettingsStore::connection(folder);
  if (!db) return fail(db.error());
  auto select = db->prepare("SELECT key, value, previous_value FROM client_settings");
  if (!select) return fail("读取设置备份失败，原有设置未被覆盖。");
  std::map<std::string, std::string> settings;
  for (;;) {
    auto row = select->step();
    if (!row) return fail("读取设置备份失败，原有设置未被覆盖。");
    if (!*row) break;
    std::string key = select->column_text(0);
    auto value = valid_client_setting_or_previous(key, select->column_text(1), select->column_optional_text(2));
    if (!value) return fail(value.error());
    settings[std::move(key)] = std::move(*value);
  }
  return settings;
}

Result<std::string> save_client_setting(const std::string& key, const std::string& value,
                                        std::optional<bool> only_if_missing) {
  // An omitted flag means an ordinary save that replaces the stored value.
  return save_client_setting_in(app_data_dir(), key, value, only_if_missing.value_or(false));
}

Result<std::map<std::string, std::string>> load_client_settings() { return load_client_settings_in(app_data_dir()); }

}  // namespace kanvo::shell
