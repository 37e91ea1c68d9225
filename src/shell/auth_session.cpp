// A session that can never become readable again (foreign or damaged bytes, a token of the
// wrong form, a mismatching or passed expiry) is replaced by the tombstone on the first read;
// a key store that cannot answer now never costs the stored session.
#include "shell/auth_session.h"

#include <limits>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "shell/client_settings.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::shell {

namespace {

// Sealed layout, in order: this text, a zero byte, the nonce, the ciphertext (as long as the
// plaintext) and the tag. encrypt_credential and decrypt_credential must agree on it.
constexpr std::string_view kHeader = "keychain-aesgcm-v1";
constexpr std::size_t kHeaderSize = 19;  // the text and one zero byte
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 19 + 12 + 16 = 47 bytes, the size of a sealed empty text. A 100-byte token seals to 147 bytes.
constexpr std::size_t kMinSealed = kHeaderSize + kNonceSize + kTagSize;
constexpr std::size_t kKeySize = 32;
// Bound to every sealing, so a blob sealed for another purpose never opens as a session.
constexpr std::string_view kAssociatedData = "com.molan.tevani/login-session/v1";
// Saving runs token_expiry before sealing, so this limit also keeps the token's length well inside
// the int that OpenSSL takes.
constexpr std::size_t kMaxTokenSize = 65536;

constexpr const char* kTokenMalformed = "登录凭证格式异常，请重新登录。";
constexpr const char* kSessionUnreadable = "系统暂时无法读取安全登录凭证，原有记录未被覆盖，请稍后重试。";

// Frees the context on every return path. ctx is null when allocation failed, which users must
// check before the first call; a copy would free the same context twice, so copying is deleted.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Standard Base64's '+' and '/' and the padding '=' fall through to -1, which makes the decoder
// refuse the whole text.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::uint64_t now_seconds() { return current_unix_time().seconds; }

}  // namespace

OrderedJson to_answer_json(const AuthSession& session) {
  OrderedJson out = OrderedJson::object();
  out["token"] = session.token;
  out["expires_at"] = session.expires_at;
  out["migrated"] = session.migrated;
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Four characters carry three bytes, three carry two and two carry one. A single leftover
  // character has only 6 bits and cannot make a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    // At most 12 bits are pending after this step. Older bits, already written out, may shift off
    // the top of the unsigned buffer without harm.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The bits left over in the last character must be zero.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Splits the token at its dots and decodes only the middle part as JSON; the first and third need
// only be non-empty. Whether the expiry has passed is left to the caller.
Result<std::uint64_t> token_expiry(std::string_view token) {
  if (token.size() > kMaxTokenSize) return fail(kTokenMalformed);
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = token.find('.', start);
    const std::string_view part = token.substr(start, dot == std::string_view::npos ? token.npos : dot - start);
    // Testing the count before storing keeps the index inside parts and refuses a fourth part.
    // Empty parts, as in "a..b", "a.b." or an empty token, fail here too.
    if (count == 3 || part.empty()) return fail(kTokenMalformed);
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return fail(kTokenMalformed);
  const auto payload = base64url_decode(parts[1]);
  if (!payload) return fail(kTokenMalformed);
  const auto claims = parse_json(*payload);
  if (!claims) return fail(kTokenMalformed);
  const Json* exp = json_get(*claims, "exp");
  if (exp == nullptr) return fail(kTokenMalformed);
  const auto seconds = json_value_u64(*exp);
  // The expiry is stored in a signed 64-bit column, so a larger value would not survive the cast
  // made when saving.
  if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(kTokenMalformed);
  }
  return *seconds;
}

// Success has two forms that callers must tell apart: 32 bytes are the key, and an empty string
// means none is stored. encrypt_credential then creates one; decrypt_credential reports
// Unavailable.
Result<std::string> read_credential_key(KeyStore& store) {
  KeyStore::Read read = store.read(kLoginKeyService, kLoginKeyAccount);
  switch (read.found) {
    case KeyStore::Found::Item:
      // An item of the wrong length is an error, not a missing key, so encrypt_credential stops
      // instead of adding another.
      if (read.secret.size() != kKeySize) return fail("系统钥匙串中的登录保护密钥格式异常。");
      return std::string(read.secret.data(), read.secret.size());
    case KeyStore::Found::None:
      return std::string();
    case KeyStore::Found::Failure:
      break;
  }
  return fail("系统钥匙串暂时无法读取登录保护密钥。");
}

