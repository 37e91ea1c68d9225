/*
 * Keeps secrets in a single JSON object on disk, as hex so that arbitrary bytes fit in a JSON
 * string. Both operations take the mutex and load the file afresh; add then rewrites it whole. A
 * missing file counts as an empty store, an unreadable one as a failure.
 */
#include "web_harness/file_key_store.h"

#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/json.h"

namespace kanvo::web_harness {

namespace {

// {"<service>/<account>": "<secret as hex>"}
std::string item_key(std::string_view service, std::string_view account) {
  return std::string(service) + "/" + std::string(account);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // unsigned char keeps bytes above 0x7f from giving a negative index.
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // Only lower case is accepted, which is what to_hex writes.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4a" this is 4 * 16 + 10 = 74.
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// The stored items; none when the file is missing; nullopt when it cannot be read.
std::optional<Json> load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Json::object();
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!in || !parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

KeyStore::Read FileKeyStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  const auto items = load(file_);
  if (!items) return {Found::Failure, {}};
  const auto stored = json_str(*items, item_key(service, account));
  if (!stored) return {Found::None, {}};
  auto secret = from_hex(*stored);
  if (!secret) return {Found::Failure, {}};
  return {Found::Item, std::move(*secret)};
}

KeyStore::Added FileKeyStore::add(std::string_view service, std::string_view account, std::string_view secret) {
  // Held from load to write; otherwise two adds could start from the same contents and the later
  // write would drop the other's item.
  std::lock_guard lock(mutex_);
  auto items = load(file_);
  // Stopping here keeps a file that could not be parsed from being replaced by one holding just
  // the new item.
  if (!items) return Added::Failure;
  const std::string key = item_key(service, account);
  // An existing item is left as it is.
  if (items->contains(key)) return Added::Duplicate;
  (*items)[key] = to_hex(secret);
  if (!atomic_write_file(file_, to_compact(*items))) return Added::Failure;
  std::error_code ec;
  std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  return Added::Ok;
}

}  // namespace kanvo::web_harness
