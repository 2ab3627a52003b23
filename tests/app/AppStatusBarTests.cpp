// The status bar an agent stages on a simulator, through the built app run
// headless as a real child: the simulator keeps it (its settings, as the
// stand-in's devicectl writes them) while its mirror starts again and
// reconnects, whose sessions put a clean or real bar back of their own,
// until the agent clears it; after that the sessions' bar is theirs again.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "HeadlessAppWithSimulator.h"
#include "TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AppStatusBarFixture : HeadlessAppWithSimulator {
    // The time the simulator's status bar override shows, none without one.
    std::optional<std::string> overriddenTime() {
        const auto path = dir / "sims" / "devices" / booted / "settings.json";
        const auto settings = nlohmann::json::parse(std::filesystem::exists(path) ? readFile(path) : "{}", nullptr, false);
        if (!settings.is_object() || !settings.contains("statusBar")) return std::nullopt;
        return settings["statusBar"].value("time", "");
    }

    // The call's answer, or its error.
    std::string answer(const std::string& tool, const std::string& arguments = "") {
        const auto response = call(tool, arguments);
        return response.result ? response.result->text : "Error: " + response.error.value_or("");
    }
};

}  // namespace

TEST_F(AppStatusBarFixture, AnAgentsStatusBarOutlastsTheMirrorStartingAgainUntilItIsCleared) {
    ASSERT_FALSE(bootedSimulator("Shelf Phone").empty());
    auto app = runHeadless();
    ASSERT_TRUE(waitUntil([&] { return answer("list_devices").find("Shelf Phone") != std::string::npos; },
                          std::chrono::seconds(60)))
        << app->standardError();

    ASSERT_EQ(answer("set_status_bar", R"({"device":"Shelf Phone","time":"3:07","battery_level":7})"),
              "Shelf Phone's status bar shows 3:07, battery 7% draining, Wi-Fi 3 bars, cellular 4 bars (until "
              "clear=true).")
        << app->standardError();
    ASSERT_EQ(overriddenTime().value_or("none"), "3:07");

    // Each starts a session anew, which waits for its own bar before the
    // mirror goes live: the answer comes once that is done.
    EXPECT_EQ(answer("stop_mirroring", R"({"device":"Shelf Phone"})").rfind("Stopped mirroring Shelf Phone.", 0), 0u);
    EXPECT_EQ(answer("start_mirroring", R"({"device":"Shelf Phone"})").rfind("Mirroring Shelf Phone (", 0), 0u);
    EXPECT_EQ(overriddenTime().value_or("none"), "3:07") << "after start_mirroring";
    EXPECT_EQ(answer("reconnect_device", R"({"device":"Shelf Phone"})").rfind("Reconnected Shelf Phone: ", 0), 0u);
    EXPECT_EQ(overriddenTime().value_or("none"), "3:07") << "after reconnect_device";

    EXPECT_EQ(answer("set_status_bar", R"({"device":"Shelf Phone","clear":true})"),
              "Shelf Phone shows its real status bar again.");
    EXPECT_EQ(overriddenTime(), std::nullopt);
    EXPECT_EQ(answer("reconnect_device", R"({"device":"Shelf Phone"})").rfind("Reconnected Shelf Phone: ", 0), 0u);
    EXPECT_EQ(overriddenTime(), std::nullopt) << "the sessions' bar is the real one";

    app->signal(SIGINT);
    EXPECT_EQ(app->waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << app->standardError();
}