// Seals the text under the stored key, creating that key on first use. Each call draws a new
// random nonce, because GCM must not reuse a nonce under one key; the same token therefore seals
// to different bytes each time.
Result<std::string> encrypt_credential(KeyStore& store, std::string_view plaintext) {
  auto key = read_credential_key(store);
  if (!key) return fail(key.error());
  if (key->empty()) {
    std::string fresh(kKeySize, '\0');
    if (RAND_bytes(bytes_of(fresh), static_cast<int>(fresh.size())) != 1) {
      return fail("系统钥匙串无法保存登录保护密钥。");
    }
    const KeyStore::Added added = store.add(kLoginKeyService, kLoginKeyAccount, fresh);
    if (added == KeyStore::Added::Failure) return fail("系统钥匙串无法保存登录保护密钥。");
    // Read back: when another process created the key first, its key wins.
    key = read_credential_key(store);
    if (!key) return fail(key.error());
    if (key->empty()) return fail("系统登录保护密钥未保存。");
  }

  CipherCtx cipher;
  if (cipher.ctx == nullptr ||
      EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1) {
    return fail("登录保护初始化失败。");
  }
  std::string sealed(kHeader);
  sealed.push_back('\0');
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(bytes_of(nonce), static_cast<int>(nonce.size())) != 1) return fail("登录凭证加密失败。");
  sealed += nonce;
  std::string body(plaintext.size(), '\0');
  std::string tag(kTagSize, '\0');
  int len = 0;
  int final_len = 0;
  // The order matters: key and nonce, then the associated data (null output, so it is
  // authenticated but not written), then the text, then the final step. The tag exists only after
  // that final step.
  const bool sealed_ok =
      EVP_EncryptInit_ex(cipher.ctx, nullptr, nullptr, bytes_of(*key), bytes_of(nonce)) == 1 &&
      EVP_EncryptUpdate(cipher.ctx, nullptr, &len, bytes_of(kAssociatedData), static_cast<int>(kAssociatedData.size())) == 1 &&
      EVP_EncryptUpdate(cipher.ctx, bytes_of(body), &len, bytes_of(plaintext), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(cipher.ctx, bytes_of(body) + len, &final_len) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) == 1;
  if (!sealed_ok) return fail("登录凭证加密失败。");
  sealed += body;
  sealed += tag;
  return sealed;
}

// The kind of failure decides the session's fate: read_auth replaces the row on Invalid but leaves
// it alone on Unavailable. The format is checked before the key is read, so foreign bytes are
// recognised without asking the key store.
std::variant<std::string, CredentialOpenFailure> decrypt_credential(KeyStore& store, std::string_view sealed) {
  // The size test comes first so that reading the byte at index 18 stays in range.
  if (sealed.size() < kHeaderSize || sealed.substr(0, kHeader.size()) != kHeader || sealed[kHeader.size()] != '\0') {
    return CredentialOpenFailure::Invalid;
  }
  if (sealed.size() < kMinSealed) return CredentialOpenFailure::Invalid;
  auto key = read_credential_key(store);
  // A missing key counts as Unavailable, like a store that fails, because it proves nothing about
  // the sealed bytes.
  if (!key || key->empty()) return CredentialOpenFailure::Unavailable;

  CipherCtx cipher;
  if (cipher.ctx == nullptr ||
      EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1) {
    return CredentialOpenFailure::Unavailable;
  }
  const std::string_view nonce = sealed.substr(kHeaderSize, kNonceSize);
  // In a 147-byte blob the nonce is bytes 19 to 30, the body 31 to 130 and the tag 131 to 146.
  const std::string_view body = sealed.substr(kHeaderSize + kNonceSize, sealed.size() - kMinSealed);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string plain(body.size(), '\0');
  int len = 0;
  int final_len = 0;
  if (EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, bytes_of(*key), bytes_of(nonce)) != 1) {
    return CredentialOpenFailure::Unavailable;
  }
  // The associated data must equal that used for sealing, and the tag must be set before the final
  // step, which checks it. Until that step succeeds, plain holds unauthenticated bytes and must
  // not be used.
  const bool opened =
      EVP_DecryptUpdate(cipher.ctx, nullptr, &len, bytes_of(kAssociatedData), static_cast<int>(kAssociatedData.size())) == 1 &&
      EVP_DecryptUpdate(cipher.ctx, bytes_of(plain), &len, bytes_of(body), static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(cipher.ctx, bytes_of(plain) + len, &final_len) == 1;
  if (!opened) return CredentialOpenFailure::Invalid;
  return plain;
}

