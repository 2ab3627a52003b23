// The windowed app tells the process when a window of its comes on or off
// the screen or back from being minimised, which runs the model's idle
// release at once: a window shown, hidden, exposed or covered posts the
// occlusion change; a window restored from minimised posts that too.
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/WindowNotifications.h"
#include "approvals/HandoffCenter.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "shell/TolvaneApp.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(WindowChangeNotifications, AWindowsShowingHidingAndRestoringArePostedToTheProcess) {
    qtApplication();
    auto defaults = UserDefaults::inMemory();
    auto model = windowTestModel(defaults);
    std::vector<std::string> heard;
    auto& center = NotificationCenter::defaultCenter();
    const auto occlusion = center.addObserver(std::string(windowOcclusionChangedNotification),
                                              [&](const Notification&) { heard.push_back("occlusion"); });
    const auto restored = center.addObserver(std::string(windowDeminiaturizedNotification),
                                             [&](const Notification&) { heard.push_back("restored"); });
    const auto holds = [&](const char* name) { return std::find(heard.begin(), heard.end(), name) != heard.end(); };
    {
        TolvaneApp app(TolvaneApp::Services{defaults, nullptr, model});
        QWidget window;
        window.resize(200, 100);
        window.show();
        EXPECT_TRUE(runEventsUntil([&] { return holds("occlusion"); }));
        EXPECT_FALSE(holds("restored"));

        heard.clear();
        window.showMinimized();
        runEvents();
        EXPECT_FALSE(holds("restored"));
        window.showNormal();
        EXPECT_TRUE(runEventsUntil([&] { return holds("restored"); }));

        heard.clear();
        window.hide();
        EXPECT_TRUE(runEventsUntil([&] { return holds("occlusion"); }));
    }
    runEvents();
    HandoffCenter::install(nullptr);
}
