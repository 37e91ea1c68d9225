// Every folder under src/ may include only folders on a lower floor (or itself), so that the
// link graph stays acyclic and a newcomer can read the code bottom-up.
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kanvo {
namespace {

namespace fs = std::filesystem;

// Lowest first. platform/gtk is the window: it sits above the shell and the front end whose
// tray menu and files it shows.
constexpr std::array<std::string_view, 24> kFloors = {
    "base",
    "bridge",
    "zip",
    "platform",
    "draft_reading",
    "draft_semantics",
    "draft_template",
    "engine_bridge",
    "shell",
    "cover_layout_templates",
    "material_store",
    "video_template_analysis",
    "video_template_library",
    "hot_template_library",
    "agent_api",
    "workbench_service",
    "workbench_edit",
    "material_search",
    "preset_library",
    "resource_libraries",
    "template_packs",
    "frontend",
    "platform/gtk",
    "app",
};

// The floor of a path relative to src/ ("platform/gtk/shell.cpp" -> "platform/gtk").
std::string_view folder_of(std::string_view relative) {
  if (relative.starts_with("platform/gtk/")) return "platform/gtk";
  return relative.substr(0, relative.find('/'));
}

int floor_of(std::string_view folder) {
  for (std::size_t i = 0; i < kFloors.size(); ++i) {
    if (kFloors[i] == folder) return static_cast<int>(i);
  }
  return -1;
}

TEST(Layering, EveryFolderHasAFloor) {
  const fs::path src = fs::path(KANVO_SOURCE_DIR) / "src";
  for (const auto& entry : fs::directory_iterator(src)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    // The front end's web sources are no C++ folder, but its embedding library is.
    EXPECT_GE(floor_of(name), 0) << "src/" << name << " is missing from the floor table";
  }
}

TEST(Layering, NoFolderIncludesOneAboveIt) {
  const fs::path src = fs::path(KANVO_SOURCE_DIR) / "src";
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::string problems;
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it) {
    // The front end's node_modules holds no code of ours.
    if (it->is_directory() && it->path().filename() == "node_modules") {
      it.disable_recursion_pending();
      continue;
    }
    const auto ext = it->path().extension();
    if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string relative = fs::relative(it->path(), src).generic_string();
    const int own = floor_of(folder_of(relative));
    if (own < 0) continue;
    ++files;
    std::ifstream in(it->path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string included = match[1];
      if (included.find('/') == std::string::npos) continue;
      const int other = floor_of(folder_of(included));
      if (other > own) {
        problems += "src/" + relative + ":" + std::to_string(number) + " includes \"" + included + "\"\n";
      }
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_EQ(problems, "") << "wrong-way includes:\n" << problems;
}

}  // namespace
}  // namespace kanvo
