/*
 * Checks the store of client settings, where each key has a row with its current value and one
 * backup. Saves pass through validation, then the database; the tests read and plant rows through
 * separate connections, so they can compare the answer of a call with what is on disk. Damaged
 * rows are planted directly, because validation would refuse them. The same database file also
 * holds the login session table.
 */
#include "shell/client_settings.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sqlite.h"
#include "support/temp_app_dir.h"

namespace kanvo::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kApis = "molan.thirdPartyApis";
constexpr const char* kDraftDir = "molan.draftOutputDir";
constexpr const char* kPresetDir = "molan.customPresetDir";
// Smallest useful list: one element with a non-empty parameters array whose key and value are both
// strings.
constexpr const char* kValidApis = R"([{"name":"x","parameters":[{"key":"api_key","value":"s"}]}])";
constexpr const char* kBothBroken = "设置和备份均无法读取，已停止覆盖原有设置。请保留应用数据并联系技术支持。";

using Settings = std::map<std::string, std::string>;

// previous is nullopt when the backup column is NULL, as in a planted row without a backup.
struct Row {
  std::string value;
  std::optional<std::string> previous;
  bool operator==(const Row&) const = default;
};

class ClientSettingsTest : public testing::TempAppDirTest {
 protected:
  std::filesystem::path db_path() const { return app_data() / "client-settings.sqlite3"; }

