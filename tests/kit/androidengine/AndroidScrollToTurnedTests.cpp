// scroll_to on the virtual Android phone turned on its side, through the
// real adb server: the phone lays its list out in the turned screen, and
// the tool finds a row far down and comes back to the first, judged by the
// phone's own dump.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "AndroidEngineThroughAdb.h"
#include "TestSupport.h"
#include "androidengine/AndroidEngine.h"
#include "devicetools/DeviceHandlers.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

using namespace tolvane;
using tolvane::testing::AndroidEngineOnTestApp;
using tolvane::testing::waitUntil;
namespace tt = tolvane::TolvaneTools;

TEST_F(AndroidEngineOnTestApp, ScrollToFindsARowOnATurnedPhone) {
    auto host = std::make_shared<tolvane::testing::FakeAgentHost>();
    host->records = {record()};
    host->selected = record().udid.text();
    host->engines[record().udid.text()] = mirror;
    const tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};
    ASSERT_TRUE(waitUntil([&] { return !node("list").empty(); }, std::chrono::seconds(30)));
    tt::tapText({{"text", "List"}}, context);
    ASSERT_TRUE(waitUntil([&] { return !node("rows").empty(); }, std::chrono::seconds(30)));

    for (const char* orientation : {"landscape_left", "landscape_right"}) {
        SCOPED_TRACE(orientation);
        tt::rotate({{"orientation", orientation}}, context);
        // The list the phone lays out ends where its turned screen does.
        const auto size = shell("wm size");
        Rect list;
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto rows = node("rows");
                if (rows.empty()) return false;
                list = bounds(rows.at("bounds"));
                return list.width() > list.height();
            },
            std::chrono::seconds(30)))
            << size << "; the list lies at " << list.minX() << "," << list.minY() << " " << list.width() << "x"
            << list.height();

        const auto found = tt::scrollTo({{"text", "Row 30"}}, context).at(0).text;
        EXPECT_EQ(found.rfind("\"Row 30\"", 0), 0u) << found;
        const auto back = tt::scrollTo({{"text", "Row 1"}, {"direction", "up"}}, context).at(0).text;
        EXPECT_EQ(back.rfind("\"Row 1\"", 0), 0u) << back;
    }
}
