// A fixture for the material store's tests: a fresh data folder and the store's commands
// behind a dispatcher, as the front end reaches them.
#pragma once

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "bridge/bridge.h"
#include "material_store/commands.h"
#include "material_store/sucai_db.h"
#include "support/sucai_skill.h"
#include "support/temp_app_dir.h"

namespace kanvo::material_store {

class StoreCommandTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    register_material_store_commands(registry_);
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{});
  }
  void TearDown() override {
    skill_.reset();
    dispatcher_.reset();
    set_clock_for_testing(nullptr);
    TempAppDirTest::TearDown();
  }

  bridge::Answer call(std::string_view name, const Json& args) { return dispatcher_->call(name, args); }

  // A resolved answer as JSON; fails the test on a rejection.
  Json dispatched(std::string_view name, const Json& args) {
    const auto answer = call(name, args);
    EXPECT_TRUE(answer.resolved) << answer.message;
    return answer.resolved ? parse_json(answer.json).value() : Json();
  }

  // The outside skill's connection to the material database, opened (schema first) on first use.
  testing::SucaiSkillStandIn& skill() {
    if (!skill_) {
      auto db = open_sucai_db();
      EXPECT_TRUE(db.has_value()) << db.error();
      skill_.emplace(sucai_db_path());
    }
    return *skill_;
  }

  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  std::optional<bridge::Dispatcher> dispatcher_;
  std::optional<testing::SucaiSkillStandIn> skill_;
};

}  // namespace kanvo::material_store
