// The settings the backend must trust across restarts, kept in client-settings.sqlite3 with
// a backup of the last valid value of each key. The login session (auth_session.h) shares
// the database file and its connection set-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"

namespace kanvo::shell {

inline constexpr std::string_view kSettingsFileName = "client-settings.sqlite3";

struct SettingsStore {
  // Opens (creating with mode 0600 when missing) the database in `folder` and applies the
  // set-up; the busy timeout is a parameter only so tests need not wait five seconds.
  static Result<sqlite::Database> connection(const std::filesystem::path& folder,
                                             std::chrono::milliseconds busy_timeout = sqlite::kDefaultBusyTimeout);
};

Status validate_client_setting(std::string_view key, std::string_view value);
Result<std::string> valid_client_setting_or_previous(std::string_view key, const std::string& value,
                                                     const std::optional<std::string>& backup);

// The operations on an explicit folder; the commands pass app_data_dir().
Result<std::string> save_client_setting_in(const std::filesystem::path& folder, std::string_view key,
                                           const std::string& value, bool only_if_missing,
                                           std::chrono::milliseconds busy_timeout = sqlite::kDefaultBusyTimeout);
Result<std::map<std::string, std::string>> load_client_settings_in(const std::filesystem::path& folder);

// The front-end commands.
Result<std::string> save_client_setting(const std::string& key, const std::string& value,
                                        std::optional<bool> only_if_missing);
Result<std::map<std::string, std::string>> load_client_settings();

}  // namespace kanvo::shell
