// Shared pieces of the resource-library tests: a data folder with a fixed clock, preset folders
// written from draft text, and calls through the application's dispatcher.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "base/atomic_file.h"
#include "base/json.h"
#include "base/paths.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "support/temp_app_dir.h"

namespace kanvo::testing {

inline constexpr std::uint64_t kFixedNow = 1700000000;

class ResourceLibraryTest : public TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    set_clock(kFixedNow);
  }
  void TearDown() override {
    set_clock_for_testing(nullptr);
    set_atomic_write_fault_for_testing(nullptr);
    TempAppDirTest::TearDown();
  }

  static void set_clock(std::uint64_t seconds) {
    set_clock_for_testing(
        [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
  }

  std::filesystem::path bgm_root() const { return app_data() / "ai-resources" / "bgm"; }
  std::filesystem::path packaging_root() const { return app_data() / "ai-resources" / "packaging"; }
  std::filesystem::path agent_context() const { return app_data() / "agent-context.json"; }

  // A preset folder whose draft file `file_name` holds `draft`.
  static void write_preset(const std::filesystem::path& dir, std::string_view draft,
                           std::string_view file_name = "draft_content.json") {
    write_file(dir / "preset_draft" / file_name, draft);
  }

  // One call through the application's own command table.
  bridge::Answer call(std::string_view name, const Json& args) {
    bridge::CommandRegistry registry;
    register_all_commands(registry);
    bridge::TaskRuntime runtime;
    bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app_, {}});
    return dispatcher.call(name, args);
  }

  AppHandle app_;
};

}  // namespace kanvo::testing
