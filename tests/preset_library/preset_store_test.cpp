/*
 * Checks how a preset is registered in the official store file and how that file is read back.
 * Registration goes through write_official_store(), which backs up an existing store, adds the
 * missing nodes and relations and replaces the file; the tests look at the returned backup path,
 * the store's text and what is left in both folders. The fixture stops the clock, because backup
 * names and the category's times derive from it, and the hooks for clock and write faults are
 * global, so they are reset after each test. The reading tests need only JSON text and check the
 * tables and lookups built from it.
 */
#include "preset_library/preset_store.h"

#include <chrono>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Together these give the times in kCategoryNode: 1700000123 in seconds, and 1700000123 * 1000000
// + 456789 = 1700000123456789 in microseconds. A change here has to be made there too.
constexpr std::uint64_t kSeconds = 1'700'000'123;
constexpr std::uint64_t kMicrosOfSecond = 456'789;

// Strings at namespace scope are initialized from top to bottom within a file, so kBrand has to
// stand before those built from it, and kFresh after its four parts.
const std::string kBrand(kBrandCategoryId);
const std::string kCategoryNode = R"({"create_time":1700000123,"id":")" + kBrand +
                                  R"(","import_time":1700000123,"import_time_us":1700000123456789,"name":"墨岚剪辑","type":0})";
const std::string kPresetNode =
    R"({"copyright_type":"","enterprise_id":"","id":"p1","is_enterprise_edition":false,"name":"预设一","save_from":0,"subsystem_id":"","type":1,"user_id":"u9"})";
const std::string kCategoryTop = R"({"child_id":")" + kBrand + R"(","parent_id":""})";
const std::string kPresetRelation = R"({"child_id":"p1","parent_id":")" + kBrand + R"("})";
// The groups that a registration of p1 creates from nothing: nodes first, relations second, and
// the category ahead of the preset in both.
const std::string kFresh = R"([{"type":0,"value":[)" + kCategoryNode + "," + kPresetNode + R"(]},{"type":1,"value":[)" +
                           kCategoryTop + "," + kPresetRelation + "]}]";

// The hook keeps returning this one moment until it is replaced, so registrations that follow each
// other fall into the same second.
void fix_clock(std::uint64_t seconds, std::uint64_t micros) {
  set_clock_for_testing([seconds, micros] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) + std::chrono::microseconds(micros));
  });
}

