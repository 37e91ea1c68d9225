// Runtime folders and tool discovery: candidate orders and search depths.
#include "engine_bridge/runtime_paths.h"

#include <gtest/gtest.h>

#include "support/engine_fixture.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::EngineTest;
using kanvo::testing::write_script;
using kanvo::testing::write_file;

class RuntimePathsTest : public EngineTest {
 protected:
  // Creates each listed file (or, with a trailing "/", folder) below `base`.
  static void lay_out(const fs::path& base, const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
      // The trailing slash alone tells a folder from a file: "python3/" gives an empty folder,
      // while "python3" gives a script.
      if (e.ends_with("/")) {
        fs::create_directories(base / e);
      } else {
        // No parent folder is made here, so an entry such as "a/b/c/d/python3" depends on
        // write_script to create the folders above it.
        write_script(base / e, "exit 0");
      }
    }
  }
};

TEST_F(RuntimePathsTest, RuntimeFoldersLieInTheDataFolderAndAreNotCreated) {
  EXPECT_EQ(runtime_base_dir(), app_data() / "runtime");
  EXPECT_EQ(portable_runtime_dir(), app_data() / "runtime" / "python39");
  EXPECT_EQ(ffmpeg_runtime_dir(), app_data() / "runtime" / "ffmpeg");
  // Unsetting LOCALAPPDATA moves the base below the home folder. The next expectation holds only
  // if runtime_base_dir reads the environment on every call, since a result kept from the first
  // call would still name the old folder.
  kanvo::testing::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(runtime_base_dir(), home() / ".local" / "share" / "com.molan.tevani" / "runtime");
  // Asking for a path must leave the disk as it was, so neither the home fallback nor the data
  // folder may exist after the calls above.
  EXPECT_FALSE(fs::exists(home() / ".local"));
  EXPECT_FALSE(fs::exists(app_data()));
}

// Shared by both search tests. An empty `expected` means the search must return nothing even
// though the entries exist.
struct FindCase {
  std::string name;
  std::vector<std::string> entries;
  std::optional<std::string> expected;  // relative to the searched folder
};

