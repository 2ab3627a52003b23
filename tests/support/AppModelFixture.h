#pragma once
// The app model a test makes, and makes again, over the same settings in
// memory, manual clock and hand-off centre, with its MCP endpoint file in a
// folder of the test's own and its secrets under the test's keyring service.
//
//   struct MyFixture : AppModelFixture {};
//   auto model = makeModel();          // a windowed app's model
//   auto headless = makeModel(true);   // the headless app's
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/UserDefaults.h"

namespace tolvane::testing {

class AppModelFixture : public ::testing::Test {
protected:
    explicit AppModelFixture(std::string keychainService = "com.vantorel.tolvane.appmodel-test")
        : keychainService_(std::move(keychainService)) {}
    // A model installs its hand-off centre as the shared one; the next test
    // starts without it.
    void TearDown() override { HandoffCenter::install(nullptr); }

    std::unique_ptr<AppModel> makeModel(bool headless = false) {
        AppModel::Services services;
        services.defaults = defaults;
        services.clock = clock;
        services.handoff = handoff;
        services.actForUser = std::make_shared<ActForUser>(defaults, KeychainStore{keychainService_});
        return std::make_unique<AppModel>(headless, std::move(services));
    }

    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<HandoffCenter> handoff = std::make_shared<HandoffCenter>();

private:
    std::string keychainService_;
};

}  // namespace tolvane::testing
