// tolvane-cli against the real headless app, each a process of its own:
// the app in a home of its own, the tool reaching it through the exchange
// folder, as a person or a script runs both.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct EndToEndApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

}  // namespace

TEST_F(EndToEndApp, TheAppAnswersInItsSpaceAndControlCEndsIt) {
    app->start();
    // The tool sees this run's app alone: one copy, with the pid it printed.
    const auto listed = app->inside("/bin/sh", {"-c", "ls -d /proc/[0-9]* | wc -l; test -d /proc/" +
                                                          std::to_string(app->pid())});
    ASSERT_EQ(listed.status(), 0) << listed;
    EXPECT_LT(std::stoi(listed.out), 10) << listed;
    EXPECT_EQ(app->stop(), ChildProcess::exitedWith(0)) << app->output();
    EXPECT_EQ(app->events().back().value("event", ""), "quit") << app->output();
}
