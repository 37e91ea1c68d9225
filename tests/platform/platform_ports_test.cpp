// The real backends of the shell's ports, where they can run without a desktop session.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "platform/folder_opener.h"
#include "platform/secret_store.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

TEST(SecretServiceKeyStore, WithoutASessionBusReadsAndAddsFailRatherThanFindNothing) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  auto store = platform::make_secret_service_key_store();
  // "Nothing stored" would make a save create a new key and lose the session: it must be a failure.
  EXPECT_EQ(store->read("com.molan.tevani.login-encryption", "pdfdr-ace-m7").found, KeyStore::Found::Failure);
  EXPECT_EQ(store->add("com.molan.tevani.login-encryption", "pdfdr-ace-m7", std::string(32, 'k')),
            KeyStore::Added::Failure);
}

// The desktop's default application for folders and text files is a recorder script, named in
// the user's mimeapps.list; GIO starts it with what it was handed.
struct RecorderDesktop {
  explicit RecorderDesktop(const std::filesystem::path& root)
      : data_home(root / "data"),
        config_home(root / "config"),
        log(root / "opened.log"),
        data_env("XDG_DATA_HOME", data_home.string()),
        config_env("XDG_CONFIG_HOME", config_home.string()),
        bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()) {
    const auto script = root / "recorder.sh";
    testing::write_file(script, fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '{}'; done\n",
                                            log.string()));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    testing::write_file(data_home / "applications" / "kanvo-recorder.desktop",
                        fmt::format("[Desktop Entry]\nType=Application\nName=Recorder\nExec={} %U\n"
                                    "MimeType=inode/directory;text/plain;\n",
                                    script.string()));
    testing::write_file(config_home / "mimeapps.list",
                        "[Default Applications]\ninode/directory=kanvo-recorder.desktop\n"
                        "text/plain=kanvo-recorder.desktop\n");
  }

  // The arguments the recorder was started with, once `count` of them arrived (bounded wait).
  std::vector<std::string> wait_for(std::size_t count) const {
    std::vector<std::string> lines;
    for (int round = 0; round < 600 && lines.size() < count; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lines.clear();
      std::istringstream in(testing::read_file(log));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }

  std::filesystem::path data_home;
  std::filesystem::path config_home;
  std::filesystem::path log;
  testing::ScopedEnv data_env;
  testing::ScopedEnv config_env;
  testing::ScopedEnv bus_env;
};

// Runs in a process of its own (GIO reads the desktop's folders once per process) and exits
// with 0 when everything was opened as expected; the problems go to standard error.
[[noreturn]] void open_folders_and_files_through_gio() {
  testing::TempDir dir;
  RecorderDesktop desktop(dir.path());
  const auto folder = dir.path() / "a folder; $(id) -x";
  std::filesystem::create_directories(folder);
  testing::write_file(folder / "notes.txt", "x");
  std::string problems;
  auto opener = platform::make_system_folder_opener();
  if (auto opened = opener->open_folder(file_uri(folder)); !opened) problems += "open_folder: " + opened.error() + "\n";
  if (auto opened = platform::open_with_system(file_uri(folder / "notes.txt")); !opened) {
    problems += "open_with_system: " + opened.error() + "\n";
  }
  // No session bus, so no file browser to select the item: its folder opens instead.
  std::optional<Status> revealed;
  platform::reveal_in_file_browser(folder / "notes.txt", [&](Status shown) { revealed = std::move(shown); });
  if (!revealed || !*revealed) problems += "reveal did not fall back to the folder\n";
  auto lines = desktop.wait_for(3);
  std::sort(lines.begin(), lines.end());
  // GIO hands local files to the application as paths, each one whole argument.
  const std::vector<std::string> expected = {folder.string(), folder.string(), (folder / "notes.txt").string()};
  if (lines != expected) problems += fmt::format("opened {}\n", fmt::join(lines, " | "));
  std::fputs(problems.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

TEST(SystemOpener, HandsFoldersAndFilesToTheDesktopsDefaultApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_folders_and_files_through_gio(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kanvo
