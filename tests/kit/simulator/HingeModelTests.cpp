// The hinge's spring step and the planned course the mirror samples.
#include <gtest/gtest.h>

#include "simulator/HingeCourse.h"
#include "simulator/HingeSpring.h"

namespace tolvane {
namespace {

TEST(HingeSpring, ConstantsAreExact) {
    EXPECT_EQ(HingeSpring::swing, 10.0);
    EXPECT_EQ(HingeSpring::follow, 52.35987755982989);
    EXPECT_EQ(HingeSpring::rest, 0.3);
    EXPECT_EQ(HingeSpring::jump, 20.0);
    EXPECT_EQ(HingeSpring::interval, 0.016666666666666666);
    EXPECT_EQ(HingeCourse::rest, 0.05);
}

TEST(HingeSpring, OneStep) {
    struct Case {
        const char* what;
        HingeSpring start;
        double to, by, frequency;
        bool settled;
        double angle, velocity;
    };
    const Case cases[] = {
        {"already there", {90, 0}, 90, HingeSpring::interval, 10, true, 90, 0},
        {"a swing from shut", {0, 0}, 180, 0.1, 10, false, 47.56340117828077, 662.1829941085962},
        {"a follow from shut", {0, 0}, 180, HingeSpring::interval, HingeSpring::follow, false, 39.155763341423466,
         3436.5689964308463},
        // Below 0 the angle stops at 0 but the speed stays as computed.
        {"past the stop", {5, -500}, 0, 0.1, 10, false, 0, -18.393972058572118},
        // A step of no time leaves 0.2 degrees and the speed: 5 < 2·0.3·10 settles, 7 doesn't.
        {"slow enough to settle", {180.2, 5}, 180, 0, 10, true, 180, 0},
        {"too fast to settle", {90.2, 7}, 90, 0, 10, false, 90.2, 7},
        {"too far to settle", {90.31, 0}, 90, 0, 10, false, 90.31, 0},
        {"above the range", {179, 400}, 180, 0, 10, false, 179, 400},
    };
    for (const auto& c : cases) {
        auto spring = c.start;
        EXPECT_EQ(spring.advance(c.to, c.by, c.frequency, HingeSpring::rest), c.settled) << c.what;
        EXPECT_NEAR(spring.angle, c.angle, 1e-9) << c.what;
        EXPECT_NEAR(spring.velocity, c.velocity, 1e-9) << c.what;
        if (c.settled) {
            EXPECT_EQ(spring.angle, c.to) << c.what;
        }
    }
}

TEST(HingeSpring, ClampsAboveTheRange) {
    HingeSpring spring{170, 2000};
    EXPECT_FALSE(spring.advance(180, 0.05, 10, HingeSpring::rest));
    EXPECT_EQ(spring.angle, 180);
    EXPECT_GT(spring.velocity, 0);
}

TEST(HingeCourse, StartsAtRest) {
    HingeCourse course(130, 2.5);
    EXPECT_EQ(course.spring, (HingeSpring{130, 0}));
    EXPECT_EQ(course.time, 2.5);
    EXPECT_EQ(course.target, 130);
    EXPECT_FALSE(course.follows);
    EXPECT_TRUE(course.swings.empty());
    EXPECT_TRUE(course.isAtRest());
    EXPECT_EQ(course.destination(), 130);

    course.spring.velocity = 1e-300;  // at rest only with no speed at all
    EXPECT_FALSE(course.isAtRest());
}

TEST(HingeCourse, SwingsQueueInOrderAndWaitForTheirStart) {
    HingeCourse course(0, 10);
    course.swing(180, 5);  // before the course's time
    course.swing(90, 12);
    course.swing(0, 11);  // before the previous swing's start
    ASSERT_EQ(course.swings.size(), 3u);
    EXPECT_EQ(course.swings[0], (HingeCourse::Swing{10, 180}));
    EXPECT_EQ(course.swings[1], (HingeCourse::Swing{12, 90}));
    EXPECT_EQ(course.swings[2], (HingeCourse::Swing{12, 0}));
    EXPECT_EQ(course.destination(), 0);
    EXPECT_FALSE(course.isAtRest());

    auto before = course;
    course.advance(9);  // earlier than its time: nothing moves
    EXPECT_EQ(course, before);

    course.advance(10);  // the first swing starts, with no time to move yet
    EXPECT_EQ(course.target, 180);
    EXPECT_EQ(course.spring.angle, 0);
    EXPECT_EQ(course.swings.size(), 2u);

    course.advance(12);  // two seconds toward 180, then both later swings start
    HingeSpring expected{0, 0};
    expected.advance(180, 2, HingeSpring::swing, HingeCourse::rest);
    EXPECT_EQ(course.spring, expected);
    EXPECT_EQ(course.target, 0);
    EXPECT_TRUE(course.swings.empty());
    EXPECT_EQ(course.time, 12);
}

TEST(HingeCourse, FollowingUsesTheFastSpringUntilASwingStarts) {
    HingeCourse course(0, 0);
    course.swing(180, 0.1);
    course.follow(90, 0.0625);  // drops the queued swing
    EXPECT_TRUE(course.swings.empty());
    EXPECT_TRUE(course.follows);
    EXPECT_EQ(course.target, 90);
    EXPECT_EQ(course.time, 0.0625);

    course.swing(170, 0.125);
    course.advance(0.25);

    HingeSpring expected{0, 0};
    expected.advance(90, 0.0625, HingeSpring::follow, HingeCourse::rest);
    expected.advance(170, 0.125, HingeSpring::swing, HingeCourse::rest);
    EXPECT_EQ(course.spring, expected);
    EXPECT_FALSE(course.follows);
    EXPECT_EQ(course.target, 170);
    EXPECT_EQ(course.time, 0.25);
}

TEST(HingeCourse, Samples) {
    HingeCourse resting(45, 3);
    EXPECT_EQ(resting.angles(3, HingeSpring::interval, 10), std::vector<double>{45});

    HingeCourse moving(0, 0);
    moving.swing(180, 0);
    EXPECT_EQ(moving.angles(0, HingeSpring::interval, 0), (std::vector<double>{0, 180}));
    // A step that never advances ends like a limit that ran out.
    EXPECT_EQ(moving.angles(0, 0, 10), (std::vector<double>{0, 180}));

    auto samples = moving.angles(0, HingeSpring::interval, 10);
    ASSERT_GT(samples.size(), 10u);
    EXPECT_EQ(samples.front(), 0);
    EXPECT_EQ(samples.back(), 180);  // it came to rest inside the limit
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GE(samples[i], samples[i - 1]) << i;
    // Each sample is the course advanced that far; the course itself stays put.
    auto copy = moving;
    copy.advance(5 * HingeSpring::interval);
    EXPECT_EQ(samples[5], copy.spring.angle);
    EXPECT_EQ(moving.time, 0);
    EXPECT_EQ(moving.swings.size(), 1u);

    // Sampling from before the course's time counts steps from its time.
    HingeCourse later(0, 1);
    later.swing(90, 1);
    auto fromEarlier = later.angles(0, 0.5, 0.5);
    auto expected = later;
    expected.advance(1.5);
    ASSERT_EQ(fromEarlier.size(), 3u);
    EXPECT_EQ(fromEarlier[1], expected.spring.angle);
    EXPECT_EQ(fromEarlier[2], 90);
}

}  // namespace
}  // namespace tolvane
