// The windowed app as a person runs it: the real program on an X display of
// the test's own, driven with xdotool, judged by what it shows and by the
// devices themselves.
#include <gtest/gtest.h>

#include <csignal>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "engine/TextRecognizer.h"
#include "foundation/Geometry.h"
#include "media/ImageEncoding.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct WindowedAppFixture : ::testing::Test, AppTestHome {
    ScopedEnv cliDir{"TOLVANE_CLI_DIR", (dir / "cli").string()};
    ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
    StandInSimulators simulators;
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ChildProcess> app;

    void SetUp() override { display = std::make_unique<XvfbDisplay>(dir / "x"); }
    void TearDown() override {
        if (app) {
            app->signal(SIGTERM);
            app->waitForEnd(std::chrono::seconds(30));
        }
    }

    void start() {
        std::filesystem::create_directories(dir / "app");
        app = std::make_unique<ChildProcess>(binPath("Tolvane"), std::vector<std::string>{"Tolvane"}, dir / "app");
    }

    // The lines of text on the screen now, as the app's own recogniser reads them.
    std::vector<UIElementInfo> screenText(const std::string& name) const {
        const auto file = artifactPath(name);
        display->screenshot(file);
        const auto text = readFile(file);
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto picture = ImageEncoding::decodePNG(bytes);
        if (!picture) return {};
        return TextRecognizer::shared().elements(picture, Size{0, 0}, false, {"en"});
    }
    bool showsText(const std::string& text, const std::string& name) const {
        return waitUntil([&] { return TextRecognizer::find(text, screenText(name)).has_value(); },
                         std::chrono::seconds(60));
    }
};

}  // namespace

TEST_F(WindowedAppFixture, OpensItsMainWindowListingTheDevicesAndQuitsInOrderOnSIGTERM) {
    simulators.boot(simulators.create("Window Phone"));
    start();
    const auto window = display->waitForWindow("Tolvane");
    ASSERT_TRUE(window) << app->standardError();
    const auto geometry = display->geometry(*window);
    EXPECT_EQ(geometry.width, 1280);
    EXPECT_EQ(geometry.height, 900);
    EXPECT_TRUE(showsText("Window Phone", "main.png")) << app->standardError();

    app->signal(SIGTERM);
    const auto end = app->waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, ChildProcess::exitedWith(0)) << app->standardError();
    app.reset();
    // The window open at the quit is the one the next launch opens.
    const auto settings = readFile(dir / "config" / "Tolvane" / "defaults.json");
    EXPECT_NE(settings.find("\"openWindows\""), std::string::npos) << settings;
}
