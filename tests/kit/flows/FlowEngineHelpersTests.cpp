#include "flows/FlowResult.h"
#include "flows/FlowRunner.h"
#include "flows/FlowTiming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tolvane {
namespace {

TEST(FlowRunnerSlugTest, MakesFolderNamesFromFlowNames) {
    struct Case {
        const char* name;
        const char* slug;
    };
    const Case cases[] = {
        {"Sign In / Out!", "sign-in-out"},
        {"Login (iPad)", "login-ipad"},
        {"A - B", "a---b"},
        {"!!! ???", "flow"},
        {"👍🎉", "flow"},
        {"", "flow"},
        {"v1.2_final", "v1.2_final"},
        {"Café Ünïcode 東京", "café-ünïcode-東京"},
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},  // a combining mark stays with its letter
    };
    for (const auto& c : cases) EXPECT_EQ(FlowRunner::slug(c.name), c.slug) << c.name;
    EXPECT_EQ(FlowRunner::slug(std::string(100, 'x') + " y"), std::string(80, 'x'));
    EXPECT_EQ(FlowRunner::slug(std::string(79, 'x') + "éé"), std::string(79, 'x') + "é");
}

TEST(FlowStepStatusTest, ReadsAndWritesItsTexts) {
    using Status = FlowStepResult::Status;
    EXPECT_EQ(rawValue(Status::failedOptional), "failed_optional");
    for (Status status : allCases<Status>()) EXPECT_EQ(fromRawValue<Status>(rawValue(status)), status);
    EXPECT_EQ(fromRawValue<Status>(std::string_view("Passed")), std::nullopt);
    EXPECT_EQ(fromRawValue<Status>(std::string_view("")), std::nullopt);
}

TEST(FlowTimingTest, RoundsElapsedTimeToTheNearestMillisecond) {
    ManualClock clock;
    const auto start = clock.monotonic();
    EXPECT_EQ(millisecondsSince(start, clock), 0);
    clock.advance(std::chrono::microseconds(1499));
    EXPECT_EQ(millisecondsSince(start, clock), 1);
    clock.advance(std::chrono::microseconds(1));
    EXPECT_EQ(millisecondsSince(start, clock), 2);  // halves away from zero
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(millisecondsSince(start, clock), 3002);
}

}  // namespace
}  // namespace tolvane