// Keeps the row but empties it, so a cleared session differs from one never stored: read_auth
// reports it as present with an empty token, and a save with only_if_missing leaves it alone. The
// caller must commit.
Status write_auth_tombstone(sqlite::Database& db) {
  auto statement = db.prepare(
      "INSERT INTO client_auth_session (id, ciphertext, expires_at) VALUES (1, NULL, 0) "
      "ON CONFLICT(id) DO UPDATE SET ciphertext = NULL, expires_at = 0");
  if (!statement || !statement->run()) return fail("清除本机登录状态失败，请重试。");
  return ok();
}

// May write a tombstone, so callers hold a write transaction and must commit after success. No row
// gives present = false; a tombstone gives present = true with an empty token; an error means the
// caller returns without committing.
Result<StoredAuth> read_auth(sqlite::Database& db, std::uint64_t now, KeyStore& store) {
  std::optional<std::string> sealed;
  std::int64_t expires_at = 0;
  {
    // The inner scope ends the SELECT before a tombstone is written to the same row.
    auto select = db.prepare("SELECT ciphertext, expires_at FROM client_auth_session WHERE id=1");
    if (!select) return fail("读取登录状态失败，未覆盖已保存凭证。");
    auto row = select->step();
    if (!row) return fail("读取登录状态失败，未覆盖已保存凭证。");
    if (!*row) return StoredAuth{};
    if (!select->column_is_null(0)) sealed = select->column_blob(0);
    expires_at = select->column_int64(1);
  }
  const StoredAuth cleared{"", 0, true};
  const auto tombstone = [&]() -> Result<StoredAuth> {
    if (auto written = write_auth_tombstone(db); !written) return fail(written.error());
    return cleared;
  };
  if (!sealed) return cleared;
  // The sign is tested first because a negative value cast to unsigned would look far in the
  // future. Expiry is inclusive: 1000 at time 1000 has passed. An expired session is cleared
  // without needing the key.
  if (expires_at <= 0 || static_cast<std::uint64_t>(expires_at) <= now) return tombstone();

  auto opened = decrypt_credential(store, *sealed);
  if (const auto* failure = std::get_if<CredentialOpenFailure>(&opened)) {
    if (*failure == CredentialOpenFailure::Unavailable) return fail(kSessionUnreadable);
    return tombstone();
  }
  std::string token = std::move(std::get<std::string>(opened));
  if (!is_valid_utf8(token)) return tombstone();
  const auto exp = token_expiry(token);
  // The expires_at column lies outside the sealed bytes, so it is trusted only when it equals the
  // claim inside the token.
  if (!exp || *exp != static_cast<std::uint64_t>(expires_at)) return tombstone();
  return StoredAuth{std::move(token), *exp, true};
}