TEST_F(RuntimePathsTest, FindsPythonInUnpackedRuntime) {
  // When both "bin/python3" and "python" exist, the first wins. Names must match exactly, so
  // "python3.9" and "Python3" are passed over, and a folder named "python3" is entered but never
  // returned. The depth limit is four folders: "a/b/c/d/python3" is found, and one more folder
  // puts it out of reach.
  const std::vector<FindCase> cases = {
      {"BinPython3", {"bin/python3", "python"}, "bin/python3"},
      {"OnlyVersionedName", {"bin/python3.9"}, std::nullopt},
      {"PythonFoundRecursively", {"bin/python"}, "bin/python"},
      {"FolderNamedPython3IsSearched", {"python3/"}, std::nullopt},
      {"InsideFolderNamedPython3", {"python3/python"}, "python3/python"},
      {"FourFoldersDeep", {"a/b/c/d/python3"}, "a/b/c/d/python3"},
      {"FiveFoldersDeepIsTooDeep", {"a/b/c/d/e/python3"}, std::nullopt},
      {"CaseMatters", {"bin/Python3"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one layout's files from satisfying the next case.
    kanvo::testing::TempDir dir;
    lay_out(dir.path(), c.entries);
    auto found = find_python_in_runtime_dir(dir.path());
    // The expected entry is joined to the searched folder, so the whole returned path is compared
    // and not just the file name.
    EXPECT_EQ(found, c.expected ? std::optional(dir.path() / *c.expected) : std::nullopt);
  }
}

TEST_F(RuntimePathsTest, FindsNamedFileIgnoringCaseUpToFiveFoldersDeep) {
  // Unlike the Python search, this one ignores case and reaches five folders down instead of four.
  // The rest of the name must still match in full, so "ffmpeg.exe" and "ffmpeg2" do not count as
  // "ffmpeg".
  const std::vector<FindCase> cases = {
      {"UpperCaseName", {"FFMPEG"}, "FFMPEG"},
      {"FiveDeep", {"a/b/c/d/e/ffmpeg"}, "a/b/c/d/e/ffmpeg"},
      {"SixDeepIsTooDeep", {"a/b/c/d/e/f/ffmpeg"}, std::nullopt},
      {"FolderWithTheNameIsSearchedNotReturned", {"ffmpeg/"}, std::nullopt},
      {"InsideFolderWithTheName", {"ffmpeg/FFmpeg"}, "ffmpeg/FFmpeg"},
      {"OtherNamesIgnored", {"ffmpeg.exe", "ffmpeg2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kanvo::testing::TempDir dir;
    lay_out(dir.path(), c.entries);
    auto found = find_named_file_in_dir(dir.path(), "ffmpeg", 0);
    EXPECT_EQ(found, c.expected ? std::optional(dir.path() / *c.expected) : std::nullopt);
  }
  // A folder that does not exist counts as an empty result, so callers can search before anything
  // has been unpacked.
  EXPECT_EQ(find_named_file_in_dir(root() / "missing", "ffmpeg", 0), std::nullopt);
}

TEST_F(RuntimePathsTest, PythonCommandPrefersThePortableRuntime) {
  // With no portable runtime on disk the command is the bare name "python3", while
  // find_portable_python reports nothing. The fallback therefore belongs to python_command alone.
  EXPECT_EQ(python_command(), fs::path("python3"));
  EXPECT_EQ(find_portable_python(), std::nullopt);
  lay_out(portable_runtime_dir(), {"python/bin/python"});
  EXPECT_EQ(python_command(), portable_runtime_dir() / "python" / "bin" / "python");
  // The earlier layout is left in place, so both interpreters exist now and "bin/python3" must win
  // over "python/bin/python". It also shows that the answer is looked up again and not remembered
  // from the previous call.
  lay_out(portable_runtime_dir(), {"bin/python3"});
  EXPECT_EQ(python_command(), portable_runtime_dir() / "bin" / "python3");
}

// Expected paths are written with placeholders because the root and runtime folders are known only
// while the test runs.
struct ToolCase {
  std::string name;
  std::vector<std::string> runtime_entries;
  std::vector<std::string> path_entries;  // below root(); "" and relative entries are kept as is
  std::string path_value;                 // PATH, with {root} replaced
  std::optional<std::string> expected;    // with {runtime} or {root} replaced
};

TEST_F(RuntimePathsTest, FindsFfmpegToolsInTheirOrder) {
  // The order is the top of the runtime folder, its "bin", a search through the rest of it
  // ignoring case, and then PATH from left to right. In PathInOrder the missing "none" is passed
  // over and p2 wins because PATH lists it before p1. A PATH folder is joined as written, so
  // "q/../p" stays in the result.
  const std::vector<ToolCase> cases = {
      {"RuntimeTopWins", {"ffmpeg", "bin/ffmpeg"}, {"p/ffmpeg"}, "{root}/p", "{runtime}/ffmpeg"},
      {"RuntimeBinNext", {"bin/ffmpeg", "a/ffmpeg"}, {}, "", "{runtime}/bin/ffmpeg"},
      {"RuntimeSearchIgnoresCase", {"x/y/FFmpeg"}, {"p/ffmpeg"}, "{root}/p", "{runtime}/x/y/FFmpeg"},
      {"PathInOrder", {}, {"p1/ffmpeg", "p2/ffmpeg"}, "{root}/none:{root}/p2:{root}/p1", "{root}/p2/ffmpeg"},
      {"PathJoinedUnchanged", {}, {"p/ffmpeg"}, "{root}/q/../p", "{root}/q/../p/ffmpeg"},
      {"EmptyAndRelativePathEntriesSkipped", {}, {}, ":.:bin:", std::nullopt},
      {"NothingFound", {"bin/ffprobe"}, {}, "{root}/p", std::nullopt},
  };
  auto fill = [&](std::string text) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{root}", root().string()},
                              {"{runtime}", ffmpeg_runtime_dir().string()}}) {
      // Each search starts again at the beginning of the text, so the loop ends only as long as a
      // folder's path does not contain its own placeholder.
      for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key)) text.replace(pos, key.size(), value);
    }
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share these folders. An ffmpeg left in the runtime folder by one case would be
    // found before PATH in a later one, so they are emptied first.
    fs::remove_all(ffmpeg_runtime_dir());
    fs::remove_all(root() / "p");
    fs::remove_all(root() / "p1");
    fs::remove_all(root() / "p2");
    lay_out(ffmpeg_runtime_dir(), c.runtime_entries);
    lay_out(root(), c.path_entries);
    // The system walks through "q" when it resolves "q/../p", so without this folder the
    // PathJoinedUnchanged case would find nothing.
    fs::create_directories(root() / "q");
    // PATH is replaced as a whole, so an ffmpeg installed on the machine cannot turn an expected
    // miss into a hit.
    kanvo::testing::ScopedEnv path("PATH", fill(c.path_value));
    auto found = find_ffmpeg_tool("ffmpeg");
    EXPECT_EQ(found, c.expected ? std::optional<fs::path>(fill(*c.expected)) : std::nullopt);
  }
}

TEST_F(RuntimePathsTest, RelativePathEntriesDoNotFindToolsInTheWorkingFolder) {
  // The tests' working folder is the build folder; plant a tool there under a relative entry.
  kanvo::testing::TempDir cwd;
  write_script(cwd.path() / "bin" / "ffprobe", "exit 0");
  // The working folder belongs to the whole process, so it is remembered here and put back right
  // after the lookup, before the result is checked.
  const fs::path previous = fs::current_path();
  fs::current_path(cwd.path());
  // Resolved against the working folder, "bin" would lead straight to the planted script. An empty
  // result therefore proves that the relative entry was skipped, not that the file was missing.
  kanvo::testing::ScopedEnv path("PATH", "bin");
  auto found = find_ffmpeg_tool("ffprobe");
  fs::current_path(previous);
  EXPECT_EQ(found, std::nullopt);
}

