/*
 * Checks how a folder chosen by the user, or the environment when none is chosen, is turned into
 * the preset folder to use. Both tables write {r} for the temporary folder, and at_root fills it
 * in just before each call, so the cases can be plain data. The custom flag of the answer says
 * which of the two sources was used and is checked together with the path.
 */
#include "preset_library/preset_dir.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::preset_library {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class PresetDirTest : public testing::TempAppDirTest {
 protected:
  // "{r}" in a case's texts stands for the test's own folder.
  std::string at_root(std::string text) const {
    const std::string root_text = root().string();
    // The search goes on behind the inserted text, so a root that itself contained {r} could not
    // cause an endless loop. With the root /tmp/t, "{r}/x" becomes /tmp/t/x and the search resumes
    // at index 6.
    for (std::size_t at = text.find("{r}"); at != std::string::npos; at = text.find("{r}", at + root_text.size())) {
      text.replace(at, 3, root_text);
    }
    return text;
  }
};

struct CustomCase {
  const char* label;
  std::string custom;                 // "{r}" = the test folder
  std::vector<std::string> existing;  // folders made first, below the test folder
  std::string expected;
};

TEST_F(PresetDirTest, ReadsTheChosenFolderByItsLastTwoNames) {
  // A path already ending in Combination/Presets is kept, Combination gains Presets, and
  // Combination/Resources has its last name swapped. Other folders are searched for an existing
  // Combination/Presets, then for Presets/Combination/Presets; if neither exists, the first form
  // is returned without having to exist. So User Data with both gives User
  // Data/Combination/Presets.
  const std::vector<CustomCase> cases = {
      {"the preset folder itself", "{r}/x/Combination/Presets", {}, "{r}/x/Combination/Presets"},
      {"case of the last two names ignored, the user's capitals kept", "{r}/x/COMBINATION/presets", {},
       "{r}/x/COMBINATION/presets"},
      {"trimmed, a trailing separator kept", " \t{r}/x/Combination/Presets/\u3000", {}, "{r}/x/Combination/Presets/"},
      {"Combination", "{r}/x/Combination", {}, "{r}/x/Combination/Presets"},
      {"combination with a trailing separator", "{r}/x/combination/", {}, "{r}/x/combination/Presets"},
      {"Combination/Resources", "{r}/x/Combination/Resources", {}, "{r}/x/Combination/Presets"},
      {"resources with a trailing dot", "{r}/x/Combination/resources/.", {}, "{r}/x/Combination/Presets"},
      {"a lone relative Resources", "Resources", {}, "Presets"},
      {"User Data/Presets that does not exist", "{r}/x/User Data/Presets", {},
       "{r}/x/User Data/Presets/Combination/Presets"},
      {"any other folder named Presets", "{r}/elsewhere/Presets", {}, "{r}/elsewhere/Presets/Combination/Presets"},
      {"User Data holding Presets/Combination/Presets", "{r}/x/JianyingPro/User Data",
       {"x/JianyingPro/User Data/Presets/Combination/Presets"},
       "{r}/x/JianyingPro/User Data/Presets/Combination/Presets"},
      {"Combination/Presets below the folder wins over Presets/Combination/Presets", "{r}/x/User Data",
       {"x/User Data/Presets/Combination/Presets", "x/User Data/Combination/Presets"},
       "{r}/x/User Data/Combination/Presets"},
      {"a file is not a folder", "{r}/x/Data", {}, "{r}/x/Data/Combination/Presets"},
      {"any other folder", "{r}/y", {}, "{r}/y/Combination/Presets"},
      {"a path ending in .. has no name", "{r}/combination/presets/..", {},
       "{r}/combination/presets/../Combination/Presets"},
      {"a parent name that is not UTF-8 counts as empty", "{r}/Combination\xff/Presets", {},
       "{r}/Combination\xff/Presets/Combination/Presets"},
      {"a last name that is not UTF-8 counts as empty", "{r}/Combination/Presets\xff", {},
       "{r}/Combination/Presets\xff/Combination/Presets"},
  };
  // A plain file sits where the second search would look below x/Data, so that case must fall
  // through to Data/Combination/Presets. It is written once, and no case removes it.
  testing::write_file(root() / "x" / "Data" / "Presets" / "Combination" / "Presets", "a file");
  for (const CustomCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& dir : c.existing) fs::create_directories(root() / dir);
    const PresetDirChoice choice = resolve_preset_dir(at_root(c.custom));
    // The native text is compared because path equality works by elements and would overlook a
    // doubled separator.
    EXPECT_EQ(choice.dir.native(), at_root(c.expected));
    EXPECT_TRUE(choice.custom);
    // This removes just the last folder of each path and leaves its parents. That is enough, since
    // a leftover Combination without Presets no longer matches the search.
    for (const std::string& dir : c.existing) fs::remove_all(root() / dir);
  }
}

TEST_F(PresetDirTest, TextWithANulNamesNoFolder) {
  // The length is given because a view built from the literal alone would stop at the NUL and read
  // /tmp. Four characters, the NUL and two more make 7. The answer stays marked as custom, so such
  // text does not fall back to the default folder.
  const PresetDirChoice choice = resolve_preset_dir(std::string_view("/tmp\0/x", 7));
  EXPECT_TRUE(choice.dir.empty());
  EXPECT_TRUE(choice.custom);
}

// For the two variables, no value means unset and an empty text means set but empty; the table
// needs both.
struct DefaultCase {
  const char* label;
  std::optional<std::string> custom;
  std::optional<std::string> local_app_data;  // "{r}" = the test folder
  std::optional<std::string> home;
  std::string expected;
};

TEST_F(PresetDirTest, DefaultFolderComesFromTheEnvironment) {
  const std::string tail = "JianyingPro/User Data/Presets/Combination/Presets";
  // An empty LOCALAPPDATA still wins over HOME and leaves the bare relative tail, whereas one that
  // is not UTF-8 is passed over. Only the HOME form adds Movies in front of the tail.
  const std::vector<DefaultCase> cases = {
      {"no custom folder: LOCALAPPDATA first", std::nullopt, "{r}/local", "{r}/home", "{r}/local/" + tail},
      {"a blank custom folder counts as none", " \t\n", "{r}/local", "{r}/home", "{r}/local/" + tail},
      {"an empty custom folder counts as none", "", "{r}/local", "{r}/home", "{r}/local/" + tail},
      {"an empty LOCALAPPDATA counts as set", std::nullopt, "", "{r}/home", tail},
      {"LOCALAPPDATA that is not UTF-8 counts as unset", std::nullopt, "/tmp/\xff", "{r}/home",
       "{r}/home/Movies/" + tail},
      {"HOME with Movies", std::nullopt, std::nullopt, "{r}/home", "{r}/home/Movies/" + tail},
      {"neither set: the empty path", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Both variables are set or unset in each case, so the values of the machine running the test
    // cannot leak in. The guards end with the loop body, before the next case sets its own.
    const ScopedEnv local("LOCALAPPDATA", c.local_app_data ? std::optional(at_root(*c.local_app_data)) : std::nullopt);
    const ScopedEnv home("HOME", c.home ? std::optional(at_root(*c.home)) : std::nullopt);
    const PresetDirChoice choice =
        resolve_preset_dir(c.custom ? std::optional<std::string_view>(*c.custom) : std::nullopt);
    EXPECT_EQ(choice.dir.native(), at_root(c.expected));
    EXPECT_FALSE(choice.custom);
  }
}

}  // namespace
}  // namespace kanvo::preset_library