// A missing folder gives an empty set, where directory_iterator would throw. The set also makes
// comparisons independent of the listing order.
std::set<std::string> folder_names(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class PresetStoreTest : public testing::TempAppDirTest {
 protected:
  // Creates the folder but no store, so a test that writes none covers the first registration
  // ever.
  void SetUp() override {
    TempAppDirTest::SetUp();
    fs::create_directories(combination());
    fix_clock(kSeconds, kMicrosOfSecond);
  }
  // Both hooks outlive the fixture object. Left set, they would give later tests in the same
  // process a stopped clock or failing writes.
  void TearDown() override {
    set_clock_for_testing({});
    set_atomic_write_fault_for_testing({});
    TempAppDirTest::TearDown();
  }
  fs::path combination() const { return home() / "JianyingPro" / "Combination"; }
  fs::path store() const { return combination() / std::string(kStoreFileName); }
  fs::path backup_named(std::string_view name) const { return store_backup_dir() / std::string(name); }
  // The name a backup gets when no other was made in that second:
  // CombinationPresetVirtualStore_1700000123.json.
  fs::path first_backup() const { return backup_named(fmt::format("CombinationPresetVirtualStore_{}.json", kSeconds)); }

  // The arguments match kPresetNode and kPresetRelation. A success holds the path of the backup,
  // or std::nullopt when there was no store to back up; a failure holds the message.
  Result<std::optional<fs::path>> register_p1() {
    return write_official_store(store(), kBrandCategoryId, kBrandCategoryName, "p1", "预设一", "u9");
  }
};

// Exactly one of after and error is filled. A case with an error also needs before, since the test
// compares the untouched store with it.
struct StoreCase {
  const char* label;
  std::optional<std::string> before;  // none: no store file
  std::string after;                  // the expected document, or
  std::string error;                  // the refusal, the store left as it was
};

// Missing, blank, null and empty stores are filled from scratch, while any other wrong shape is
// refused. Existing entries win: a node with the same id keeps its name and extra keys. Only the
// preset's relations are replaced: p1 under "c-user" and under "" both go, and one under the brand
// category is added at the end. The brand category's relation to another parent stays beside the
// new top one. A group that is missing is appended, so with only a type 1 group present the type 0
// group comes second.
TEST_F(PresetStoreTest, RegistersIntoEveryKindOfStore) {
  // A node that does not belong to the registration. It must come through unchanged, with the new
  // nodes placed after it.
  const std::string user_category = R"({"id":"c-user","name":"我的","type":0})";
  const std::vector<StoreCase> cases = {
      {"no file", std::nullopt, R"({"preset_virtual_store":)" + kFresh + "}", ""},
      {"empty file", "", R"({"preset_virtual_store":)" + kFresh + "}", ""},
      {"white space only", " \n\t ", R"({"preset_virtual_store":)" + kFresh + "}", ""},
      {"root null", "null", R"({"preset_virtual_store":)" + kFresh + "}", ""},
      {"empty object", "{}", R"({"preset_virtual_store":)" + kFresh + "}", ""},
      {"groups null, other keys kept", R"({"preset_virtual_store":null,"v":1.0})",
       R"({"preset_virtual_store":)" + kFresh + R"(,"v":1.0})", ""},
      {"not JSON", R"({"preset_virtual_store": [)", "", "解析官方 JSON 失败："},
      {"groups an object", R"({"preset_virtual_store":{"type":0}})", "",
       "官方 JSON 缺少 preset_virtual_store 数组。"},
      {"groups a text", R"({"preset_virtual_store":"x"})", "", "官方 JSON 缺少 preset_virtual_store 数组。"},
      {"root array", R"([{"type":0,"value":[]}])", "", "官方 JSON 缺少 preset_virtual_store 数组。"},
      {"root number", "5", "", "官方 JSON 缺少 preset_virtual_store 数组。"},
      {"two integer node groups both receive the nodes",
       R"({"preset_virtual_store":[{"type":0,"value":[]},{"type":0,"value":[)" + user_category + R"(]}]})",
       R"({"preset_virtual_store":[{"type":0,"value":[)" + kCategoryNode + "," + kPresetNode +
           R"(]},{"type":0,"value":[)" + user_category + "," + kCategoryNode + "," + kPresetNode +
           R"(]},{"type":1,"value":[)" + kCategoryTop + "," + kPresetRelation + "]}]}",
       ""},
      {"our category under another parent stays, a top relation is added",
       R"({"preset_virtual_store":[{"type":1,"value":[{"child_id":")" + kBrand + R"(","parent_id":"c-user"}]}]})",
       R"({"preset_virtual_store":[{"type":1,"value":[{"child_id":")" + kBrand + R"(","parent_id":"c-user"},)" +
           kCategoryTop + "," + kPresetRelation + R"(]},{"type":0,"value":[)" + kCategoryNode + "," + kPresetNode +
           "]}]}",
       ""},
      {"preset moved by the user is moved back; unknown keys and members kept",
       R"({"a":{"b":[1,2.5]},"preset_virtual_store":[{"type":1,"value":[{"child_id":"p1","parent_id":"c-user","x":1},)"
       R"({"child_id":"p1","parent_id":""},{"child_id":"c-user","parent_id":"","note":"保留"},7]},)"
       R"({"type":0,"value":[{"id":"p1","name":"改过的名字","type":1,"extra":{"k":true}}],"more":"y"}],"z":18446744073709551615})",
       R"({"a":{"b":[1,2.5]},"preset_virtual_store":[{"type":1,"value":[{"child_id":"c-user","parent_id":"","note":"保留"},7,)" +
           kCategoryTop + "," + kPresetRelation + R"(]},{"more":"y","type":0,"value":[{"id":"p1","name":"改过的名字","type":1,"extra":{"k":true}},)" +
           kCategoryNode + R"(]}],"z":18446744073709551615})",
       ""},
      {"renamed category node keeps its name",
       R"({"preset_virtual_store":[{"type":0,"value":[{"id":")" + kBrand + R"(","name":"别名","type":0}]},{"type":1,"value":[]}]})",
       R"({"preset_virtual_store":[{"type":0,"value":[{"id":")" + kBrand + R"(","name":"别名","type":0},)" + kPresetNode +
           R"(]},{"type":1,"value":[)" + kCategoryTop + "," + kPresetRelation + "]}]}",
       ""},
      {"float and text types left alone, integer groups appended",
       R"({"preset_virtual_store":[{"type":0.0,"value":[]},{"type":"0","value":[]},{"type":-1},"x"]})",
       R"({"preset_virtual_store":[{"type":0.0,"value":[]},{"type":"0","value":[]},{"type":-1},"x",{"type":0,"value":[)" +
           kCategoryNode + "," + kPresetNode + R"(]},{"type":1,"value":[)" + kCategoryTop + "," + kPresetRelation + "]}]}",
       ""},
      {"a group value that is no array becomes one",
       R"({"preset_virtual_store":[{"type":0,"value":"x"},{"type":1}]})",
       R"({"preset_virtual_store":[{"type":0,"value":[)" + kCategoryNode + "," + kPresetNode +
           R"(]},{"type":1,"value":[)" + kCategoryTop + "," + kPresetRelation + "]}]}",
       ""},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.label);
    // With the clock stopped each case wants the same backup name. A backup left from the previous
    // case would push this one to a numbered name and break the comparison with first_backup().
    fs::remove_all(store_backup_dir());
    fs::remove(store());
    if (c.before) write_file(store(), *c.before);

    const auto result = register_p1();
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      // Only the start is compared, because the message may go on with details of the parse error.
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      EXPECT_EQ(read_file(store()), *c.before);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      const std::string text = read_file(store());
      const auto written = parse_json(text);
      ASSERT_TRUE(written.has_value()) << text;
      // Compares values, so the expected text can be written compactly; the next check then pins
      // the layout by formatting the parsed document again.
      EXPECT_EQ(*written, *parse_json(c.after)) << text;
      EXPECT_EQ(text, to_pretty(*written));
    }
    // Any store that existed has its backup, also when the store was refused.
    if (c.before) {
      if (result.has_value()) {
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, first_backup());
      }
      EXPECT_EQ(read_file(first_backup()), *c.before);
    } else {
      EXPECT_EQ(*result, std::nullopt);
      // Without a store not even the backup folder may appear.
      EXPECT_FALSE(fs::exists(store_backup_dir()));
    }
    // Nothing but the store is left in the combination folder (no temporary files).
    EXPECT_EQ(folder_names(combination()), std::set<std::string>{std::string(kStoreFileName)});
  }
}

