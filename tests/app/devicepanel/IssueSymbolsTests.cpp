// Every device issue's icon is one the app can draw: a name the symbol
// table doesn't hold would leave the issue view without its picture.
#include <gtest/gtest.h>

#include <QtGui/QPixmap>

#include "QtTestSupport.h"
#include "common/Icons.h"
#include "devices/DeviceIssue.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

TEST(IssueSymbols, EveryIssueDrawsAnIconOfTheTable) {
    qtApplication();
    std::vector<DeviceIssue> issues;
    for (int kind = 0; kind <= static_cast<int>(DeviceIssue::Case::networkDeviceNotPaired); ++kind)
        issues.emplace_back(static_cast<DeviceIssue::Case>(kind));
    for (const auto activity : {DeviceIssue::Activity::cameraOrMicrophone, DeviceIssue::Activity::call,
                                DeviceIssue::Activity::assistant, DeviceIssue::Activity::other})
        issues.push_back(DeviceIssue::busy(activity, "reason"));
    for (const auto& issue : issues) {
        const std::string name = issue.symbolName();
        SCOPED_TRACE(name);
        EXPECT_TRUE(Icons::known(name));
        EXPECT_FALSE(Icons::symbol(name).pixmap(16, 16).isNull());
    }
}

}  // namespace
