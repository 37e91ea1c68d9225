// Extraction into a staging folder: preparing the target, the name check, folders and files,
// permission rules, links, and the first failure ending the run with nothing rolled back.
#include "zip/extract.h"

#include <map>
#include <optional>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/temp_app_dir.h"
#include "zip/fixtures.h"
#include "zip/reader.h"

namespace kanvo::zip {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using testing::raw_zip;
using testing::RawEntry;
using testing::stored;

constexpr std::uint32_t kUnix = 3;
constexpr std::uint32_t kDos = 0;

// A zip entry keeps the Unix mode in the upper 16 bits of its external attributes; the lower bits
// hold the DOS flags.
std::uint32_t unix_attr(std::uint32_t mode) { return mode << 16; }

// The mask can only be read by setting it, so it is set to 0 and put back at once. A file created
// by another thread in between would get no mask.
mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// lstat looks at the entry itself instead of following a link. The mask 07777 keeps the setuid,
// setgid and sticky bits, so a test notices if one of them was applied.
unsigned perms_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The entry is a copy, so only the recorded checksum changes while the data stays intact. The two
// helpers below work the same way for the method and the flags.
RawEntry with_crc(RawEntry e, std::uint32_t crc) {
  e.crc = crc;
  return e;
}

RawEntry with_method(RawEntry e, std::uint16_t method) {
  e.method = method;
  return e;
}

RawEntry with_flags(RawEntry e, std::uint16_t flags) {
  e.flags = flags;
  return e;
}

std::string raw_deflate(const std::string& data) {
  z_stream s{};
  // Negative window bits make zlib write bare deflate data without its header and trailer, which
  // is how a zip entry stores it.
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH can
  // complete; the string is then cut to the bytes really written.
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A deflate entry whose compressed data stops halfway.
RawEntry truncated_deflate(const std::string& name, const std::string& data) {
  std::string payload = raw_deflate(data);
  payload.resize(payload.size() / 2);
  // The entry is built from the full data, while its payload is only the first half of the
  // compressed stream.
  return testing::compressed(name, data, kDeflate, payload);
}

const std::string kBig = testing::sample_data(100000, 7);

// One extraction and everything to check afterwards. Expectations are checked after failures too,
// since files written before an error stay in place. In error, {target} stands for the target's
// path, which is known only at run time.
struct ExtractCase {
  std::string name;
  std::string archive;  // archive bytes
  bool replace = true;
  std::map<std::string, std::string> before;  // files in the target before extraction
  std::string error;                          // empty: success
  std::map<std::string, std::string> files;   // expected files below the target
  std::map<std::string, unsigned> modes;      // expected permission bits below the target
  std::vector<std::string> dirs;              // expected folders below the target
  std::vector<std::string> absent;            // paths below the sandbox that must not exist
  // Only its being set counts: the test then looks at cut.bin, whatever the number.
  std::optional<std::size_t> partial_of;      // this file is shorter than kBig, but not empty
};

// Permission masks that depend on the process: new files and folders get them.
const unsigned kNewFile = 0666 & ~current_umask();
// With a mask of 022, new files get 0644 and new folders 0755.
const unsigned kNewDir = 0777 & ~current_umask();

// Names are judged entry by entry, so good.txt is written before "../x" ends the run. An
// unsupported method or an encrypted entry fails before its file is created. A checksum is known
// to be wrong only after the data, so big.bin remains in full, and cut data leaves a part.
// Emptying the target comes before reading the archive's directory, so even a file that is no zip
// costs the old contents.
std::vector<ExtractCase> extract_cases() {
  // Unix modes are masked with 0755: 0666 becomes 0644, 0771 becomes 0751, and 0600 stays. The
  // same mask turns 0777 of the link entry into 0755, and its text is written as ordinary content.
  // DOS entries get 0444 or 0644 by their read-only flag. Where no usable mode is recorded the
  // file keeps kNewFile, which follows the process mask, and folders get kNewDir whatever the
  // archive says.
  return {
      {.name = "replace_removes_previous_contents",
       .archive = raw_zip({stored("a.txt", "alpha")}),
       .before = {{"old.txt", "old"}, {"sub/older.txt", "x"}},
       .files = {{"a.txt", "alpha"}},
       .absent = {"target/old.txt", "target/sub"}},
      {.name = "empty_archive_leaves_empty_target", .archive = raw_zip({}), .before = {{"old.txt", "old"}},
       .absent = {"target/old.txt"}},
      {.name = "second_entry_climbing_out_stops_after_first",
       .archive = raw_zip({stored("good.txt", "good"), stored("../x", "evil")}),
       .error = "zip 中包含不安全路径。",
       .files = {{"good.txt", "good"}},
       .absent = {"x"}},
      {.name = "absolute_name_refused",
       .archive = raw_zip({stored("/abs.txt", "evil")}),
       .error = "zip 中包含不安全路径。",
       .absent = {"target/abs.txt"}},
      {.name = "leaving_more_folders_than_entered_refused",
       .archive = raw_zip({stored("a/../../x", "evil")}),
       .error = "zip 中包含不安全路径。",
       .absent = {"x"}},
      {.name = "nul_in_name_refused",
       .archive = raw_zip({stored(std::string("a\0b", 3), "evil")}),
       .error = "zip 中包含不安全路径。",
       .absent = {"target/a"}},
      {.name = "entering_and_leaving_stays_inside",
       .archive = raw_zip({stored("a/../b.txt", "bee"), stored("./c.txt", "sea")}),
       .files = {{"b.txt", "bee"}, {"c.txt", "sea"}}},
      {.name = "unix_executable_in_implicit_subfolder",
       .archive = raw_zip({stored("bin/tool", "#!/bin/sh\n", kUnix, unix_attr(0100755))}),
       .files = {{"bin/tool", "#!/bin/sh\n"}},
       .modes = {{"bin/tool", 0755}},
       .dirs = {"bin"}},
      {.name = "folder_mode_not_applied",
       .archive = raw_zip({stored("private/", "", kUnix, unix_attr(040700))}),
       .modes = {{"private", kNewDir}},
       .dirs = {"private"}},
      {.name = "dos_read_only_file",
       .archive = raw_zip({stored("ro.txt", "r", kDos, 0x01), stored("rw.txt", "w", kDos, 0x20)}),
       .files = {{"ro.txt", "r"}, {"rw.txt", "w"}},
       .modes = {{"ro.txt", 0444}, {"rw.txt", 0644}}},
      {.name = "no_attributes_keep_new_file_permissions",
       .archive = raw_zip({stored("plain.txt", "p", kUnix, 0), stored("mac.txt", "m", 19, unix_attr(0100700))}),
       .files = {{"plain.txt", "p"}, {"mac.txt", "m"}},
       .modes = {{"plain.txt", kNewFile}, {"mac.txt", kNewFile}}},
      {.name = "unix_entry_without_mode_bits_keeps_new_file_permissions",
       .archive = raw_zip({stored("dosbits.txt", "d", kUnix, 0x20)}),
       .files = {{"dosbits.txt", "d"}},
       .modes = {{"dosbits.txt", kNewFile}}},
      {.name = "link_written_as_plain_file",
       .archive = raw_zip({stored("lib/link", "../../outside", kUnix, unix_attr(0120777))}),
       .files = {{"lib/link", "../../outside"}},
       .modes = {{"lib/link", 0755}}},
      {.name = "never_writable_by_others",
       .archive = raw_zip({stored("open.txt", "o", kUnix, unix_attr(0100666)), stored("run", "r", kUnix, unix_attr(0100777)),
                           stored("group.sh", "g", kUnix, unix_attr(0100771)), stored("own.txt", "w", kUnix, unix_attr(0100600))}),
       .files = {{"open.txt", "o"}, {"run", "r"}, {"group.sh", "g"}, {"own.txt", "w"}},
       .modes = {{"open.txt", 0644}, {"run", 0755}, {"group.sh", 0751}, {"own.txt", 0600}}},
      {.name = "setuid_setgid_sticky_masked",
       .archive = raw_zip({stored("suid", "s", kUnix, unix_attr(0107755))}),
       .files = {{"suid", "s"}},
       .modes = {{"suid", 0755}}},
      {.name = "duplicate_name_rewrites_file",
       .archive = raw_zip({stored("d.txt", "first and longer"), stored("d.txt", "second")}),
       .files = {{"d.txt", "second"}}},
      {.name = "file_then_folder_conflict",
       .archive = raw_zip({stored("a", "file"), stored("a/b.txt", "inner")}),
       .error = "创建解压目录失败：Not a directory",
       .files = {{"a", "file"}}},
      {.name = "folder_then_file_conflict",
       .archive = raw_zip({stored("d/", ""), stored("d", "file")}),
       .error = "写入解压文件失败：Is a directory",
       .dirs = {"d"}},
      {.name = "backslashes_are_ordinary_characters",
       .archive = raw_zip({stored("w\\", ""), stored("a\\b.txt", "ab")}),
       .files = {{"a\\b.txt", "ab"}},
       .dirs = {"w\\"}},
      {.name = "bad_crc_after_data_was_written",
       .archive = raw_zip({stored("ok.txt", "fine"), with_crc(stored("big.bin", kBig), 0xdeadbeef)}),
       .error = "解压文件失败：CRC-32 mismatch",
       .files = {{"ok.txt", "fine"}, {"big.bin", kBig}}},
      {.name = "broken_data_leaves_partial_file",
       .archive = raw_zip({truncated_deflate("cut.bin", kBig)}),
       .error = "解压文件失败：truncated deflate data",
       .partial_of = 0},
      {.name = "unsupported_method",
       .archive = raw_zip({with_method(stored("m.bin", "x"), 99)}),
       .error = "读取 zip 文件失败：unsupported compression method 99",
       .absent = {"target/m.bin"}},
      {.name = "encrypted_entry",
       .archive = raw_zip({with_flags(stored("e.bin", "x"), 0x0001)}),
       .error = "读取 zip 文件失败：encrypted entries are not supported",
       .absent = {"target/e.bin"}},
      {.name = "not_a_zip_after_target_was_emptied",
       .archive = "this is plain text, not an archive",
       .before = {{"old.txt", "old"}},
       .error = "读取 zip 失败：not a zip archive: end of central directory not found",
       .dirs = {"."},
       .absent = {"target/old.txt"}},
      {.name = "replace_off_missing_target_is_created",
       .archive = raw_zip({stored("a.txt", "alpha")}),
       .replace = false,
       .files = {{"a.txt", "alpha"}}},
      {.name = "replace_off_hidden_file_refused",
       .archive = raw_zip({stored("a.txt", "alpha")}),
       .replace = false,
       .before = {{".hidden", "h"}},
       .error = "安装暂存目录非空，已停止解压：{target}",
       .files = {{".hidden", "h"}},
       .absent = {"target/a.txt"}},
  };
}

// GoogleTest finds this by the argument's namespace and prints the case name instead of the raw
// bytes of the whole structure.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractTest, Extracts) {
  const ExtractCase& c = GetParam();
  TempDir sandbox;
  fs::path archive = sandbox.path() / "in.zip";
  fs::path target = sandbox.path() / "target";
  write_file(archive, c.archive);
  // With nothing in before, the target does not exist yet, so most cases also cover its creation.
  for (const auto& [name, content] : c.before) write_file(target / name, content);

  auto file = File::open_read(archive);
  ASSERT_TRUE(file.has_value());
  Status result = extract_zip_reader(std::move(*file), target, c.replace);

  if (c.error.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    std::string expected = c.error;
    if (auto at = expected.find("{target}"); at != std::string::npos) {
      // 8 is the length of "{target}".
      expected.replace(at, 8, target.string());
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected);
  }
  // Holds for failures as well: in these cases the target exists as a folder however the run
  // ended.
  EXPECT_TRUE(fs::is_directory(target));
  for (const auto& [name, content] : c.files) {
    // symlink_status does not follow links, so an entry restored as a real link would fail here
    // even if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / name))) << name;
    EXPECT_EQ(read_file(target / name), content) << name;
  }
  for (const auto& [name, mode] : c.modes) EXPECT_EQ(perms_of(target / name), mode) << name;
  for (const auto& name : c.dirs) EXPECT_TRUE(fs::is_directory(target / name)) << name;
  // These names start at the sandbox, not the target, so that "x" can reveal a file written beside
  // the target. Links are not followed, so a link leading nowhere counts as existing too.
  for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.path() / name))) << name;
  if (c.partial_of) {
    auto size = fs::file_size(target / "cut.bin");
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, kBig.size());
    // The part that was written must be an exact beginning of the data, not just shorter.
    EXPECT_EQ(read_file(target / "cut.bin"), kBig.substr(0, size));
  }
  // Only for a successful case that lists no files or folders, which is the empty archive: nothing
  // at all may be left in the target.
  if (c.files.empty() && c.dirs.empty() && c.error.empty()) {
    EXPECT_TRUE(fs::is_empty(target));
  }
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractTest, ::testing::ValuesIn(extract_cases()),
                         [](const auto& p) { return p.param.name; });

