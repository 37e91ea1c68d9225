// The version of an agent skill read from the metadata block of its SKILL.md.
#include "agent_api/skill_version.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo::agent_api {
namespace {

// Writes each sample text to a SKILL.md in a temporary folder and compares what
// read_skill_version() returns for that folder. An expected std::nullopt means that no version is
// found, which is also the result when the file is absent or cannot be read; name only labels a
// failure.
struct SkillCase {
  std::string name;
  std::string text;
  std::optional<std::string> expected;
};

TEST(SkillVersionTest, ReadsTheFirstVersionAfterMetadata) {
  // The search starts on the line after the metadata marker and ends at a closing line or a
  // heading. Empty values are passed over: "version:", then "version: \"\"", then "version: 3"
  // gives 3. Double quotes come off before single ones, so "'0.9'" yields 0.9 while '"0.9"' keeps
  // its double quotes.
  const std::vector<SkillCase> cases = {
      {"indented quoted version in the front matter",
       "---\nname: kanvo-cover-skill\nmetadata:\n  author: kanvo\n  version: \"1.4.2\"\n---\n# Cover\n", "1.4.2"},
      {"version after the closing line", "---\nmetadata:\n  author: x\n---\nversion: 2.0\n", std::nullopt},
      {"empty version skipped for a later one", "metadata:\n  version:\n  version: \"\"\n  version: 3\n", "3"},
      {"heading before any version", "metadata:\n# Title\nversion: 1\n", std::nullopt},
      {"no metadata", "---\nversion: 1.0\n---\n", std::nullopt},
      {"metadata on the last line", "---\nversion: 1\nmetadata:", std::nullopt},
      {"metadata followed by a line feed only", "metadata:\n", std::nullopt},
      {"single quotes inside double quotes", "metadata:\n  version: \"'0.9'\"\n", "0.9"},
      {"double quotes inside single quotes", "metadata:\n  version: '\"0.9\"'\n", "\"0.9\""},
      {"CR LF line ends", "---\r\nmetadata:\r\n  version: \"5.1\"\r\n---\r\n", "5.1"},
      {"marker inside a line; its own rest is not read", "x metadata: version: 9\n  version: 7 \n", "7"},
      {"upper-case key is no version", "metadata:\n  Version: 1\n  version : 2\n", std::nullopt},
      {"blank lines and white space around the value", "metadata:\n\n\t version:   1.0 beta  \n", "1.0 beta"},
      {"white space inside the quotes goes too", "metadata:\n  version: \" 2 \"\n", "2"},
      {"a line that only starts with three dashes goes on", "metadata:\n---x\n  version: 4\n", "4"},
      {"invalid UTF-8", "metadata:\n  version: \xff\xfe\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so no case can read the file of the one before.
    testing::TempDir dir;
    testing::write_file(dir.path() / "SKILL.md", c.text);
    EXPECT_EQ(read_skill_version(dir.path()), c.expected) << c.name;
  }
}

TEST(SkillVersionTest, AMissingOrUnreadableFileGivesNothing) {
  testing::TempDir dir;
  EXPECT_EQ(read_skill_version(dir.path()), std::nullopt);
  EXPECT_EQ(read_skill_version(dir.path() / "missing"), std::nullopt);
  // Makes SKILL.md itself a folder: the path exists, and on Linux opening it for reading can even
  // succeed, but reading fails. This has to come after the first check, which needs the file to be
  // absent.
  std::filesystem::create_directories(dir.path() / "SKILL.md");
  EXPECT_EQ(read_skill_version(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace kanvo::agent_api
