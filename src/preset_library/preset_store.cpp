/*
 * Turns the store's JSON into two lookup tables, and writes one preset's registration back into
 * that JSON. The readers work on StoreTables: read_store_tables fills it, store_categories and
 * preset_category answer from it. The write path edits the parsed document itself instead, so keys
 * the tables do not hold stay in it. write_official_store runs under one process-wide lock in a
 * fixed order: backup, parse, register_in, serialise, atomic replacement. The store is touched
 * only by that last step, so a failure in an earlier one leaves it as it was.
 */
#include "preset_library/preset_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/entries.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGroupsKey = "preset_virtual_store";
// Backups of one second beyond this many are refused rather than searched for without end.
constexpr int kMaxBackupsPerSecond = 100000;

// 0 or 1 for a group whose `type` is that integer; floats, texts and other numbers are not
// groups we read or touch.
std::optional<int> group_type(const Json& group) {
  const Json* type = json_get(group, "type");
  // A type of 1.0 is a float and stops here, so register_in does not count such a group as present
  // and adds one of its own.
  if (type == nullptr || !type->is_number_integer()) return std::nullopt;
  const auto value = json_value_u64(*type);
  if (value && *value <= 1) return static_cast<int>(*value);
  return std::nullopt;
}

// True for an empty text as well, which lets the write path take an empty store file as an empty
// document.
bool only_json_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

Json empty_group(int type) { return Json{{"type", type}, {"value", Json::array()}}; }

std::string errno_message(int error) { return posix_io::errno_text(error); }

// Copies the store's bytes into the backup folder under the first free name of this second:
// "CombinationPresetVirtualStore_{s}.json", then "..._{s}-1.json" and on. An earlier backup is
// never replaced; something other than a file under the name is a failure.
Result<fs::path> write_backup(const fs::path& dir, std::uint64_t seconds, std::string_view bytes, mode_t mode) {
  auto failure = [](int error) { return fail_fmt("备份官方 JSON 失败：{}", errno_message(error)); };
  // The temporary file lies in the backup folder itself, so the later rename stays within one
  // folder. mkostemp writes the chosen suffix into this string, which is why it must be mutable.
  std::string pattern = (dir / fmt::format(".CombinationPresetVirtualStore_{}.json.XXXXXX", seconds)).native();
  posix_io::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return failure(errno);
  const fs::path temp = pattern;
  // Takes the error by value: the callers' errno is read before close and unlink can overwrite it.
  auto abandon = [&](int error) {
    fd.reset();
    ::unlink(temp.c_str());
    return failure(error);
  };
  // mkostemp creates the file for its owner only; the backup gets the store's own permission bits,
  // whatever the umask.
  if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
  if (const int error = posix_io::write_all(fd.get(), bytes); error != 0) return abandon(error);
  // The bytes are flushed before the rename, so a finished backup name is not given to data still
  // waiting to be written.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (const int error = fd.close_checked(); error != 0) return abandon(error);

  // With _1700000000.json and _1700000000-1.json already there, numbers 0 and 1 give EEXIST and
  // number 2 takes _1700000000-2.json.
  for (int number = 0; number <= kMaxBackupsPerSecond; ++number) {
    const fs::path name = dir / (number == 0 ? fmt::format("CombinationPresetVirtualStore_{}.json", seconds)
                                             : fmt::format("CombinationPresetVirtualStore_{}-{}.json", seconds, number));
    const int error = rename_without_replacing(temp, name);
    if (error == 0) return name;
    if (error != EEXIST) return abandon(error);
    // lstat looks at the entry itself, so a symbolic link under the name is a failure even when it
    // points to a regular file.
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return abandon(errno);
    if (S_ISDIR(st.st_mode)) return abandon(EISDIR);
    if (!S_ISREG(st.st_mode)) return abandon(EEXIST);
  }
  return abandon(EEXIST);
}

// A value beyond 64 bits becomes the largest one instead of wrapping round to a small number.
std::uint64_t saturate_u64(uint128 value) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax ? kMax : static_cast<std::uint64_t>(value);
}

