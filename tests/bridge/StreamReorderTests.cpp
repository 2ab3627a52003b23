#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StreamReorder.h"

namespace tolvane::bridge::reorder {
namespace {

using namespace std::chrono_literals;

// The buffer against a clock the test moves by hand.
struct ReorderRig {
    Reorder reorder;
    Clock::time_point now{};

    void hold(std::uint16_t number) {
        const std::uint8_t payload[2] = {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
        reorder.hold(number, number * 10u, number % 2 == 0, payload, now);
    }
    // Released packets as "number" or "number!" (lost mark), read back from
    // their payloads.
    std::vector<std::string> release() {
        std::vector<std::string> out;
        for (const Released& packet : reorder.release(now)) {
            std::uint16_t number = static_cast<std::uint16_t>(packet.payload[0] << 8 | packet.payload[1]);
            EXPECT_EQ(packet.timestamp, number * 10u);
            EXPECT_EQ(packet.marker, number % 2 == 0);
            out.push_back(std::to_string(number) + (packet.lost ? "!" : ""));
        }
        return out;
    }
    // Releases everything held so far and sets the next number.
    void startAt(std::uint16_t number) {
        hold(number);
        now += missingWait;
        EXPECT_EQ(release(), std::vector<std::string>{std::to_string(number)});
    }
};

using Strings = std::vector<std::string>;

TEST(StreamReorder, TheFirstPacketWaitsTheMissingWaitOrUntilTheBufferIsFull) {
    ReorderRig rig;
    EXPECT_EQ(rig.release(), Strings{});
    rig.hold(10);
    rig.hold(9);
    rig.hold(11);
    rig.now += 39ms;
    EXPECT_EQ(rig.release(), Strings{});
    EXPECT_FALSE(rig.reorder.next());
    rig.now += 1ms;
    // The start search counts up from below the first held: 9 comes first.
    EXPECT_EQ(rig.release(), (Strings{"9", "10", "11"}));
    EXPECT_EQ(rig.reorder.next(), 12);

    ReorderRig full;
    for (std::uint16_t n = 100; n < 100 + waitLimit; ++n) full.hold(n);
    EXPECT_EQ(full.release().size(), waitLimit);
}

TEST(StreamReorder, LateAndDuplicatePacketsAreDropped) {
    ReorderRig rig;
    rig.startAt(65534);
    rig.hold(65535);
    EXPECT_EQ(rig.release(), Strings{"65535"});
    EXPECT_EQ(rig.reorder.next(), 0);
    // Behind the next number across the wrap: late.
    rig.hold(65530);
    rig.hold(65535);
    EXPECT_FALSE(rig.reorder.holding());
    // A duplicate of a held packet leaves the first copy.
    rig.hold(1);
    const std::uint8_t other[2] = {0xFF, 0xFF};
    rig.reorder.hold(1, 0, false, other, rig.now);
    EXPECT_EQ(rig.reorder.heldCount(), 1u);
    rig.hold(0);
    EXPECT_EQ(rig.release(), (Strings{"0", "1"}));
}

TEST(StreamReorder, AGapIsSkippedAfterTheWaitWithTheLostMarkOnTheNextPacket) {
    struct Case {
        std::string name;
        std::uint16_t start;              // released first
        std::vector<std::uint16_t> held;
        Clock::duration wait;
        Strings released;
        std::uint16_t next;
    };
    std::vector<std::uint16_t> many;
    for (std::uint16_t n = 102; n < 102 + waitLimit; ++n) many.push_back(n);
    std::vector<std::uint16_t> oneShort(many.begin(), many.end() - 1);
    const std::vector<Case> cases{
        {"still waiting", 100, {102, 103}, 39ms, {}, 101},
        {"102 lost and 103 after 40 ms", 100, {102, 103}, 40ms, {"102!", "103"}, 104},
        {"two gaps", 100, {103, 106}, 40ms, {"103!", "106!"}, 107},
        {"a full buffer skips at once", 100, many, 0ms, {}, 0},
        {"one short of full waits", 100, oneShort, 0ms, {}, 101},
        {"across the wrap", 65533, {65535, 0}, 40ms, {"65535!", "0"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReorderRig rig;
        rig.startAt(c.start);
        for (std::uint16_t n : c.held) rig.hold(n);
        rig.now += c.wait;
        Strings released = rig.release();
        if (c.name == "a full buffer skips at once") {
            ASSERT_EQ(released.size(), waitLimit);
            EXPECT_EQ(released.front(), "102!");
            EXPECT_EQ(rig.reorder.next(), 102 + waitLimit);
            continue;
        }
        EXPECT_EQ(released, c.released);
        EXPECT_EQ(rig.reorder.next(), c.next);
    }
}

TEST(StreamReorder, TheWaitCountsFromTheOldestHeldPacket) {
    ReorderRig rig;
    rig.startAt(100);
    rig.hold(102);
    rig.now += 30ms;
    rig.hold(104);
    EXPECT_EQ(rig.release(), Strings{});
    rig.now += 10ms;
    // 102 has waited 40 ms: 101 is given up; 104 then waits on its own.
    EXPECT_EQ(rig.release(), (Strings{"102!"}));
    EXPECT_EQ(rig.reorder.next(), 103);
    rig.hold(103);
    EXPECT_EQ(rig.release(), (Strings{"103", "104"}));
}

TEST(StreamReorder, ThePacketsHeldAreCapped) {
    ReorderRig rig;
    rig.startAt(0);
    // Without releases in between nothing past the hold limit is kept.
    for (std::uint16_t n = 2; n < 2 + holdLimit + 50; ++n) rig.hold(n);
    EXPECT_EQ(rig.reorder.heldCount(), holdLimit);
}

}  // namespace
}  // namespace tolvane::bridge::reorder
