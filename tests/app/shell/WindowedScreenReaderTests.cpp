// What a screen reader hears of the windowed app, read from the desktop's
// accessibility bus under Xvfb as an assistive tool reads it: the sidebar's
// rows with their status, kind and system, its sections by name, the
// control bar's buttons.
#include <gtest/gtest.h>

#include <fstream>

#include "AccessibleAppFixture.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Element = AccessibilityBus::Element;

struct WindowedScreenReaderFixture : AccessibleAppFixture {};

// The sidebar's rows say what their pictures and dots say: a live
// simulator is heard as live, with its kind and system, and each section
// by its title.
TEST_F(WindowedScreenReaderFixture, TheSidebarsRowsAndSectionsAreHeardWithTheirStatus) {
    const auto live = simulators.create("Live Phone");
    simulators.boot(live);
    startWith({{"autoMirror", true}}, "Live Phone");
    chooseRow("Live Phone");
    ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();
    const auto row = access->waitForMatch([](const Element& e) {
        return e.role == "tree item" && e.name == "Live Phone" && e.description.rfind("Live, ", 0) == 0;
    });
    ASSERT_TRUE(row) << access->describe();
    EXPECT_EQ(row->description, "Live, Simulator, iOS 27.0");
    for (const char* section : {"Devices", "Simulators"})
        EXPECT_TRUE(access->waitFor(section, "tree item")) << section << "\n" << access->describe();
    std::ofstream(artifactPath("bus.txt")) << access->describe();
}

}  // namespace