// Opening the archive comes before touching the target, so a missing archive costs nothing.
// Compare the case with a file that opens but is no zip, where the target has already been
// emptied.
TEST(ExtractZip, MissingArchiveLeavesTargetUntouched) {
  TempDir sandbox;
  fs::path target = sandbox.path() / "target";
  write_file(target / "keep.txt", "keep");
  Status result = extract_zip(sandbox.path() / "missing.zip", target);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "打开 zip 失败：No such file or directory");
  EXPECT_EQ(read_file(target / "keep.txt"), "keep");
}

// Called without a third argument, extract_zip replaces what the target held, and it creates the
// folder dir, which has no entry of its own in the archive.
TEST(ExtractZip, OpensArchiveAndReplacesTarget) {
  TempDir sandbox;
  fs::path archive = sandbox.path() / "in.zip";
  fs::path target = sandbox.path() / "target";
  write_file(archive, raw_zip({stored("dir/f.txt", "content")}));
  write_file(target / "old.txt", "old");
  ASSERT_TRUE(extract_zip(archive, target).has_value());
  EXPECT_EQ(read_file(target / "dir/f.txt"), "content");
  EXPECT_FALSE(fs::exists(target / "old.txt"));
}

struct TargetCase {
  std::string name;
  bool replace;
  std::string kind;  // "file", "link_to_dir", "unlistable"
  std::string error;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class TargetTest : public ::testing::TestWithParam<TargetCase> {};

// Targets that are not plain folders.
TEST_P(TargetTest, PreparesTarget) {
  const TargetCase& c = GetParam();
  TempDir sandbox;
  fs::path archive = sandbox.path() / "in.zip";
  fs::path target = sandbox.path() / "target";
  fs::path elsewhere = sandbox.path() / "elsewhere";
  write_file(archive, raw_zip({stored("a.txt", "alpha")}));
  // Stands for contents outside the target that must survive when the target is only a link to
  // them.
  write_file(elsewhere / "keep.txt", "keep");
  if (c.kind == "file") write_file(target, "plain file");
  if (c.kind == "link_to_dir") fs::create_directory_symlink(elsewhere, target);

  auto file = File::open_read(archive);
  ASSERT_TRUE(file.has_value());
  Status result = extract_zip_reader(std::move(*file), target, c.replace);
  if (c.error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    // The link itself was removed and a real folder took its place. Extracting through the link
    // would have put a.txt into elsewhere.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target / "a.txt"), "alpha");
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  // Whatever the target was, the folder a link pointed to keeps its contents.
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "keep");
}

// A plain file at the target fails in both modes, but at different steps: with replace while
// clearing it, without replace while listing it to see whether it is empty. The messages differ
// accordingly.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetTest,
    ::testing::Values(TargetCase{"replace_plain_file_fails", true, "file", "清理临时目录失败：Not a directory"},
                      TargetCase{"replace_link_removes_link_only", true, "link_to_dir", ""},
                      TargetCase{"keep_plain_file_cannot_be_listed", false, "file",
                                 "读取安装暂存目录失败：Not a directory"}),
    [](const auto& p) { return p.param.name; });

struct NameCase {
  std::string name;
  bool safe;
};

// The rule acts like a depth count over the parts between slashes: a name adds one, ".." takes one
// away, "." and empty parts change nothing, and the count may not drop below zero. "a/./../.."
// goes 1, 1, 0, -1 and is refused, while "a/../b" ends at 1. A leading slash or a NUL is refused
// outright. Backslashes do not separate, so "a\..\..\b" is a single part.
TEST(EntryName, SafetyRule) {
  const std::vector<NameCase> cases = {
      {"a.txt", true},         {"a/b/c.txt", true},  {"a/../b", true},    {"./a", true},
      {"a//b", true},          {"a/", true},         {"a\\..\\..\\b", true}, {"..", false},
      {"../a", false},         {"a/../../b", false}, {"/a", false},      {"//a", false},
      {std::string("a\0", 2), false},                {"a/./../..", false}, {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace kanvo::zip