  sqlite::Database open_db() {
    auto db = SettingsStore::connection(app_data());
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  // A failed step is reported as a test failure, so nullopt stands for a missing row.
  std::optional<Row> row(const std::string& key) {
    auto db = open_db();
    auto select = db.prepare("SELECT value, previous_value FROM client_settings WHERE key = ?1");
    EXPECT_TRUE(select && select->bind_all(key));
    auto step = select->step();
    EXPECT_TRUE(step.has_value());
    if (!*step) return std::nullopt;
    return Row{select->column_text(0), select->column_optional_text(1)};
  }

  // Skips validation and the backup logic, which makes it possible to store broken JSON with a
  // chosen backup.
  void plant(const std::string& key, const std::string& value, const std::optional<std::string>& previous) {
    auto db = open_db();
    auto insert = db.prepare("INSERT OR REPLACE INTO client_settings (key, value, previous_value) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(insert && insert->bind_all(key, value, previous) && insert->run());
  }

  // Uses the default lock wait; the lock test calls the function directly to pass a short one.
  Result<std::string> save(const std::string& key, const std::string& value, bool only_if_missing = false) {
    return save_client_setting_in(app_data(), key, value, only_if_missing);
  }
};

TEST_F(ClientSettingsTest, ValidatesKeysAndValuesBeforeOpeningTheStore) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    bool only_if_missing;
    std::optional<std::string> error;  // nullopt: stored as given
  };
  // The refusals depend on key, value and flag together: "[]" and blank folders are stored by a
  // normal save, but refused with only_if_missing, where an empty old setting carries nothing
  // worth migrating. Blank includes the wide space U+3000.
  const std::vector<Case> cases = {
      {"EmptyFolderText", kDraftDir, "", false, std::nullopt},
      {"FolderWithNul", kDraftDir, std::string("a\0b", 3), false, "不支持保存此设置。"},
      {"UnknownKey", "molan.theme", "dark", false, "不支持保存此设置。"},
      {"MisCasedKey", "molan.DraftOutputDir", "/d", false, "不支持保存此设置。"},
      {"EmptyList", kApis, "[]", false, std::nullopt},
      {"EmptyListOnlyIfMissing", kApis, "[]", true, "旧设置为空，不会覆盖已保存的设置。"},
      {"EmptyParameters", kApis, R"([{"parameters":[]}])", false, "AI 服务参数格式损坏，原有设置未被覆盖。"},
      {"NumericParameterValue", kApis, R"([{"parameters":[{"key":"k","value":1}]}])", false,
       "AI 服务参数格式损坏，原有设置未被覆盖。"},
      {"SecondElementBroken", kApis, R"([{"parameters":[{"key":"k","value":"v"}]},3])", false,
       "AI 服务参数格式损坏，原有设置未被覆盖。"},
      {"ObjectInsteadOfList", kApis, R"({"parameters":[]})", false, "AI 服务设置必须是有效列表。"},
      {"NotJson", kApis, "[{", false, "AI 服务设置格式损坏，原有设置未被覆盖。"},
      {"ValidList", kApis, kValidApis, false, std::nullopt},
      {"BlanksOnlyIfMissing", kPresetDir, " \t\u3000", true, "旧设置为空，不会覆盖已保存的设置。"},
      {"BlanksStoredWithoutFlag", kPresetDir, "  ", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts without a database, so the file check below shows whether this very save
    // opened the store.
    std::filesystem::remove_all(app_data());
    const auto saved = save(c.key, c.value, c.only_if_missing);
    if (c.error) {
      EXPECT_EQ(saved, Result<std::string>(fail(*c.error))) << c.name;
      // A refused value never reaches the database.
      EXPECT_FALSE(std::filesystem::exists(db_path())) << c.name;
    } else {
      EXPECT_EQ(saved, Result<std::string>(c.value)) << c.name;
      // A first save has no older value, so it fills the backup with the new value itself. Calling
      // row() opens the database and may create it, so the refused branch checks the file instead.
      EXPECT_EQ(row(c.key), (Row{c.value, c.value})) << c.name;
    }
  }
}

TEST_F(ClientSettingsTest, SavesShiftTheTrustedValueIntoTheBackup) {
  EXPECT_EQ(save(kDraftDir, "/a"), Result<std::string>("/a"));
  // Follows value and backup through the steps: "/a" gives /a with backup /a, then "/b" gives /b
  // with backup /a. If repeating "/b" shifted again, the backup would become /b and the older
  // value would be lost.
  EXPECT_EQ(row(kDraftDir), (Row{"/a", "/a"}));
  EXPECT_EQ(save(kDraftDir, "/b"), Result<std::string>("/b"));
  EXPECT_EQ(row(kDraftDir), (Row{"/b", "/a"}));
  // The same value again writes nothing: the backup stays the older value.
  EXPECT_EQ(save(kDraftDir, "/b"), Result<std::string>("/b"));
  EXPECT_EQ(row(kDraftDir), (Row{"/b", "/a"}));
  // Migration with a row present answers what is stored and changes nothing.
  EXPECT_EQ(save(kDraftDir, "/legacy", true), Result<std::string>("/b"));
  EXPECT_EQ(row(kDraftDir), (Row{"/b", "/a"}));
  // Migration without a row stores as a normal save.
  EXPECT_EQ(save(kPresetDir, "/p", true), Result<std::string>("/p"));
  EXPECT_EQ(row(kPresetDir), (Row{"/p", "/p"}));
}

TEST_F(ClientSettingsTest, DamagedValueFallsBackToItsBackup) {
  plant(kApis, "not json", "[]");
  // The load answers the backup in place of the broken value and reports no error.
  EXPECT_EQ(load_client_settings_in(app_data()), (Result<Settings>(Settings{{kApis, "[]"}})));
  // A migration answers the backup and leaves the damaged row alone.
  EXPECT_EQ(save(kApis, kValidApis, true), Result<std::string>("[]"));
  EXPECT_EQ(row(kApis), (Row{"not json", "[]"}));
  // The next save keeps the trusted backup, not the damaged value.
  EXPECT_EQ(save(kApis, kValidApis), Result<std::string>(kValidApis));
  // Copying the current value into the backup as usual would store "not json" there and drop the
  // last readable value.
  EXPECT_EQ(row(kApis), (Row{kValidApis, "[]"}));
}

TEST_F(ClientSettingsTest, ValueAndBackupBothDamagedBlockLoadAndSave) {
  plant(kDraftDir, "/fine", "/fine");
  // Broken JSON with a NULL backup leaves nothing to fall back to.
  plant(kApis, "{", std::nullopt);
  // One unrecoverable row fails the whole load, although the folder setting beside it is fine.
  // Returning the rest would make the lost setting look as if it had never been set.
  EXPECT_EQ(load_client_settings_in(app_data()), (Result<Settings>(fail(kBothBroken))));
  // Even a valid new value is refused, so the damaged text stays in place for recovery.
  EXPECT_EQ(save(kApis, kValidApis), Result<std::string>(fail(kBothBroken)));
  EXPECT_EQ(row(kApis), (Row{"{", std::nullopt}));
}

TEST_F(ClientSettingsTest, LoadAnswersEveryKeyAndAnEmptyStoreAsEmpty) {
  // A store with no rows is a success with an empty map, not an error.
  EXPECT_EQ(load_client_settings_in(app_data()), (Result<Settings>(Settings{})));
  ASSERT_TRUE(save(kPresetDir, "/p"));
  ASSERT_TRUE(save(kApis, "[]"));
  EXPECT_EQ(load_client_settings_in(app_data()), (Result<Settings>(Settings{{kApis, "[]"}, {kPresetDir, "/p"}})));
}

TEST_F(ClientSettingsTest, SaveFailsWhileAnotherConnectionHoldsTheWriteLock) {
  ASSERT_TRUE(save(kDraftDir, "/a"));
  auto holder = open_db();
  // Takes the write lock without changing anything, so the save below has to give up after its
  // 50ms wait.
  auto tx = sqlite::ImmediateTransaction::begin(holder);
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ(save_client_setting_in(app_data(), kDraftDir, "/b", false, 50ms),
            Result<std::string>(fail("设置正在保存，请稍后重试。")));
  // Releases the lock before row() opens another connection. The unchanged row then shows that the
  // refused save left nothing behind.
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(row(kDraftDir), (Row{"/a", "/a"}));
}

TEST_F(ClientSettingsTest, StoreFileIsPrivateAndSetUpOnEveryOpen) {
  ASSERT_TRUE(save(kDraftDir, "/a"));
  // The struct keyword is needed because stat is also the name of the function.
  struct stat st {};
  ASSERT_EQ(::stat(db_path().c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves read and write to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto db = open_db();
  auto version = db.prepare("PRAGMA user_version");
  ASSERT_TRUE(version && version->step().value_or(false));
  EXPECT_EQ(version->column_int64(0), 1);
  // Both tables must exist although just a setting was saved, because opening the store sets up
  // the whole schema, including the table the login session uses.
  auto tables = db.prepare("SELECT count(*) FROM sqlite_master WHERE name IN ('client_settings','client_auth_session')");
  ASSERT_TRUE(tables && tables->step().value_or(false));
  EXPECT_EQ(tables->column_int64(0), 2);
}

TEST_F(ClientSettingsTest, FolderThatCannotBeCreatedIsReported) {
  // A regular file where a parent folder is needed makes creation fail whatever permissions the
  // test runs with.
  testing::write_file(root() / "blocker", "x");
  EXPECT_EQ(save_client_setting_in(root() / "blocker" / "sub", kDraftDir, "/a", false),
            Result<std::string>(fail("创建设置保存目录失败。")));
}

}  // namespace
}  // namespace kanvo::shell
