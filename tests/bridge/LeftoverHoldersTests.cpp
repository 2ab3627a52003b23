#include <gtest/gtest.h>

#include <signal.h>

#include "LeftoverHolders.h"

namespace tolvane::bridge::coredevice {
namespace {

TEST(LeftoverHolders, ListsOnlyOrphanedObserversCarryingTheHoldersName) {
    const std::string ps =
        "  4101     1 /usr/bin/devicectl device notification observe --device X --name com.vantorel.tolvane.hold\n"
        "  4102   900 /usr/bin/devicectl device notification observe --name com.vantorel.tolvane.hold\n"
        "  4103     1 /usr/bin/devicectl device notification observe --name com.vantorel.tolvane.holder\n"
        "  4104     1 /usr/bin/devicectl device notification observe --name=com.vantorel.tolvane.hold\n"
        "  4105     1 /usr/bin/devicectl device info --name com.vantorel.tolvane.hold\n"
        "  4106    11 /usr/bin/devicectl device notification observe --name com.vantorel.tolvane.hold\n"
        "99999999999  1 devicectl notification observe --name com.vantorel.tolvane.hold\n"
        "\t4107 1 devicectl x notification observe y --name com.vantorel.tolvane.hold\n"
        "\n"
        "garbage";
    EXPECT_EQ(leftoverHolders(ps), (std::vector<std::int32_t>{4101, 4107}));
    EXPECT_TRUE(leftoverHolders("").empty());
}

TEST(LeftoverHolders, KillsOnlyWhatBothListingsShow) {
    std::vector<std::vector<std::int32_t>> listings = {{10, 11, 12}, {11, 12, 13}};
    std::size_t listed = 0;
    std::vector<std::pair<std::int32_t, int>> sent;
    int pauses = 0;
    endListedHolders([&] { return listings[listed++]; }, [&](std::int32_t pid, int signal) { sent.push_back({pid, signal}); },
                     [&] { ++pauses; });
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{
                        {10, SIGINT}, {11, SIGINT}, {12, SIGINT}, {11, SIGKILL}, {12, SIGKILL}}));
    EXPECT_EQ(pauses, 1);

    listings = {{}};
    listed = 0;
    sent.clear();
    endListedHolders([&] { return listings[listed++]; }, [&](std::int32_t pid, int signal) { sent.push_back({pid, signal}); },
                     [&] { ++pauses; });
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(pauses, 1);
}

TEST(LeftoverHolders, TheRealListingRunsPs) {
    // This machine runs no holders; ps itself must still be read.
    EXPECT_TRUE(listLeftoverHolders().empty());
}

}  // namespace
}  // namespace tolvane::bridge::coredevice