struct CoreCase {
  std::string name;
  std::vector<std::string> resource_entries;  // below the resource folder
  std::vector<std::string> exe_entries;       // below the executable's folder
  std::optional<std::string> expected;        // "R/..." or "E/..."
};

TEST_F(RuntimePathsTest, FindsTheShippedCoreAmongEightCandidates) {
  // Each of the two folders is tried with "resources/kanvo-python-core" before plain
  // "kanvo-python-core", and in each of those the x86_64 folder comes before the root: 2 x 2 x 2
  // gives eight candidates. A candidate counts only if it holds a folder named kanvo_core, so an
  // empty x86_64 folder falls through to the root, and a file of that name is refused.
  const std::vector<CoreCase> cases = {
      {"ResourcesArchFirst",
       {"resources/kanvo-python-core/x86_64/kanvo_core/", "kanvo-python-core/kanvo_core/"}, {},
       "R/resources/kanvo-python-core/x86_64"},
      {"ResourcesRoot", {"resources/kanvo-python-core/kanvo_core/", "kanvo-python-core/x86_64/kanvo_core/"}, {},
       "R/resources/kanvo-python-core"},
      {"PlainArch", {"kanvo-python-core/x86_64/kanvo_core/"}, {"kanvo-python-core/kanvo_core/"},
       "R/kanvo-python-core/x86_64"},
      {"RootWhenArchLacksCore", {"kanvo-python-core/kanvo_core/", "kanvo-python-core/x86_64/"}, {},
       "R/kanvo-python-core"},
      {"EngineOnlyDoesNotCount", {"kanvo-python-core/kanvo_draft_engine/"}, {}, std::nullopt},
      {"CoreAsFileDoesNotCount", {"kanvo-python-core/kanvo_core"}, {}, std::nullopt},
      {"ExecutableFolderAfterResources", {}, {"resources/kanvo-python-core/x86_64/kanvo_core/"},
       "E/resources/kanvo-python-core/x86_64"},
      {"ExecutableFolderPlainRoot", {}, {"kanvo-python-core/kanvo_core/"}, "E/kanvo-python-core"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kanvo::testing::TempDir dir;
    // Only the executable's parent folder matters to the search; the "kanvo" file itself is never
    // created.
    AppHandle app{dir.path() / "R", dir.path() / "E" / "kanvo"};
    fs::create_directories(dir.path() / "R");
    fs::create_directories(dir.path() / "E");
    lay_out(dir.path() / "R", c.resource_entries);
    lay_out(dir.path() / "E", c.exe_entries);
    auto found = bundled_core_dir(&app);
    EXPECT_EQ(found, c.expected ? std::optional(dir.path() / *c.expected) : std::nullopt);
    // When no candidate fits, resolve_core_dir must still give a path, namely the development
    // folder.
    EXPECT_EQ(resolve_core_dir(&app), found.value_or(dev_source_dir()));
  }
  AppHandle none;
  none.executable_path = root() / "nowhere" / "kanvo";
  EXPECT_EQ(bundled_core_dir(&none), std::nullopt);
  // What a null handle finds depends on the machine, so the expectation is built from
  // bundled_core_dir(nullptr) and holds either way.
  EXPECT_EQ(resolve_core_dir(nullptr), bundled_core_dir(nullptr).value_or(dev_source_dir()));
}

TEST_F(RuntimePathsTest, DebugBuildWithoutDevelopmentFolderUsesTheShippedCore) {
  // The case is about a missing development folder, so the test stops here on a machine that has
  // one.
  ASSERT_FALSE(fs::exists(dev_source_dir()));
  // The path looks like a debug build's, but nothing is created there; the shipped core below the
  // resource folder must still be chosen.
  AppHandle app{root() / "R", root() / "proj" / "target" / "debug" / "kanvo"};
  lay_out(root() / "R", {"kanvo-python-core/kanvo_core/"});
  EXPECT_EQ(resolve_core_dir(&app), root() / "R" / "kanvo-python-core");
  EXPECT_EQ(dev_source_dir().filename(), "core-python-src");
  EXPECT_EQ(dev_source_dir().parent_path().filename(), "kanvo-agent-kit");
}

TEST(ExecutableName, IsTheNameItself) {
  EXPECT_EQ(executable_name("ffmpeg"), "ffmpeg");
  EXPECT_EQ(executable_name("ffprobe"), "ffprobe");
}

}  // namespace
}  // namespace kanvo::engine_bridge