// The second call finds its nodes and relations in place and must write the same bytes, with no
// duplicate and no change of order.
TEST_F(PresetStoreTest, RegisteringTwiceChangesNothingMore) {
  ASSERT_TRUE(register_p1().has_value());
  const std::string once = read_file(store());
  ASSERT_TRUE(register_p1().has_value());
  EXPECT_EQ(read_file(store()), once);
}

// The comparison is by bytes, so a change to the layout, the key order or the fields of added
// nodes needs a new golden file. The backup must equal the input byte for byte as well.
TEST_F(PresetStoreTest, RealisticStoreMatchesGoldenText) {
  const fs::path data = fs::path(KANVO_SOURCE_DIR) / "tests" / "preset_library" / "data";
  write_file(store(), read_file(data / "realistic_store.json"));
  const auto result = write_official_store(store(), kBrandCategoryId, kBrandCategoryName, "P-new-1", "新预设 一", "u42");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(store()), read_file(data / "realistic_store_registered.json"));
  EXPECT_EQ(read_file(first_backup()), read_file(data / "realistic_store.json"));
}

// Reads the result back through the lookup functions, so writing and reading have to agree on how
// a preset is tied to its category.
TEST_F(PresetStoreTest, ImportCategoryAndEmptyUserId) {
  const auto result = write_official_store(store(), kImportCategoryId, kImportCategoryName, "p2", "二", "");
  ASSERT_TRUE(result.has_value()) << result.error();
  const StoreTables tables = read_store_tables(*parse_json(read_file(store())));
  const PresetPlacement placement = preset_category(tables, "p2");
  EXPECT_EQ(placement.category_id, std::string(kImportCategoryId));
  EXPECT_EQ(placement.category_name, std::string(kImportCategoryName));
  // In a store made from nothing, group 0 holds the nodes and its element 1 is the preset, after
  // the category. An empty user id is written as an empty text, not left out.
  EXPECT_EQ(parse_json(read_file(store()))->at("preset_virtual_store")[0]["value"][1]["user_id"], "");
}

