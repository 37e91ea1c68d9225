// Where the application keeps its data, how paths read as text, folder-name checks, the
// clock, and a few small file helpers every subsystem shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo {

// The per-user data folder (only computed; start-up and writers create what they need).
std::filesystem::path app_data_dir();

// A path as text for messages and answers: lossy UTF-8, verbatim prefixes turned back.
std::string display_path(const std::filesystem::path& path);

// A single folder name from the user or a manifest, trimmed; "{label}名称无效。" when it is
// empty, ".", holds a slash, a backslash, ".." or a control character.
Result<std::string> clean_folder_name(std::string_view value, std::string_view label);

// clean_folder_name for an entry of a library that keeps its own files beside its entries:
// a name among `reserved` (ASCII case ignored, as case-folding volumes compare them) is
// refused the same way, before any folder of that name can take the file's place.
Result<std::string> clean_entry_name(std::string_view value, std::string_view label,
                                     std::initializer_list<std::string_view> reserved);

// Microseconds need more than 64 bits only in theory; the type follows the stored width.
__extension__ typedef unsigned __int128 uint128;

struct UnixTime {
  std::uint64_t seconds = 0;
  uint128 micros = 0;
};

// Reads the clock once; both values are 0 before the epoch.
UnixTime current_unix_time();

// The same clock in nanoseconds since the epoch; 0 before the epoch.
uint128 current_unix_time_nanos();

// The microseconds as the signed 64-bit integer SQLite stores, saturating at its largest value.
std::int64_t unix_micros_i64(const UnixTime& t);

// Test hook: the clock current_unix_time reads. An empty function restores the system clock.
using SystemClockSource = std::function<std::chrono::system_clock::time_point()>;
void set_clock_for_testing(SystemClockSource clock);

// The path's last named component, trailing separators and "." ignored; nothing when the path
// is empty or ends in a root or "..".
std::optional<std::filesystem::path> last_path_component(const std::filesystem::path& path);

// "<dir>/<stem>.<ext>" for the first extension whose candidate exists (following links).
std::optional<std::filesystem::path> first_existing_file(const std::filesystem::path& dir,
                                                        std::string_view stem,
                                                        std::span<const std::string_view> exts);
inline std::optional<std::filesystem::path> first_existing_file(
    const std::filesystem::path& dir, std::string_view stem, std::initializer_list<std::string_view> exts) {
  return first_existing_file(dir, stem, std::span<const std::string_view>(exts.begin(), exts.size()));
}
// The display text (display_path) of first_existing_file's answer.
std::optional<std::string> first_existing_file_text(const std::filesystem::path& dir, std::string_view stem,
                                                    std::initializer_list<std::string_view> exts);

// Whether the path names anything, a folder, or a regular file, following links. A path that
// cannot be examined reads as not there.
bool exists_following_links(const std::filesystem::path& path);
bool is_dir_following_links(const std::filesystem::path& path);
bool is_file_following_links(const std::filesystem::path& path);

// Whether the path, links followed, is one of the data folder's files that hold keys or the
// login session: the agent context, anything named after the settings database (its journal
// holds old pages of it) and the web view's folder. Every route that reads a file a request
// names refuses these.
bool is_secret_data_file(const std::filesystem::path& path);

// Removes a folder tree if present; a link is removed as a link, never followed.
Status clear_dir_if_exists(const std::filesystem::path& path);

// Writes pretty JSON plus a line feed, creating parent folders; the file is replaced
// atomically (atomic_write_pretty_json), so concurrent saves never tear it. Messages:
// "创建目录失败：{}", "生成 JSON 失败：{}", "写入文件失败：{}".
Status write_json(const std::filesystem::path& path, const Json& value);
Status write_json(const std::filesystem::path& path, const OrderedJson& value);

// "file://" and the absolute path, every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace kanvo
