/*
 * Checks how a login token is parsed, sealed with a key from a key store, and kept as a single
 * database row. The tests climb in layers: base64url and expiry parsing first, then encryption
 * against an in-memory key store, then load, save and clear on a real SQLite file in a temporary
 * folder. The session tests share a pinned clock and one key store, so a row sealed by one call
 * can be opened by the next. Three row states matter throughout: no row, a live row, and a
 * tombstone, which records that a session was cleared.
 */
#include "shell/auth_session.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/client_settings.h"
#include "base/paths.h"
#include "support/fake_platform.h"
#include "support/temp_app_dir.h"

namespace kanvo::shell {
namespace {

using namespace std::chrono_literals;

// Every session test runs at this instant, so a token's fate depends on its offset from it: kNow +
// 100 is live, kNow is already expired.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr const char* kMalformed = "登录凭证格式异常，请重新登录。";
// Expected when the key cannot be read. The text promises that the record was left alone, so the
// tests using it also compare the row before and after.
constexpr const char* kUnreadable = "系统暂时无法读取安全登录凭证，原有记录未被覆盖，请稍后重试。";

// Unpadded encoder for building test tokens, independent of the decoder under test. The buffer may
// overflow its 32 bits without harm, because at most 13 low bits are still needed after a byte is
// added.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // Left-aligns the leftover bits and fills with zeros, as a strict decoder demands. For "f"
  // (01100110), 011001 gives Z, the remaining 10 becomes 100000, which is g, and the result is
  // "Zg".
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

// Takes the payload verbatim, so a test can pass a wrong exp type or something that is not an
// object. The third part is a fixed non-empty text, whatever the payload.
std::string jwt_with_payload(std::string_view payload_json) {
  return base64url(R"({"alg":"HS256"})") + "." + base64url(payload_json) + ".c2ln";
}

// The subject lets two tokens share an expiry and still be different strings, which the clear test
// relies on.
std::string jwt(std::uint64_t exp, std::string_view subject = "u1") {
  return jwt_with_payload(fmt::format(R"({{"sub":"{}","exp":{}}})", subject, exp));
}

TEST(TokenExpiry, AcceptsOnlyThreeNonEmptyPartsWithAnIntegerExp) {
  struct Case {
    const char* name;
    std::string token;
    // nullopt means that parsing must fail with kMalformed; a present 0 is a valid expiry and must
    // not be confused with that.
    std::optional<std::uint64_t> exp;
  };
  const std::string header = base64url(R"({"alg":"HS256"})");
  const std::string payload = base64url(R"({"exp":1700000100})");
  // The upper bound is tested on both sides: 9223372036854775807 is the largest signed 64-bit
  // value and passes, one more fails. This range also fits the signed expires_at column.
  const std::vector<Case> cases = {
      {"Valid", jwt(1700000100), 1700000100},
      {"ZeroExp", jwt_with_payload(R"({"exp":0})"), 0},
      {"LargestExp", jwt_with_payload(R"({"exp":9223372036854775807})"), 9223372036854775807ull},
      {"TwoParts", header + "." + payload, std::nullopt},
      {"FourParts", header + "." + payload + ".c2ln.x", std::nullopt},
      {"EmptySignature", header + "." + payload + ".", std::nullopt},
      {"EmptyHeader", "." + payload + ".c2ln", std::nullopt},
      {"PaddedPayload", header + "." + base64url(R"({"exp":1})") + "==.c2ln", std::nullopt},
      {"StandardAlphabet", header + ".eyJleHAiOjF9+/.c2ln", std::nullopt},
      // "eyJleHAiOjF9" is {"exp":1}; "eQ" decodes to one byte, "eR" leaves a non-zero bit unused.
      {"NonZeroUnusedBits", header + ".eyJleHAiOjF9eR.c2ln", std::nullopt},
      {"FractionExp", jwt_with_payload(R"({"exp":1.5})"), std::nullopt},
      {"WholeFloatExp", jwt_with_payload(R"({"exp":1.0})"), std::nullopt},
      {"TextExp", jwt_with_payload(R"({"exp":"1"})"), std::nullopt},
      {"NegativeExp", jwt_with_payload(R"({"exp":-1})"), std::nullopt},
      {"ExpTwoToThe63", jwt_with_payload(R"({"exp":9223372036854775808})"), std::nullopt},
      {"MissingExp", jwt_with_payload(R"({"sub":"u"})"), std::nullopt},
      {"PayloadNotJson", header + "." + base64url("exp") + ".c2ln", std::nullopt},
      {"PayloadNotObject", jwt_with_payload("[1]"), std::nullopt},
      {"TooLong", jwt_with_payload(fmt::format(R"({{"exp":1,"pad":"{}"}})", std::string(70000, 'a'))), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto exp = token_expiry(c.token);
    if (c.exp) {
      EXPECT_EQ(exp, Result<std::uint64_t>(*c.exp)) << c.name;
    } else {
      EXPECT_EQ(exp, Result<std::uint64_t>(fail(kMalformed))) << c.name;
    }
  }
}

TEST(Base64Url, DecodesStrictlyWithoutPadding) {
  EXPECT_EQ(base64url_decode(""), std::optional<std::string>(""));
  EXPECT_EQ(base64url_decode("Zg"), std::optional<std::string>("f"));
  EXPECT_EQ(base64url_decode("Zm8"), std::optional<std::string>("fo"));
  EXPECT_EQ(base64url_decode("Zm9v"), std::optional<std::string>("foo"));
  // These bytes need both characters that differ from standard base64: the values 62, 63 and 60
  // join to 11111011 11111111 plus two zero bits.
  EXPECT_EQ(base64url_decode("-_8"), std::optional<std::string>("\xfb\xff"));
  // "Zh" and "Zm9" have enough characters but leave non-zero unused bits: h is 100001, and its
  // last four bits belong to no byte. A lone "Z" carries six bits, less than one byte. The others
  // hold padding, standard-alphabet characters or a space.
  for (const char* bad : {"Zh", "Zm9", "Z", "Zg==", "Zm+v", "Zm/v", "Zm v"}) {
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
  }
}

class CredentialCryptoTest : public ::testing::Test {
 protected:
  // Starts empty for each test, so the first encryption has to create the key.
  testing::MemoryKeyStore store_;
};

TEST_F(CredentialCryptoTest, SealingsDifferAndBothOpen) {
  const std::string token = jwt(kNow + 100);
  const auto first = encrypt_credential(store_, token);
  const auto second = encrypt_credential(store_, token);
  ASSERT_TRUE(first && second);
  // Equal plaintexts must seal differently, so callers cannot compare ciphertexts to find out
  // whether two tokens match; they have to decrypt.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(store_.adds(), 1);  // the key is created once
  for (const auto& sealed : {*first, *second}) {
    // The fixed 47 bytes are a 19-byte header, a 12-byte nonce and a 16-byte tag. The body is as
    // long as the plaintext.
    EXPECT_EQ(sealed.size(), 47 + token.size());
    // The header ends in a NUL that counts towards its length, so the expected string needs the
    // explicit 19; without it the literal would stop at 18 characters.
    EXPECT_EQ(sealed.substr(0, 19), std::string("keychain-aesgcm-v1\0", 19));
    EXPECT_EQ(sealed.find(token), std::string::npos);
    const auto opened = decrypt_credential(store_, sealed);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened), token);
  }
}

TEST_F(CredentialCryptoTest, DamagedOrForeignBytesAreInvalidAndAMissingKeyUnavailable) {
  const auto sealed = encrypt_credential(store_, "payload");
  ASSERT_TRUE(sealed);
  struct Case {
    const char* name;
    std::string bytes;
    CredentialOpenFailure failure;
  };
  std::string flipped_body = *sealed;
  // Offset 31 is the first body byte, after header (0 to 18) and nonce (19 to 30). Offset 20 below
  // falls in the nonce, and the last byte belongs to the tag.
  flipped_body[31] ^= 0x01;
  std::string flipped_tag = *sealed;
  flipped_tag.back() ^= 0x80;
  std::string flipped_nonce = *sealed;
  flipped_nonce[20] ^= 0x01;
  std::string foreign = *sealed;
  foreign[0] = 'K';
  // The 46-byte case is one short of the smallest possible sealing, that of an empty plaintext, so
  // it must be refused on length before any slicing.
  const std::vector<Case> cases = {
      {"FlippedBody", flipped_body, CredentialOpenFailure::Invalid},
      {"FlippedTag", flipped_tag, CredentialOpenFailure::Invalid},
      {"FlippedNonce", flipped_nonce, CredentialOpenFailure::Invalid},
      {"ForeignHeader", foreign, CredentialOpenFailure::Invalid},
      {"FortySixBytes", sealed->substr(0, 46), CredentialOpenFailure::Invalid},
      {"HeaderOnly", sealed->substr(0, 19), CredentialOpenFailure::Invalid},
      {"Short", "keychain", CredentialOpenFailure::Invalid},
  };
  for (const auto& c : cases) {
    const auto opened = decrypt_credential(store_, c.bytes);
    ASSERT_TRUE(std::holds_alternative<CredentialOpenFailure>(opened)) << c.name;
    EXPECT_EQ(std::get<CredentialOpenFailure>(opened), c.failure) << c.name;
  }
  // The intact sealing is used from here on, so the result comes from the key store alone.
  // Unavailable must stay distinct from Invalid: loading a session discards an invalid row but
  // keeps one whose key is unavailable.
  store_.fail_reads(true);
  EXPECT_EQ(std::get<CredentialOpenFailure>(decrypt_credential(store_, *sealed)), CredentialOpenFailure::Unavailable);
  // Reads must work again before the key is erased, otherwise the last check would repeat the
  // failed read instead of testing a missing key.
  store_.fail_reads(false);
  store_.erase_all();
  EXPECT_EQ(std::get<CredentialOpenFailure>(decrypt_credential(store_, *sealed)), CredentialOpenFailure::Unavailable);
}

TEST_F(CredentialCryptoTest, KeyStoreOutcomesGiveTheirTexts) {
  struct Case {
    const char* name;
    // nullopt leaves the store without an item, while an empty string plants an item of length
    // zero. The first leads to key creation, the second is a malformed key.
    std::optional<std::string> stored_key;
    bool fail_reads;
    bool fail_adds;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"WrongLength", std::string(31, 'k'), false, false, "系统钥匙串中的登录保护密钥格式异常。"},
      {"EmptyItem", std::string(), false, false, "系统钥匙串中的登录保护密钥格式异常。"},
      {"ReadFails", std::nullopt, true, false, "系统钥匙串暂时无法读取登录保护密钥。"},
      {"AddFails", std::nullopt, false, true, "系统钥匙串无法保存登录保护密钥。"},
  };
  for (const auto& c : cases) {
    // A new store for each case keeps a planted key or a failure switch from affecting the next
    // one.
    testing::MemoryKeyStore store;
    if (c.stored_key) store.set(kLoginKeyService, kLoginKeyAccount, *c.stored_key);
    store.fail_reads(c.fail_reads);
    store.fail_adds(c.fail_adds);
    EXPECT_EQ(encrypt_credential(store, "t"), Result<std::string>(fail(c.error))) << c.name;
  }
}