// The store is replaced through a temporary file, which would bring its own mode along; the old
// bits have to be carried over.
TEST_F(PresetStoreTest, KeepsTheStorePermissionBits) {
  write_file(store(), "{}");
  ASSERT_EQ(::chmod(store().c_str(), 0640), 0);
  ASSERT_TRUE(register_p1().has_value());
  struct stat st {};
  ASSERT_EQ(::stat(store().c_str(), &st), 0);
  // The mask drops the file type from st_mode and leaves the permission bits with setuid, setgid
  // and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PresetStoreTest, FailedCommitLeavesStoreAndBackup) {
  const std::string before = R"({"preset_virtual_store":[],"keep":"原样"})";
  write_file(store(), before);
  // The hook is asked at each step of an atomic write, and an empty error code lets the step pass.
  // Failing at Commit stops the write at the point where the new text would take the store's
  // place.
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) {
    return step == AtomicWriteStep::Commit ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
  });
  const auto result = register_p1();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("写入官方 JSON 失败：")) << result.error();
  EXPECT_EQ(read_file(store()), before);
  // The backup is there although the write failed, so it has to be made before the store is
  // touched.
  EXPECT_EQ(read_file(first_backup()), before);
  // A temporary file left behind by the failed write would show up here as a second name.
  EXPECT_EQ(folder_names(combination()), std::set<std::string>{std::string(kStoreFileName)});
}

// The stopped clock makes the backup's name known in advance, so a folder can be put in its place.
// Unlike an earlier backup file, a folder there is an error and does not lead to the next numbered
// name.
TEST_F(PresetStoreTest, FolderInTheBackupsPlaceFails) {
  write_file(store(), "{}");
  fs::create_directories(first_backup());
  const auto result = register_p1();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("备份官方 JSON 失败：")) << result.error();
  EXPECT_EQ(read_file(store()), "{}");
  // The temporary copy is gone again.
  EXPECT_EQ(folder_names(store_backup_dir()), std::set<std::string>{first_backup().filename().string()});
}

TEST_F(PresetStoreTest, FileWhereTheBackupFolderGoesFails) {
  write_file(store(), "{}");
  // A plain file where a parent of the backup folder belongs makes creating that folder
  // impossible. The registration has to end there, with the store unchanged, rather than go on
  // without a backup.
  write_file(app_data() / "backups", "not a folder");
  const auto result = register_p1();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("创建备份目录失败：")) << result.error();
  EXPECT_EQ(read_file(store()), "{}");
}

// The bytes 0xFF and 0xFE never occur in UTF-8. The backup still holds them, so it is a copy of
// the raw bytes and is made before the text is checked.
TEST_F(PresetStoreTest, StoreThatIsNotUtf8Fails) {
  const std::string before = "{\"name\":\"\xff\xfe\"}";
  write_file(store(), before);
  const auto result = register_p1();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "读取官方 JSON 失败：stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(store()), before);
  EXPECT_EQ(read_file(first_backup()), before);
}