// Takes the write lock even for a load, because read_auth may replace the row; the commit makes
// that replacement last.
Result<AuthSession> load_auth_session_in(const std::filesystem::path& folder, KeyStore& store,
                                         std::chrono::milliseconds busy_timeout) {
  const std::uint64_t now = now_seconds();
  auto db = SettingsStore::connection(folder, busy_timeout);
  if (!db) return fail(db.error());
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  if (!tx) return fail("登录状态正在保存，请稍后重试。");
  auto stored = read_auth(*db, now, store);
  if (!stored) return fail(stored.error());
  if (!tx->commit()) return fail("登录状态读取未完成，请重试。");
  // migrated carries present, so a cleared session answers true with an empty token and only a
  // missing row answers false.
  return AuthSession{std::move(stored->token), stored->expires_at, stored->present};
}

// The check for an existing session and the write happen under one lock, so no other login can
// slip in between. With only_if_missing, a tombstone counts as existing and the given token is not
// stored.
Result<AuthSession> save_auth_session_in(const std::filesystem::path& folder, KeyStore& store, std::string_view token,
                                         bool only_if_missing, std::chrono::milliseconds busy_timeout) {
  const std::uint64_t now = now_seconds();
  auto db = SettingsStore::connection(folder, busy_timeout);
  if (!db) return fail(db.error());
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  if (!tx) return fail("登录状态正在保存，请稍后重试。");

  if (only_if_missing) {
    auto stored = read_auth(*db, now, store);
    if (!stored) return fail(stored.error());
    if (stored->present) {
      // Nothing new is saved here, but read_auth may just have written a tombstone that needs this
      // commit.
      if (!tx->commit()) return fail("登录状态保存未完成，请重试。");
      return AuthSession{std::move(stored->token), stored->expires_at, true};
    }
  }

  const auto exp = token_expiry(token);
  if (!exp) return fail(exp.error());
  // An expired token is not an error: it clears whatever session was stored and answers with an
  // empty token. The bound matches read_auth, so a token saved here is not already expired by its
  // rule at the same second.
  if (now >= *exp) {
    if (auto written = write_auth_tombstone(*db); !written) return fail(written.error());
    if (!tx->commit()) return fail("清除过期登录状态失败。");
    return AuthSession{"", 0, true};
  }

  auto sealed = encrypt_credential(store, token);
  if (!sealed) return fail(sealed.error());
  {
    auto upsert = db->prepare(
        "INSERT INTO client_auth_session (id, ciphertext, expires_at) VALUES (1, ?1, ?2) "
        "ON CONFLICT(id) DO UPDATE SET ciphertext = excluded.ciphertext, expires_at = excluded.expires_at");
    // The cast cannot overflow, as token_expiry refuses values above the signed 64-bit maximum.
    if (!upsert || !upsert->bind_all(sqlite::Blob{*sealed}, static_cast<std::int64_t>(*exp)) || !upsert->run()) {
      return fail("登录凭证保存失败，未写入明文凭证。");
    }
  }
  if (!tx->commit()) return fail("登录凭证保存未完成，请重试。");
  return AuthSession{std::string(token), *exp, true};
}

// Without expected_token the session is cleared unconditionally and the key is not needed. With
// it, the stored token must be opened for comparison, so an unavailable key fails the call and
// leaves the session in place.
Status clear_auth_session_in(const std::filesystem::path& folder, KeyStore& store,
                             const std::optional<std::string>& expected_token, std::chrono::milliseconds busy_timeout) {
  auto db = SettingsStore::connection(folder, busy_timeout);
  if (!db) return fail(db.error());
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  if (!tx) return fail("登录状态正在保存，请稍后重试退出。");
  if (expected_token) {
    auto stored = read_auth(*db, now_seconds(), store);
    if (!stored) return fail(stored.error());
    // An empty stored token means no row or a tombstone; both go on to the write below, so a
    // tombstone exists afterwards even if nothing was stored before.
    if (!stored->token.empty() && stored->token != *expected_token) {
      // Another login replaced the session meanwhile; it stays.
      if (!tx->commit()) return fail("登录状态同步失败，请重试。");
      return ok();
    }
  }
  if (auto written = write_auth_tombstone(*db); !written) return fail(written.error());
  if (!tx->commit()) return fail("本机登录状态清除失败，请重试。");
  return ok();
}

}  // namespace kanvo::shell
