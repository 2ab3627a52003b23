// Reports from the device with numbers far outside what a display has:
// read and logged as they stand, never wrapped into other numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "LoggedErrors.h"
#include "NativeRecords.h"
#include "QuietSession.h"
#include "foundation/Json.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Each case goes through applyDisplayReport in a session of its own, then is checked twice: in the
// logged line and in the pixel size kept.
TEST(NativeReportExtremes, HugeDisplaySizesAreLoggedAsTheyStand) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        const char* name;
        json display;
        std::string logged;  // what the display line says after "display "
    };
    // Formatted rather than typed out, because the double nearest 1e300 isn't a one followed by
    // zeros. The -1e19 below is exact as a double, so its digits can stand in the text; it lies
    // under the 64-bit minimum of about -9.2e18.
    const std::string huge = formatFixed(1e300, 0);
    const Case cases[] = {
        {"a width beyond any integer", {{"displayId", 1}, {"nativeSize", {1e300, 2556}}, {"pointScale", 3}},
         huge + "x2556 @3.0x rot0"},
        {"a height below any integer", {{"displayId", 1}, {"nativeSize", {1179, -1e19}}, {"pointScale", 3}},
         "1179x-10000000000000000000 @3.0x rot0"},
        {"a zoomed size beyond any integer",
         {{"displayId", 1}, {"nativeSize", {1e300, 2e300}}, {"pointScale", 1}, {"bounds", {0, 0, 2e300, 4e300}}},
         huge + "x" + formatFixed(2e300, 0) + " @1.0x rot0 (display 1 of 1) drawn in " + formatFixed(2e300, 0) + "x" +
             formatFixed(4e300, 0) + " pt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolvane::testing::QuietSession s;
        tolvane::testing::LoggedInfo info;
        s.engine->applyDisplayReport(json{{"displays", {c.display}}});
        const auto lines = info.lines();
        // The bracket and the word pin where the width starts, so a longer number ending in the
        // same digits can't match.
        const std::string wanted = "] display " + c.logged;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(wanted) != std::string::npos; }))
            << ::testing::PrintToString(lines);
        // Compared as doubles without tolerance, so a clamped or rounded size fails even when the
        // log reads right.
        EXPECT_EQ(s.engine->displayInfo().pixels, Size(c.display["nativeSize"][0].get<double>(), c.display["nativeSize"][1].get<double>()));
    }
}

}  // namespace
}  // namespace tolvane