// The second backup gets "-1" added to its name instead of overwriting the first, which holds the
// only copy of the original store.
TEST_F(PresetStoreTest, TwoRegistrationsInOneSecondKeepBothBackups) {
  const std::string before = R"({"preset_virtual_store":[],"original":true})";
  write_file(store(), before);
  ASSERT_TRUE(register_p1().has_value());
  const std::string after_first = read_file(store());
  const auto second = write_official_store(store(), kBrandCategoryId, kBrandCategoryName, "p2", "二", "");
  ASSERT_TRUE(second.has_value()) << second.error();
  const fs::path numbered = backup_named(fmt::format("CombinationPresetVirtualStore_{}-1.json", kSeconds));
  EXPECT_EQ(**second, numbered);
  EXPECT_EQ(read_file(first_backup()), before);
  // Each backup is the store as it was just before its own call, so the numbered one already
  // contains p1.
  EXPECT_EQ(read_file(numbered), after_first);
  EXPECT_EQ(folder_names(store_backup_dir()).size(), 2u);
}

// Each registration reads the whole store and writes it back, so without mutual exclusion one
// thread would overwrite what the other had just added. The 2 * 50 distinct ids make such a loss
// visible as a missing entry.
TEST_F(PresetStoreTest, ConcurrentRegistrationsLoseNothing) {
  // Puts the real clock back in place of the fixture's fixed moment for this long run of
  // registrations.
  set_clock_for_testing({});
  constexpr int kPerThread = 50;
  // ASSERT needs a function returning void and leaves only the lambda, so a failure ends that
  // thread's loop and not the test. Each thread gets its own copy of the lambda, and both are
  // joined before the store is read.
  auto run = [this](char prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string id = fmt::format("{}-{}", prefix, i);
      const auto result = write_official_store(store(), kBrandCategoryId, kBrandCategoryName, id, id, "");
      ASSERT_TRUE(result.has_value()) << result.error();
    }
  };
  std::thread a(run, 'a');
  std::thread b(run, 'b');
  a.join();
  b.join();

  const Json root = *parse_json(read_file(store()));
  std::map<std::string, int> nodes;
  std::map<std::string, int> relations;
  for (const Json& group : root["preset_virtual_store"]) {
    for (const Json& element : group["value"]) {
      if (group["type"] == 0) ++nodes[element["id"].get<std::string>()];
      // Counts only relations to the brand category; the category's own top relation has an empty
      // parent and stays out.
      if (group["type"] == 1 && element["parent_id"] == kBrand) ++relations[element["child_id"].get<std::string>()];
    }
  }
  for (const char prefix : {'a', 'b'}) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string id = fmt::format("{}-{}", prefix, i);
      // Looking up an id that is not in the map gives 0, so this catches lost entries as well as
      // duplicates.
      EXPECT_EQ(nodes[id], 1) << id;
      EXPECT_EQ(relations[id], 1) << id;
    }
  }
  // All 100 calls bring the category along, yet only one may have added it.
  EXPECT_EQ(nodes[kBrand], 1);
}

// ---- Reading rules ----

struct ReadCase {
  const char* label;
  std::string groups;  // the text of preset_virtual_store
  // Maps an id to its name and kind, where kind 0 is a category.
  std::map<std::string, std::pair<std::string, std::uint64_t>> nodes;
  // Maps a child id to its parent id, which is empty for an entry at the top.
  std::map<std::string, std::string> relations;
};