TEST_F(CredentialCryptoTest, KeyCreatedConcurrentlyByAnotherProcessWins) {
  const std::string theirs(32, 'T');
  // Simulates another process adding its key while this one is creating its own. Encryption has to
  // adopt the stored key, or the sealing could not be opened later.
  store_.race_with(theirs);
  const auto sealed = encrypt_credential(store_, "token");
  ASSERT_TRUE(sealed);
  testing::MemoryKeyStore only_theirs;
  only_theirs.set(kLoginKeyService, kLoginKeyAccount, theirs);
  // Opening with a store that holds just the other key proves which key was used.
  EXPECT_EQ(std::get<std::string>(decrypt_credential(only_theirs, *sealed)), "token");
}

// An empty ciphertext stands for SQL NULL, which the tombstone has instead of a sealing.
struct StoredRow {
  std::optional<std::string> ciphertext;
  std::int64_t expires_at = 0;
};

class AuthSessionTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // Replaces the clock the session code reads. TearDown must undo this, or later tests in the
    // same process would keep the pinned time.
    set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); });
  }
  void TearDown() override {
    set_clock_for_testing({});
    TempAppDirTest::TearDown();
  }

  sqlite::Database open_db() {
    auto db = SettingsStore::connection(app_data());
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  // Reads the row through its own connection, bypassing the session code, so tests see what was
  // really written. nullopt means no row, which differs from a tombstone.
  std::optional<StoredRow> row() {
    auto db = open_db();
    auto select = db.prepare("SELECT ciphertext, expires_at FROM client_auth_session WHERE id = 1");
    EXPECT_TRUE(select.has_value());
    if (!select->step().value_or(false)) return std::nullopt;
    StoredRow r;
    // NULL has to be tested before reading the blob, so that it is not taken for an empty
    // ciphertext.
    if (!select->column_is_null(0)) r.ciphertext = select->column_blob(0);
    r.expires_at = select->column_int64(1);
    return r;
  }

  // Writes the row directly, including states that a save would not produce. The fixed id 1 makes
  // each call replace the previous row.
  void plant(const std::optional<std::string>& ciphertext, std::int64_t expires_at) {
    auto db = open_db();
    auto insert = db.prepare("INSERT OR REPLACE INTO client_auth_session (id, ciphertext, expires_at) VALUES (1, ?1, ?2)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(ciphertext ? insert->bind(1, sqlite::Blob{*ciphertext}) : insert->bind(1, nullptr));
    ASSERT_TRUE(insert->bind(2, expires_at) && insert->run());
  }

  // A tombstone needs a row: NULL ciphertext with expiry 0. An absent row gives false.
  bool is_tombstone() {
    const auto r = row();
    return r && !r->ciphertext && r->expires_at == 0;
  }

  Result<AuthSession> load() { return load_auth_session_in(app_data(), store_); }
  Result<AuthSession> save(const std::string& token, bool only_if_missing = false) {
    return save_auth_session_in(app_data(), store_, token, only_if_missing);
  }
  // Without an expected token the session is cleared whatever it holds; with one, a live session
  // is cleared if it holds that token.
  Status clear(std::optional<std::string> expected = std::nullopt) {
    return clear_auth_session_in(app_data(), store_, expected);
  }

  testing::MemoryKeyStore store_;
};

// The placeholder for success matches no error text, so an unexpected success fails the comparison
// visibly.
std::string error_of(const Result<AuthSession>& got) { return got ? std::string("<resolved>") : got.error(); }

// An error never matches. The migrated flag separates the two empty sessions: false when no row
// exists, true once a tombstone does.
bool same(const Result<AuthSession>& got, const AuthSession& want) {
  return got && got->token == want.token && got->expires_at == want.expires_at && got->migrated == want.migrated;
}

TEST_F(AuthSessionTest, MovesBetweenAbsentLiveAndCleared) {
  const std::string token = jwt(kNow + 3600);
  EXPECT_TRUE(same(load(), {"", 0, false}));
  EXPECT_TRUE(same(save(token), {token, kNow + 3600, true}));
  EXPECT_TRUE(same(load(), {token, kNow + 3600, true}));
  // Never the plain token on disk.
  EXPECT_EQ(row()->ciphertext->find(token), std::string::npos);
  EXPECT_EQ(row()->expires_at, static_cast<std::int64_t>(kNow + 3600));
  ASSERT_TRUE(clear());
  EXPECT_TRUE(is_tombstone());
  EXPECT_TRUE(same(load(), {"", 0, true}));
}

TEST_F(AuthSessionTest, ExpiredTokenIsNotStored) {
  // The boundary is inclusive: a token expiring exactly now counts as expired. Saving it succeeds
  // but yields the empty session and a tombstone.
  for (const std::uint64_t exp : {kNow - 1, kNow}) {
    EXPECT_TRUE(same(save(jwt(exp)), {"", 0, true})) << exp;
    EXPECT_TRUE(is_tombstone());
  }
  EXPECT_EQ(error_of(save("a.b")), kMalformed);
}

TEST_F(AuthSessionTest, MigrationStoresOnlyWhileTheRowIsAbsent) {
  const std::string legacy = jwt(kNow + 100, "legacy");
  const std::string current = jwt(kNow + 200, "current");
  // No row: the migrated token is stored.
  EXPECT_TRUE(same(save(legacy, true), {legacy, kNow + 100, true}));
  // A live row: it is answered, the given token ignored.
  EXPECT_TRUE(same(save(current, true), {legacy, kNow + 100, true}));
  // After a logout: the empty session, nothing stored.
  ASSERT_TRUE(clear());
  // The tombstone counts as a present row, so a leftover old token cannot log the user back in
  // after a logout.
  EXPECT_TRUE(same(save(current, true), {"", 0, true}));
  EXPECT_TRUE(is_tombstone());
  // A normal save after a logout stores again.
  EXPECT_TRUE(same(save(current), {current, kNow + 200, true}));
}

TEST_F(AuthSessionTest, ClearKeepsASessionThatAnotherLoginReplaced) {
  const std::string mine = jwt(kNow + 100, "mine");
  const std::string theirs = jwt(kNow + 100, "theirs");
  ASSERT_TRUE(save(theirs));
  // Both tokens expire at the same second, so the decision must rest on the token itself. A
  // mismatch still reports success, although the row stays.
  ASSERT_TRUE(clear(mine));
  EXPECT_TRUE(same(load(), {theirs, kNow + 100, true}));
  ASSERT_TRUE(clear(theirs));
  EXPECT_TRUE(is_tombstone());
  // With nothing stored, a clear with any expected token writes the tombstone too.
  std::filesystem::remove_all(app_data());
  ASSERT_TRUE(clear(mine));
  EXPECT_TRUE(is_tombstone());
}

TEST_F(AuthSessionTest, UnreadableRowsBecomeTheTombstoneOnLoad) {
  const std::string token = jwt(kNow + 100);
  const auto sealed = encrypt_credential(store_, token);
  ASSERT_TRUE(sealed);
  std::string flipped = *sealed;
  flipped[35] ^= 0x10;
  // This and the next two are sealed with the right key and decrypt cleanly, so they must be
  // caught by the checks that follow decryption: expiry against the column, token shape and UTF-8.
  const auto sealed_other = encrypt_credential(store_, jwt(kNow + 999));
  const auto sealed_not_token = encrypt_credential(store_, "not a token");
  const auto sealed_not_utf8 = encrypt_credential(store_, "\xff\xfe.a.b");
  struct Case {
    const char* name;
    std::optional<std::string> ciphertext;
    std::int64_t expires_at;
  };
  const std::vector<Case> cases = {
      {"ForeignHeader", "other-format-v1" + std::string(40, '\0'), static_cast<std::int64_t>(kNow + 100)},
      {"FortySixBytes", sealed->substr(0, 46), static_cast<std::int64_t>(kNow + 100)},
      {"FlippedByte", flipped, static_cast<std::int64_t>(kNow + 100)},
      {"ExpiryMismatch", *sealed_other, static_cast<std::int64_t>(kNow + 100)},
      {"NotAToken", *sealed_not_token, static_cast<std::int64_t>(kNow + 100)},
      {"NotUtf8", *sealed_not_utf8, static_cast<std::int64_t>(kNow + 100)},
      {"Expired", *sealed, static_cast<std::int64_t>(kNow)},
      {"ZeroExpiry", *sealed, 0},
      {"NegativeExpiry", *sealed, -5},
  };
  for (const auto& c : cases) {
    plant(c.ciphertext, c.expires_at);
    EXPECT_TRUE(same(load(), {"", 0, true})) << c.name;
    EXPECT_TRUE(is_tombstone()) << c.name;
  }
  // Control case: the same sealing with its matching expiry loads, so the failures above come from
  // what each case altered.
  plant(*sealed, static_cast<std::int64_t>(kNow + 100));
  EXPECT_TRUE(same(load(), {token, kNow + 100, true}));
}

TEST_F(AuthSessionTest, MissingKeyKeepsTheRowUntilTheNextSave) {
  const std::string token = jwt(kNow + 100);
  ASSERT_TRUE(save(token));
  const auto before = row();
  // Losing the key may be temporary, so the load must report an error rather than write a
  // tombstone over a row that could become readable again.
  store_.erase_all();
  EXPECT_EQ(error_of(load()), kUnreadable);
  EXPECT_EQ(row()->ciphertext, before->ciphertext);
  store_.fail_reads(true);
  EXPECT_FALSE(load());
  // Comparing the stored token with the expected one needs the key, so this clear fails and must
  // leave the row as it was.
  EXPECT_EQ(clear(token), Status(fail(kUnreadable)));
  EXPECT_EQ(row()->ciphertext, before->ciphertext);
  store_.fail_reads(false);
  // The next save creates a new key and replaces the row.
  const std::string next = jwt(kNow + 500, "next");
  EXPECT_TRUE(same(save(next), {next, kNow + 500, true}));
  EXPECT_TRUE(same(load(), {next, kNow + 500, true}));
}

TEST_F(AuthSessionTest, WrongLengthKeyRefusesToSave) {
  // Sixteen bytes is a legal AES key size, but a key of 32 is required. The save must neither
  // replace the stored key nor write a row.
  store_.set(kLoginKeyService, kLoginKeyAccount, std::string(16, 'k'));
  EXPECT_EQ(error_of(save(jwt(kNow + 100))), "系统钥匙串中的登录保护密钥格式异常。");
  EXPECT_FALSE(row().has_value());
}

TEST_F(AuthSessionTest, WaitsForAnotherWriterThenGivesItsBusyTexts) {
  ASSERT_TRUE(save(jwt(kNow + 100)));
  auto holder = open_db();
  // An immediate transaction takes the write lock at once. Even a load has to wait for it, since
  // loading may turn a bad row into a tombstone; the 50ms limit keeps the test short.
  auto tx = sqlite::ImmediateTransaction::begin(holder);
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ(error_of(load_auth_session_in(app_data(), store_, 50ms)), "登录状态正在保存，请稍后重试。");
  EXPECT_EQ(error_of(save_auth_session_in(app_data(), store_, jwt(kNow + 5), false, 50ms)),
            "登录状态正在保存，请稍后重试。");
  EXPECT_EQ(clear_auth_session_in(app_data(), store_, std::nullopt, 50ms),
            Status(fail("登录状态正在保存，请稍后重试退出。")));
}

}  // namespace
}  // namespace kanvo::shell
