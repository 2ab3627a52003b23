/*
 * Drives the service that answers accessibility requests, on a clock the test moves and with no
 * device behind it. Fixture::hand opens a request id, a call such as tryAnswer, expire or failAll
 * settles it, and the reply lands in Fixture::sent. The id list is shared between fixture and
 * service, so an id has to be handed over before it can be answered, and it is answered once. Time
 * moves only when a test changes Fixture::clock, which lets cases sit exactly on a limit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AccessibilityAnswers.h"
#include "AccessibilityDump.h"

namespace tolvane::bridge::ax {
namespace {

using namespace std::chrono_literals;

// A service on a clock the test moves, recording every answer.
struct Fixture {
    Instant clock = Instant() + 1000s;
    struct Sent {
        std::uint64_t id;
        bool ok;
        std::string json;
        std::size_t attachment;
    };
    std::vector<Sent> sent;
    std::vector<std::string> logged;
    Pending pending = std::make_shared<std::vector<std::uint64_t>>();
    // The members above come first because this initializer uses them, and members are built in
    // declaration order. The reply function keeps only the size of the attachment. Like the clock
    // function it captures the fixture's address, so a Fixture must stay where it was built.
    Service service{30s,
                    std::make_shared<std::function<void(std::uint64_t, bool, const std::string&,
                                                        const std::vector<std::uint8_t>&)>>(
                        [this](std::uint64_t id, bool ok, const std::string& json, const std::vector<std::uint8_t>& bytes) {
                            sent.push_back({id, ok, json, bytes.size()});
                        }),
                    pending, [this] { return clock; }};
    LogFunction log = std::make_shared<std::function<void(const std::string&)>>(
        [this](const std::string& line) { logged.push_back(line); });

    void hand(std::uint64_t id) { pending->push_back(id); }
    nlohmann::json last() const { return nlohmann::json::parse(sent.back().json); }
};

std::shared_ptr<const Tree> treeOf(bool full, std::size_t nodes = 1) {
    auto tree = std::make_shared<Tree>();
    tree->full = full;
    tree->nodes.resize(nodes);
    return tree;
}

TEST(AccessibilityAnswers, ATreeIsAnsweredOnceWithItsHeaderAndJson) {
    Fixture f;
    f.hand(1);
    EXPECT_FALSE(f.service.tryAnswer(1, std::nullopt)) << "no tree yet";
    // The age of 1999.9 ms is cut to 1999, not rounded. A full tree counts as one second older
    // than its arrival, so as_of_age_ms is 2999.9 cut to 2999.
    f.service.publish(treeOf(true, 3), f.clock - 1999900us);
    // Read from the service, not written as a number: the counter is shared by the services of the
    // process, so its value depends on what ran before.
    const auto generation = f.service.tree->generation;
    ASSERT_TRUE(f.service.tryAnswer(1, std::nullopt));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_TRUE(f.sent[0].ok);
    EXPECT_EQ(f.last(), nlohmann::json({{"age_ms", 1999},
                                        {"as_of_age_ms", 2999},
                                        {"asked", false},
                                        {"building", false},
                                        {"elements", 3},
                                        {"full", true},
                                        {"generation", generation},
                                        {"unchanged", false}}));
    EXPECT_EQ(f.sent[0].attachment, f.service.tree->json->size());
    // The id is answered: a second answer for it is dropped.
    f.service.answer(1, false, errorJson("late"));
    f.service.failAll("idle");
    EXPECT_EQ(f.sent.size(), 1u);
}

TEST(AccessibilityAnswers, GivingUpAnswersWithWhatThereIs) {
    Fixture f;
    f.hand(1);
    f.service.waiters.push_back({std::nullopt, f.clock + 1s, 1});
    f.clock += 1s;
    // The clock now equals the waiter's deadline, and that already counts as expired.
    f.service.expire(f.clock);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_FALSE(f.sent[0].ok);
    EXPECT_EQ(f.sent[0].json, R"({"error":"the device hasn't sent its accessibility tree yet"})");

    f.service.publish(treeOf(true), f.clock);
    const auto generation = f.service.tree->generation;
    f.hand(2);
    EXPECT_FALSE(f.service.tryAnswer(2, generation)) << "the caller has this generation";
    // tryAnswer won't send a tree the caller already has; giveUp then reports it as unchanged,
    // which is a success without an attachment.
    f.service.giveUp(2, generation);
    EXPECT_TRUE(f.sent.back().ok);
    EXPECT_EQ(f.last()["unchanged"], true);
    EXPECT_EQ(f.sent.back().attachment, 0u);

    // A waiter for a newer tree gets it as soon as one is published.
    f.hand(3);
    f.service.waiters.push_back({generation, f.clock + 10s, 3});
    f.service.publish(treeOf(true, 2), f.clock);
    EXPECT_TRUE(f.service.waiters.empty());
    EXPECT_EQ(f.sent.back().id, 3u);
    EXPECT_EQ(f.last()["elements"], 2);
}

// Publishing alternates between the two services, so a counter kept in each would fail here: both
// would start at the same number, and first would not be less than second.
TEST(AccessibilityAnswers, GenerationsGrowAcrossServices) {
    Fixture one;
    Fixture two;
    one.service.publish(treeOf(true), one.clock);
    const auto first = one.service.tree->generation;
    two.service.publish(treeOf(true), two.clock);
    const auto second = two.service.tree->generation;
    one.service.publish(treeOf(true), one.clock);
    EXPECT_LT(first, second);
    EXPECT_LT(second, one.service.tree->generation);
}

TEST(AccessibilityAnswers, AFullTreeSoonAfterAPartialOneKeepsItsMoment) {
    struct Case {
        Clock::duration after;
        bool keeps;
    };
    // Without a recent partial tree, a full one is dated one second before it came. At 2500ms that
    // would be partial + 1.5s, but the partial tree's moment is kept; at 3s it no longer is, and
    // the result is partial + 2s.
    for (const auto& c : {Case{2500ms, true}, Case{3s, false}}) {
        Fixture f;
        const Instant partial = f.clock;
        f.service.publish(treeOf(false), partial);
        EXPECT_EQ(f.service.tree->asOf, partial) << "a partial tree shows the moment it came";
        f.service.publish(treeOf(true), partial + c.after);
        EXPECT_EQ(f.service.tree->asOf, c.keeps ? partial : partial + c.after - 1s);
        EXPECT_EQ(f.service.previous.get() != nullptr, true);
    }
}

TEST(AccessibilityAnswers, RefreshesWaitForHoldsAndSpacing) {
    Fixture f;
    EXPECT_TRUE(f.service.mayAsk());
    f.service.lastAsk = f.clock;
    EXPECT_FALSE(f.service.mayAsk());
    f.clock += 800ms;
    EXPECT_TRUE(f.service.mayAsk());
    f.service.publish(treeOf(false), f.clock);
    EXPECT_FALSE(f.service.mayAsk()) << "quiet after a partial tree";
    f.clock += 29s;
    EXPECT_FALSE(f.service.mayAsk());
    f.service.publish(treeOf(true), f.clock);
    EXPECT_TRUE(f.service.mayAsk()) << "a full tree lifts the quiet";
    EXPECT_EQ(f.service.holdBuilding(4s), f.clock + 4s);
    EXPECT_EQ(f.service.holdBuilding(1s), f.clock + 4s) << "a longer hold stays";
    EXPECT_FALSE(f.service.mayAsk());
}

TEST(AccessibilityAnswers, PressAnswersSettleThePressOrAreLoggedLate) {
    Fixture f;
    f.hand(7);
    f.service.press = PressInFlight{f.clock + 3s, 7, 12};
    f.service.pressAnswered(PressOutcome(std::int64_t{-3}), f.log);
    EXPECT_EQ(f.sent.back().json, R"({"device_error":-3,"pressed":false})");
    EXPECT_FALSE(f.service.press);

    // A press given up; its late answer must not settle the newer press.
    f.service.latePresses.push_back(f.clock);
    f.hand(8);
    f.service.press = PressInFlight{f.clock + 3s, 8, 13};
    // One entry in latePresses accounts for one answer: this one is logged and dropped, and press
    // 8 stays in flight.
    f.service.pressAnswered(PressOutcome(true), f.log);
    EXPECT_EQ(f.logged.back(), "accessibility: a press that timed out was answered late (Ok(true))");
    EXPECT_TRUE(f.service.press);
    // Thirty seconds after the give-up the same answer settles it.
    f.service.latePresses.push_back(f.clock);
    f.clock += 30s;
    // Press 8 is past its own three seconds, but expire was not called, so it is still there to be
    // settled. At exactly 30 seconds the entry no longer claims an answer.
    f.service.pressAnswered(PressOutcome(true), f.log);
    EXPECT_EQ(f.sent.back().id, 8u);
    EXPECT_EQ(f.sent.back().json, R"({"pressed":true})");
    // With nothing in flight an answer is dropped.
    const auto count = f.sent.size();
    f.service.pressAnswered(PressOutcome(false), f.log);
    EXPECT_EQ(f.sent.size(), count);
}

// The press is answered first and with ok true: it may have reached the device, so it is reported
// as unconfirmed and not as failed. The waiter gets a plain error with the same reason.
TEST(AccessibilityAnswers, FailingAllAnswersThePressAsUnconfirmedAndTheRestAsErrors) {
    Fixture f;
    f.hand(1);
    f.hand(2);
    f.service.press = PressInFlight{f.clock + 3s, 1, 5};
    f.service.waiters.push_back({std::nullopt, f.clock + 10s, 2});
    f.service.failAll("idle");
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_TRUE(f.sent[0].ok);
    EXPECT_EQ(f.sent[0].json, R"({"pressed":false,"unconfirmed":true,"why":"idle"})");
    EXPECT_FALSE(f.sent[1].ok);
    EXPECT_EQ(f.sent[1].json, R"({"error":"idle"})");
    EXPECT_TRUE(f.service.waiters.empty());
    EXPECT_TRUE(f.pending->empty());
}

}  // namespace
}  // namespace tolvane::bridge::ax