// Reading skips what it cannot use instead of failing. Only the integer 0 makes a category: a
// missing type, -1, 0.0 and "0" all become kind 1, while 3 stays 3. An id or child_id that is no
// text drops the entry, but a bad name falls back to the id and a bad parent to the empty text.
TEST(PresetStoreReading, ReadsNodesAndRelationsByTheRules) {
  const std::vector<ReadCase> cases = {
      {"node without a string id skipped", R"([{"type":0,"value":[{"id":5,"name":"x"},{"name":"y"},{"id":"a","name":"A","type":0}]}])",
       {{"a", {"A", 0}}}, {}},
      {"name falls back to the id", R"([{"type":0,"value":[{"id":"a","type":0},{"id":"b","name":7}]}])",
       {{"a", {"a", 0}}, {"b", {"b", 1}}}, {}},
      {"type missing, negative or 0.0 is a preset",
       R"([{"type":0,"value":[{"id":"m"},{"id":"n","type":-1},{"id":"f","type":0.0},{"id":"t","type":"0"},{"id":"k","type":3}]}])",
       {{"m", {"m", 1}}, {"n", {"n", 1}}, {"f", {"f", 1}}, {"t", {"t", 1}}, {"k", {"k", 3}}}, {}},
      {"later nodes and relations replace earlier ones",
       R"([{"type":0,"value":[{"id":"a","name":"old","type":0}]},{"type":1,"value":[{"child_id":"p","parent_id":"a"}]},)"
       R"({"type":0,"value":[{"id":"a","name":"new","type":1}]},{"type":1,"value":[{"child_id":"p","parent_id":"b"}]}])",
       {{"a", {"new", 1}}}, {{"p", "b"}}},
      {"relation without child_id skipped, parent defaults to empty",
       R"([{"type":1,"value":[{"parent_id":"a"},{"child_id":1,"parent_id":"a"},{"child_id":"c"},{"child_id":"d","parent_id":2},"x"]}])",
       {}, {{"c", ""}, {"d", ""}}},
      {"groups with a value that is no array or a type other than integer 0 or 1 skipped",
       R"([{"type":0,"value":{"id":"a"}},{"type":0.0,"value":[{"id":"b"}]},{"type":"1","value":[{"child_id":"c"}]},)"
       R"({"type":2,"value":[{"id":"d"}]},{"value":[{"id":"e"}]},{"type":1,"value":"x"},null])",
       {}, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto root = parse_json(R"({"preset_virtual_store":)" + c.groups + "}");
    ASSERT_TRUE(root.has_value()) << root.error();
    const StoreTables tables = read_store_tables(*root);
    std::map<std::string, std::pair<std::string, std::uint64_t>> nodes;
    // Copied into ordered maps of plain pairs, so the comparison depends neither on the order in
    // the tables nor on the node type.
    for (const auto& [id, node] : tables.nodes) nodes[id] = {node.name, node.kind};
    EXPECT_EQ(nodes, c.nodes);
    const std::map<std::string, std::string> relations(tables.relations.begin(), tables.relations.end());
    EXPECT_EQ(relations, c.relations);
  }
}

// A preset's category is its direct parent: p gives "sub", not "top" above it. An empty parent and
// a preset without a relation both give no category.
TEST(PresetStoreReading, CategoriesAndPresetPlacement) {
  const auto root = parse_json(R"({"preset_virtual_store":[
    {"type":0,"value":[{"id":"top","name":"顶层","type":0},{"id":"sub","name":"子类","type":0},
                       {"id":"loose","name":"无类型"},{"id":"p","name":"预设","type":1}]},
    {"type":1,"value":[{"child_id":"top","parent_id":""},{"child_id":"sub","parent_id":"top"},
                       {"child_id":"p","parent_id":"sub"},{"child_id":"q","parent_id":"loose"},
                       {"child_id":"r","parent_id":""},{"child_id":"s","parent_id":"gone"}]}]})");
  ASSERT_TRUE(root.has_value());
  const StoreTables tables = read_store_tables(*root);

  // Of the four nodes only "top" and "sub" have kind 0; "loose" has no type and counts as kind 1,
  // like the preset.
  const auto categories = store_categories(tables);
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0].id, "top");
  EXPECT_EQ(categories[0].name, "顶层");
  EXPECT_EQ(categories[0].parent_id, std::nullopt);
  EXPECT_EQ(categories[1].id, "sub");
  EXPECT_EQ(categories[1].parent_id, "top");

  struct Placement {
    const char* preset;
    std::optional<std::string> id;
    std::optional<std::string> name;
  };
  for (const Placement& c : std::vector<Placement>{{"p", "sub", "子类"},
                                                    {"q", "loose", "无类型"},  // a node of any kind names it
                                                    {"r", std::nullopt, std::nullopt},
                                                    {"s", "gone", std::nullopt},
                                                    {"missing", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.preset);
    const PresetPlacement placement = preset_category(tables, c.preset);
    EXPECT_EQ(placement.category_id, c.id);
    EXPECT_EQ(placement.category_name, c.name);
  }
  // A root that is no object reads as empty tables, whereas write_official_store() refuses such a
  // store.
  EXPECT_TRUE(read_store_tables(*parse_json("[1]")).nodes.empty());
}

}  // namespace
}  // namespace kanvo::preset_library
