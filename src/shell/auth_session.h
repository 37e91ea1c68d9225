// The login token kept between runs: sealed with AES-256-GCM under a key that lives only in
// the user's protected store, in the single-row table client_auth_session of the settings
// database, together with the token's expiry.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "platform/platform_ports.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace kanvo::shell {

inline constexpr std::string_view kLoginKeyService = "com.molan.tevani.login-encryption";
inline constexpr std::string_view kLoginKeyAccount = "pdfdr-ace-m7";

struct AuthSession {
  std::string token;
  std::uint64_t expires_at = 0;
  bool migrated = false;
};
OrderedJson to_answer_json(const AuthSession& session);

// The `exp` claim of a JSON Web Token, or "登录凭证格式异常，请重新登录。".
Result<std::uint64_t> token_expiry(std::string_view token);

// Strict Base64 with the URL-safe alphabet and no padding; nullopt on any deviation.
std::optional<std::string> base64url_decode(std::string_view text);

// The 32-byte key, the empty text when none is stored, or a message.
Result<std::string> read_credential_key(KeyStore& store);
Result<std::string> encrypt_credential(KeyStore& store, std::string_view plaintext);

enum class CredentialOpenFailure {
  Unavailable,  // the key cannot be had now; try again later
  Invalid,      // these bytes can never be opened
};
std::variant<std::string, CredentialOpenFailure> decrypt_credential(KeyStore& store, std::string_view sealed);

struct StoredAuth {
  std::string token;
  std::uint64_t expires_at = 0;
  bool present = false;
};

Status write_auth_tombstone(sqlite::Database& db);
Result<StoredAuth> read_auth(sqlite::Database& db, std::uint64_t now, KeyStore& store);

// The operations on an explicit folder; the commands pass app_data_dir().
Result<AuthSession> load_auth_session_in(const std::filesystem::path& folder, KeyStore& store,
                                         std::chrono::milliseconds busy_timeout = sqlite::kDefaultBusyTimeout);
Result<AuthSession> save_auth_session_in(const std::filesystem::path& folder, KeyStore& store, std::string_view token,
                                         bool only_if_missing,
                                         std::chrono::milliseconds busy_timeout = sqlite::kDefaultBusyTimeout);
Status clear_auth_session_in(const std::filesystem::path& folder, KeyStore& store,
                             const std::optional<std::string>& expected_token,
                             std::chrono::milliseconds busy_timeout = sqlite::kDefaultBusyTimeout);

}  // namespace kanvo::shell