void update_relations(Json& relations, std::string_view category_id, std::string_view preset_id) {
  bool category_at_top = false;
  for (const Json& relation : relations) {
    // A missing parent_id is not equal to an empty text here, so only an explicit "" counts as the
    // top. The relation added otherwise goes to the end, where read_store_tables lets it win over
    // earlier ones.
    if (json_str(relation, "child_id") == category_id && json_str(relation, "parent_id") == std::string_view()) {
      category_at_top = true;
      break;
    }
  }
  if (!category_at_top) {
    relations.push_back(Json{{"child_id", category_id}, {"parent_id", ""}});
  }
  // The preset belongs to our category alone, wherever the user had moved it.
  Json kept = Json::array();
  // Drops every relation of the preset and then appends the new one: A under the top, P under X, B
  // under A becomes A under the top, B under A, P under A. Relations without a child_id are kept.
  // The moved-from array is replaced as a whole afterwards.
  for (Json& relation : relations) {
    if (json_str(relation, "child_id") != preset_id) kept.push_back(std::move(relation));
  }
  kept.push_back(Json{{"child_id", preset_id}, {"parent_id", category_id}});
  relations = std::move(kept);
}

bool has_node(const Json& nodes, std::string_view id) {
  for (const Json& node : nodes) {
    if (json_str(node, "id") == id) return true;
  }
  return false;
}

// Borrows the texts from write_official_store's arguments, so it must not outlive that call.
struct Registration {
  std::string_view category_id;
  std::string_view category_name;
  std::string_view preset_id;
  std::string_view preset_name;
  std::string_view user_id;
  std::uint64_t seconds = 0;
  std::uint64_t micros = 0;
};

void update_nodes(Json& nodes, const Registration& r) {
  if (!has_node(nodes, r.category_id)) {
    // Added only when no node has the id, so a category already present keeps its name and times.
    // Type 0 is what store_categories looks for; the preset node below gets type 1.
    nodes.push_back(Json{{"create_time", r.seconds},
                         {"id", r.category_id},
                         {"import_time", r.seconds},
                         {"import_time_us", r.micros},
                         {"name", r.category_name},
                         {"type", 0}});
  }
  // An existing preset node keeps its name: the user may have renamed it in JianyingPro.
  if (!has_node(nodes, r.preset_id)) {
    nodes.push_back(Json{{"copyright_type", ""},
                         {"enterprise_id", ""},
                         {"id", r.preset_id},
                         {"is_enterprise_edition", false},
                         {"name", r.preset_name},
                         {"save_from", 0},
                         {"subsystem_id", ""},
                         {"type", 1},
                         {"user_id", r.user_id}});
  }
}

constexpr std::string_view kNoGroupsText = "官方 JSON 缺少 preset_virtual_store 数组。";

// Applies the registration; false when the document has no place for our groups.
bool register_in(Json& root, const Registration& r) {
  if (root.is_null()) root = Json::object();
  if (!root.is_object()) return false;
  // operator[] inserts null for a missing key, so a missing list and an explicit null both get the
  // two empty groups.
  Json& groups = root[std::string(kGroupsKey)];
  if (groups.is_null()) groups = Json::array({empty_group(0), empty_group(1)});
  // Anything else there is JianyingPro's data in a form we do not know; replacing it would
  // drop every category of the user.
  if (!groups.is_array()) return false;

  // Both groups must exist before the next loop fills them; appending while it runs would
  // invalidate its iterators. If a type occurs more than once, each group of that type gets the
  // registration.
  for (const int type : {0, 1}) {
    bool present = false;
    for (const Json& group : groups) present = present || group_type(group) == type;
    if (!present) groups.push_back(empty_group(type));
  }
  for (Json& group : groups) {
    const auto type = group_type(group);
    if (!type) continue;
    Json& value = group["value"];
    if (!value.is_array()) value = Json::array();
    if (*type == 1) {
      update_relations(value, r.category_id, r.preset_id);
    } else {
      update_nodes(value, r);
    }
  }
  return true;
}

std::mutex& registration_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

StoreTables read_store_tables(const Json& root) {
  StoreTables tables;
  const Json* groups = json_arr(root, kGroupsKey);
  if (groups == nullptr) return tables;
  for (const Json& group : *groups) {
    const auto type = group_type(group);
    if (!type) continue;
    const Json* value = json_arr(group, "value");
    if (value == nullptr) continue;
    for (const Json& element : *value) {
      if (*type == 0) {
        const auto id = json_str(element, "id");
        if (!id) continue;
        StoreNode node;
        // A node without a name shows its id, and one without a usable type counts as a preset, so
        // it does not appear among the categories.
        node.name = std::string(json_str(element, "name").value_or(*id));
        node.kind = json_u64(element, "type").value_or(1);
        // A repeated id replaces the node but keeps its first place: A, B, A gives the order A, B
        // with the last A's name and kind.
        const auto [it, inserted] = tables.nodes.insert_or_assign(std::string(*id), std::move(node));
        if (inserted) tables.node_order.push_back(it->first);
      } else {
        const auto child = json_str(element, "child_id");
        if (!child) continue;
        tables.relations.insert_or_assign(std::string(*child),
                                          std::string(json_str(element, "parent_id").value_or("")));
      }
    }
  }
  return tables;
}

