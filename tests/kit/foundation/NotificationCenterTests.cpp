#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"

namespace tolvane {
namespace {

TEST(NotificationCenter, ObserversHearTheirNameUntilTheirConnectionGoes) {
    NotificationCenter center;
    std::vector<Notification> heard;
    int others = 0;
    auto shaken = center.addObserver("Shaken", [&](const Notification& n) { heard.push_back(n); });
    auto other = center.addObserver("Other", [&](const Notification&) { ++others; });

    center.post("Shaken", {{"udid", "A"}});
    center.post("Unheard");
    EXPECT_EQ(heard, (std::vector<Notification>{{"Shaken", {{"udid", "A"}}}}));
    EXPECT_EQ(others, 0);

    shaken.disconnect();
    center.post("Shaken", {{"udid", "B"}});
    EXPECT_EQ(heard.size(), 1u);
    center.post("Other");
    EXPECT_EQ(others, 1);
}

TEST(NotificationCenter, TheDefaultCenterIsOneForTheProcess) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
}  // namespace tolvane
