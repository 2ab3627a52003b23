// The launch header names the screens the windows show on, as the display
// server has them, not the kernel's connectors (a virtual X server has
// none), and forgets them again for the headless run.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <string>

#include "MachineFolder.h"
#include "QtTestSupport.h"
#include "common/LaunchScreens.h"
#include "logging/LaunchReport.h"
#include "platform/BuildInfo.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

TEST(LaunchScreens, TheHeaderNamesTheDisplayServersScreensInPlaceOfTheConnectors) {
    qtApplication();
    ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    MachineFolder machine;  // a machine without display connectors
    const BuildInfo build("1", "2", "Linux");
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(LaunchReport::header(build, now, machine.host())[2], "Displays: none");

    followLaunchScreens();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize points = screen->geometry().size();
    const std::string size = std::to_string(points.width()) + "×" + std::to_string(points.height());
    const std::string line = LaunchReport::header(build, now, machine.host())[2];
    EXPECT_EQ(line.rfind("Displays: ", 0), 0u) << line;
    EXPECT_NE(line.find("(" + size + " pt)"), std::string::npos) << line;

    LaunchReport::setScreens(std::nullopt);
    EXPECT_EQ(LaunchReport::header(build, now, machine.host())[2], "Displays: none");
}

}  // namespace
