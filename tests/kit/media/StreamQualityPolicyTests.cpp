// The quality a real device's stream should use, driven by link changes,
// statistics reports and network changes on a manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "media/StreamQualityPolicy.h"
#include "support/ScopedManualClock.h"

using namespace tolvane;
using namespace std::chrono_literals;
using Link = StreamQualityPolicy::Link;

namespace {

constexpr auto high = NativeQuality::high;
constexpr auto standard = NativeQuality::standard;
const std::optional<NativeQuality> keep = std::nullopt;

class StreamQualityPolicyTest : public ::testing::Test {
protected:
    // A high-quality stream over Wi-Fi at "10.0.0.2".
    StreamQualityPolicy onWiFi() {
        StreamQualityPolicy policy(high);
        EXPECT_EQ(policy.update(Link::wifi, "10.0.0.2"), keep);
        return policy;
    }
    // A report bad enough to drop at once.
    std::optional<NativeQuality> lagging(StreamQualityPolicy& policy) {
        return policy.streamReport(0, 100, 3, 0, clock->now());
    }

    tolvane::testing::ScopedManualClock clock;
};

TEST_F(StreamQualityPolicyTest, StartsAtItsBestWithNothingPending) {
    for (auto best : {high, standard}) {
        StreamQualityPolicy policy(best);
        EXPECT_EQ(policy.best, best);
        EXPECT_EQ(policy.quality, best);
        EXPECT_EQ(policy.link, std::nullopt);
        EXPECT_EQ(policy.address, std::nullopt);
        EXPECT_EQ(policy.retryAt, std::nullopt);
        EXPECT_EQ(policy.retryDelay, 60);
        EXPECT_EQ(policy.triedAt, std::nullopt);
        EXPECT_TRUE(policy.recent.empty());
        EXPECT_FALSE(policy.isSlowWiFi());
    }
}

TEST_F(StreamQualityPolicyTest, ReportsAreJudgedByLagStillnessAndLoss) {
    struct Case {
        const char* name;
        std::int64_t lost, received;
        double behind, frozen;
        bool bad;
    };
    const Case cases[] = {
        {"a clean report", 0, 1000, 0.5, 0.5, false},
        {"a second behind", 0, 1000, 1, 0, true},
        {"a second frozen", 0, 1000, 0, 1, true},
        {"19 lost of 20 are fewer than 20", 19, 1, 0, 0, false},
        {"20 lost of 40", 20, 20, 0, 0, true},
        {"20 lost of 81 is below a quarter", 20, 61, 0, 0, false},
        {"20 lost of 80 is a quarter", 20, 60, 0, 0, true},
        {"a negative received count counts as none", 20, -5, 0, 0, true},
        {"a negative lost count is no loss", -30, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        auto policy = onWiFi();
        EXPECT_EQ(policy.streamReport(c.lost, c.received, c.behind, c.frozen, clock->now()), keep) << c.name;
        EXPECT_EQ(policy.recent, std::vector<bool>{c.bad}) << c.name;
        // A second bad report among the last five drops the quality.
        EXPECT_EQ(policy.streamReport(c.lost, c.received, c.behind, c.frozen, clock->now()),
                  c.bad ? std::optional(standard) : keep)
            << c.name;
    }
}

TEST_F(StreamQualityPolicyTest, SomeReportsDropAtOnce) {
    struct Case {
        const char* name;
        std::int64_t lost, received;
        double behind;
        std::optional<NativeQuality> answer;
    };
    const Case cases[] = {
        {"three seconds behind", 0, 100, 3, standard},
        {"500 lost of 1000", 500, 500, 0, standard},
        {"499 lost at 0.9 is only bad", 499, 55, 0, keep},
        {"500 lost below half is only bad", 500, 501, 0, keep},
    };
    for (const auto& c : cases) {
        auto policy = onWiFi();
        EXPECT_EQ(policy.streamReport(c.lost, c.received, c.behind, 0, clock->now()), c.answer) << c.name;
    }
}

TEST_F(StreamQualityPolicyTest, OnlyTheLastFiveReportsCount) {
    auto policy = onWiFi();
    EXPECT_EQ(policy.streamReport(0, 100, 1, 0, clock->now()), keep);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(policy.streamReport(0, 100, 0, 0, clock->now()), keep);
    EXPECT_EQ(policy.recent.size(), 5u);
    // The first bad one has left the window now.
    EXPECT_EQ(policy.streamReport(0, 100, 1, 0, clock->now()), keep);
    EXPECT_EQ(policy.recent, (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(policy.streamReport(0, 100, 1, 0, clock->now()), standard);
}

TEST_F(StreamQualityPolicyTest, StandardStreamsAndUSBNeverChange) {
    StreamQualityPolicy standardOnWiFi(standard);
    standardOnWiFi.update(Link::wifi, "10.0.0.2");
    auto overUSB = onWiFi();
    EXPECT_EQ(overUSB.update(Link::usb, std::nullopt), keep);
    StreamQualityPolicy noLink(high);
    for (auto* policy : {&standardOnWiFi, &overUSB, &noLink}) {
        const auto before = *policy;
        EXPECT_EQ(lagging(*policy), keep);
        EXPECT_EQ(policy->networkChanged(clock->now()), keep);
        EXPECT_EQ(*policy, before);
        EXPECT_FALSE(policy->isSlowWiFi());
    }
}

TEST_F(StreamQualityPolicyTest, RetriesWaitLongerWhileTheyFailSoon) {
    auto policy = onWiFi();
    const auto dropped = clock->now();
    EXPECT_EQ(lagging(policy), standard);
    EXPECT_TRUE(policy.isSlowWiFi());
    EXPECT_EQ(policy.retryDelay, 60);
    EXPECT_EQ(policy.retryAt, dropped + 60s);
    EXPECT_TRUE(policy.recent.empty());

    // While waiting, even a clean report changes nothing.
    clock->advance(59s);
    EXPECT_EQ(policy.streamReport(0, 100, 0, 0, clock->now()), keep);
    clock->advance(1s);
    EXPECT_EQ(policy.streamReport(0, 100, 5, 5, clock->now()), high);
    EXPECT_EQ(policy.triedAt, clock->now());
    EXPECT_EQ(policy.retryAt, std::nullopt);
    EXPECT_FALSE(policy.isSlowWiFi());

    // Dropping 100 s after the retry doubles the wait, up to 1800 s.
    for (double expected : {120, 240, 480, 960, 1800, 1800}) {
        clock->advance(100s);
        EXPECT_EQ(lagging(policy), standard);
        EXPECT_EQ(policy.retryDelay, expected);
        EXPECT_EQ(policy.triedAt, std::nullopt);
        clock->advance(std::chrono::seconds(static_cast<int>(expected)));
        EXPECT_EQ(policy.streamReport(0, 100, 0, 0, clock->now()), high);
    }
    // Dropping 130 s after a retry starts again at 60 s.
    clock->advance(130s);
    EXPECT_EQ(lagging(policy), standard);
    EXPECT_EQ(policy.retryDelay, 60);
    EXPECT_EQ(policy.retryAt, clock->now() + 60s);
}

TEST_F(StreamQualityPolicyTest, ANetworkChangeRetriesAtOnceButNotAsATimedRetry) {
    auto policy = onWiFi();
    EXPECT_EQ(policy.networkChanged(clock->now()), keep);  // at high already
    EXPECT_EQ(lagging(policy), standard);
    clock->advance(60s);
    EXPECT_EQ(policy.streamReport(0, 100, 0, 0, clock->now()), high);
    clock->advance(10s);
    EXPECT_EQ(lagging(policy), standard);
    EXPECT_EQ(policy.retryDelay, 120);

    EXPECT_EQ(policy.networkChanged(clock->now()), high);
    EXPECT_EQ(policy.quality, high);
    EXPECT_EQ(policy.retryAt, std::nullopt);
    EXPECT_EQ(policy.triedAt, std::nullopt);
    // So a drop right after it waits 60 s.
    clock->advance(10s);
    EXPECT_EQ(lagging(policy), standard);
    EXPECT_EQ(policy.retryDelay, 60);
}

TEST_F(StreamQualityPolicyTest, LinkChangesResetOrKeepTheHistory) {
    // The same Wi-Fi, or Wi-Fi without an address, keeps everything.
    auto policy = onWiFi();
    policy.streamReport(0, 100, 1, 0, clock->now());
    auto before = policy;
    EXPECT_EQ(policy.update(Link::wifi, "10.0.0.2"), keep);
    EXPECT_EQ(policy.update(Link::wifi, std::nullopt), keep);
    EXPECT_EQ(policy, before);

    // Another address is a new link: back to the best at once.
    EXPECT_EQ(lagging(policy), standard);
    EXPECT_EQ(policy.update(Link::wifi, "10.0.0.3"), high);
    EXPECT_EQ(policy.address, "10.0.0.3");
    EXPECT_EQ(policy.retryAt, std::nullopt);
    EXPECT_TRUE(policy.recent.empty());

    // USB: the best again, which needs no switch when it is the quality already.
    EXPECT_EQ(policy.update(Link::usb, std::nullopt), keep);
    EXPECT_EQ(policy.update(Link::wifi, std::nullopt), keep);
    EXPECT_EQ(policy.address, "10.0.0.3");
    EXPECT_EQ(lagging(policy), standard);
    EXPECT_EQ(policy.update(Link::usb, std::nullopt), high);
    EXPECT_EQ(policy.link, Link::usb);

    // Losing Wi-Fi notes only the link; the next Wi-Fi, even at the same
    // address, starts afresh.
    policy.update(Link::wifi, "10.0.0.3");
    EXPECT_EQ(lagging(policy), standard);
    before = policy;
    EXPECT_EQ(policy.update(std::nullopt, std::nullopt), keep);
    EXPECT_EQ(policy.link, std::nullopt);
    EXPECT_EQ(policy.quality, standard);
    EXPECT_EQ(policy.retryAt, before.retryAt);
    EXPECT_FALSE(policy.isSlowWiFi());
    clock->advance(600s);
    EXPECT_EQ(policy.streamReport(0, 100, 0, 0, clock->now()), keep);  // ignored without a link
    EXPECT_EQ(policy.update(Link::wifi, "10.0.0.3"), high);
    EXPECT_EQ(policy.retryDelay, 60);

    // Losing a USB link resets to no link.
    EXPECT_EQ(policy.update(Link::usb, std::nullopt), keep);
    EXPECT_EQ(policy.update(std::nullopt, std::nullopt), keep);
    EXPECT_EQ(policy.link, std::nullopt);
}

}  // namespace