std::vector<StoreCategory> store_categories(const StoreTables& tables) {
  std::vector<StoreCategory> categories;
  for (const std::string& id : tables.node_order) {
    // The find cannot miss for tables from read_store_tables, which adds an id to node_order only
    // together with its node. Tables filled in another way must keep to this.
    const StoreNode& node = tables.nodes.find(id)->second;
    if (node.kind != 0) continue;
    StoreCategory category{id, node.name, std::nullopt};
    if (const auto it = tables.relations.find(id); it != tables.relations.end() && !it->second.empty()) {
      category.parent_id = it->second;
    }
    categories.push_back(std::move(category));
  }
  return categories;
}

PresetPlacement preset_category(const StoreTables& tables, std::string_view preset_id) {
  PresetPlacement placement;
  const auto relation = tables.relations.find(preset_id);
  // No relation and a relation to the top give the same empty placement. A parent without a node
  // still yields its id, with no name.
  if (relation == tables.relations.end() || relation->second.empty()) return placement;
  placement.category_id = relation->second;
  if (const auto node = tables.nodes.find(relation->second); node != tables.nodes.end()) {
    placement.category_name = node->second.name;
  }
  return placement;
}

fs::path store_backup_dir() { return app_data_dir() / "backups" / "virtual-store"; }

Result<std::optional<fs::path>> write_official_store(const fs::path& store_path, std::string_view category_id,
                                                     std::string_view category_name, std::string_view preset_id,
                                                     std::string_view preset_name, std::string_view user_id) {
  // An online installation on a worker and an import on the main thread must not read the
  // same old store and lose one another's update.
  std::lock_guard lock(registration_mutex());

  // Both stay empty when there is no store yet; the "{}" below then takes the same path as a store
  // that was read.
  std::optional<fs::path> backup;
  std::optional<mode_t> mode;
  std::string text = "{}";
  if (exists_following_links(store_path)) {
    // This time only names the backup; the registration reads the clock again once the backup is
    // done.
    const UnixTime first = current_unix_time();
    const fs::path dir = store_backup_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail_fmt("创建备份目录失败：{}", ec.message());
    // One reading serves the backup and the update, so the backup holds exactly what was
    // changed.
    auto bytes = read_regular_file(store_path);
    if (!bytes) return fail_fmt("备份官方 JSON 失败：{}", bytes.error());
    struct stat st {};
    if (::stat(store_path.c_str(), &st) != 0) return fail_fmt("备份官方 JSON 失败：{}", errno_message(errno));
    // Keeps the permission, set-id and sticky bits and drops the file type that st_mode also
    // holds.
    mode = st.st_mode & 07777;
    auto written = write_backup(dir, first.seconds, *bytes, *mode);
    if (!written) return std::unexpected(written.error());
    backup = std::move(*written);
    // Checked after the backup, so a store refused here or by the parser has already been copied.
    if (!is_valid_utf8(*bytes)) return fail_fmt("读取官方 JSON 失败：{}", kNotUtf8Text);
    text = std::move(*bytes);
  }
  const UnixTime now = current_unix_time();

  Json root = Json::object();
  if (!only_json_white_space(text)) {
    auto parsed = parse_json(text);
    if (!parsed) return fail_fmt("解析官方 JSON 失败：{}", parsed.error());
    root = std::move(*parsed);
  }
  Registration registration{category_id, category_name, preset_id, preset_name, user_id,
                            now.seconds, saturate_u64(now.micros)};
  if (!register_in(root, registration)) return fail(std::string(kNoGroupsText));

  std::string out;
  // The store's bytes were checked for UTF-8 but the caller's ids and names were not, so an
  // exception from serialising is turned into an ordinary failure while the old store is still in
  // place.
  try {
    out = to_pretty(root);
  } catch (const std::exception& e) {
    return fail_fmt("序列化官方 JSON 失败：{}", e.what());
  }
  AtomicWriteOptions options;
  options.mode = mode;
  options.messages = AtomicWriteMessages::all("写入官方 JSON 失败：{}");
  if (auto written = atomic_write_file(store_path, out, options); !written) return std::unexpected(written.error());
  return backup;
}

}  // namespace kanvo::preset_library
