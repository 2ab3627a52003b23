// The tests' wait for a state or its contrary: it ends as soon as the
// wanted state comes, fails as soon as the contrary shows (long before its
// deadline), counts a wanted state that comes with the contrary's sign as
// come, and fails at its deadline when neither does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "Deadlines.h"

using namespace std::chrono_literals;
using tolvane::testing::waitUnless;

TEST(WaitUnless, EndsOnTheWantedStateFailsAtOnceOnTheContraryAndAtItsDeadlineOnNeither) {
    struct Case {
        const char* what;
        int wantedAt;    // the look from which the wanted state holds; 0: never
        int contraryAt;  // the look from which the contrary shows; 0: never
        bool succeeds;
    };
    const Case cases[] = {
        {"the wanted state after a few looks", 5, 0, true},
        {"the contrary after a few looks", 0, 5, false},
        {"both at once", 5, 5, true},
        {"the contrary before the wanted state", 9, 5, false},
        {"neither", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int looks = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto result = waitUnless(
            [&] { return c.wantedAt && looks >= c.wantedAt; }, "the contrary showed",
            [&] { return c.contraryAt && ++looks >= c.contraryAt; }, 2s, [&] {
                if (!c.contraryAt) ++looks;
            });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(bool(result), c.succeeds);
        if (c.wantedAt || c.contraryAt) {
            // Ended by what showed, not by the deadline.
            EXPECT_LT(took, 1500ms);
        } else {
            EXPECT_GE(took, 2s);
            EXPECT_NE(std::string(result.message()).find("neither came"), std::string::npos) << result.message();
        }
        if (!c.succeeds && c.contraryAt) {
            EXPECT_NE(std::string(result.message()).find("the contrary came instead"), std::string::npos)
                << result.message();
        }
    }
}
