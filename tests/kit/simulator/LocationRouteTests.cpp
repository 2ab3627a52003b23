#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "foundation/TolvaneError.h"
#include "simulator/LocationRoutePlayer.h"
#include "simulator/SimulatedLocation.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TEST(LocationCoordinateTest, ValidityAndDistance) {
    EXPECT_TRUE((LocationCoordinate{90, -180}).isValid());
    EXPECT_FALSE((LocationCoordinate{90.0001, 0}).isValid());
    EXPECT_FALSE((LocationCoordinate{0, 180.5}).isValid());
    EXPECT_FALSE((LocationCoordinate{std::nan(""), 0}).isValid());
    EXPECT_FALSE((LocationCoordinate{0, std::nan("")}).isValid());

    // A quarter of the equator, and one degree of latitude.
    EXPECT_NEAR((LocationCoordinate{0, 0}).distance({0, 90}), 12'742'000 * M_PI / 4, 1e-6);
    EXPECT_NEAR((LocationCoordinate{10, 20}).distance({11, 20}), 6'371'000 * M_PI / 180, 1e-6);
    EXPECT_EQ((LocationCoordinate{51.5, -0.12}).distance({51.5, -0.12}), 0);
}

TEST(LocationPresetTest, TwelveCitiesFoundOnlyAtTheirExactPlace) {
    ASSERT_EQ(LocationPreset::all().size(), 12u);
    EXPECT_EQ(LocationPreset::all().front().name, "Cupertino, CA, USA");
    EXPECT_EQ(LocationPreset::all().back().name, "Tokyo, Japan");
    auto cupertino = LocationPreset::named({37.3349, -122.009});
    ASSERT_TRUE(cupertino);
    EXPECT_EQ(cupertino->id(), "Cupertino, CA, USA");
    EXPECT_EQ(LocationPreset::named({37.335, -122.009}), std::nullopt);
    EXPECT_EQ(LocationPreset::named({-33.8688, 151.2093})->name, "Sydney, Australia");
}

TEST(LocationRouteTest, SpeedThatIsNotAboveZeroBecomesTheDefault) {
    for (double speed : {0.0, -3.0, std::nan("")})
        EXPECT_EQ(LocationRoute("r", {}, speed).speed(), 20) << speed;
    EXPECT_EQ(LocationRoute("r", {}, 0.5).speed(), 0.5);
}

// Whether a route's speed could be set past its constructor's rule.
template <class Route>
constexpr bool speedCanBeSet = requires(Route route) { route.speed = 0.0; };

TEST(LocationRouteTest, NoRouteCanStandStillForEver) {
    EXPECT_FALSE(speedCanBeSet<LocationRoute>) << "only the constructor sets the speed, and it keeps it above 0";
    for (double speed : {0.0, -3.0, -std::numeric_limits<double>::infinity(), std::nan("")}) {
        LocationRoute route("r", {{0, 0}, {1, 0}}, speed);
        EXPECT_TRUE(std::isfinite(route.duration())) << speed;
        EXPECT_GT(route.duration(), 0) << speed;
        EXPECT_EQ(route.position(route.duration()), (LocationCoordinate{1, 0})) << speed;
        // Never behind the start either.
        EXPECT_EQ(route.position(1)->longitude, 0) << speed;
        EXPECT_GT(route.position(1)->latitude, 0) << speed;
    }
}

TEST(LocationRouteTest, LengthDurationAndPositionsAlongTheLegs) {
    // Two legs of one degree of latitude each.
    LocationRoute route("north", {{0, 0}, {1, 0}, {2, 0}}, 1000);
    double degree = 6'371'000 * M_PI / 180;
    EXPECT_NEAR(route.length(), 2 * degree, 1e-6);
    EXPECT_NEAR(route.duration(), 2 * degree / 1000, 1e-9);

    EXPECT_EQ(route.position(-5), (LocationCoordinate{0, 0}));
    EXPECT_EQ(route.position(0), (LocationCoordinate{0, 0}));
    EXPECT_NEAR(route.position(degree / 1000 / 2)->latitude, 0.5, 1e-9);
    EXPECT_NEAR(route.position(degree / 1000 * 1.5)->latitude, 1.5, 1e-9);
    EXPECT_EQ(route.position(route.duration() + 100), (LocationCoordinate{2, 0}));

    EXPECT_EQ(LocationRoute("none", {}, 5).position(3), std::nullopt);
    EXPECT_EQ(LocationRoute("one", {{4, 5}}, 5).position(3), (LocationCoordinate{4, 5}));
    EXPECT_EQ(LocationRoute("one", {{4, 5}}, 5).length(), 0);
}

TEST(LocationRouteTest, ZeroLengthLegsAreStepped) {
    LocationRoute route("pause", {{0, 0}, {0, 0}, {1, 0}}, 1000);
    double degree = 6'371'000 * M_PI / 180;
    EXPECT_NEAR(route.position(degree / 1000 / 4)->latitude, 0.25, 1e-9);
}

TEST(LocationRouteTest, CrossesTheAntimeridianTheShortWay) {
    for (auto [from, to] : {std::pair{179.0, -179.0}, std::pair{-179.0, 179.0}}) {
        LocationRoute route("dateline", {{0, from}, {0, to}}, 1000);
        auto halfway = route.position(route.duration() / 2);
        ASSERT_TRUE(halfway);
        EXPECT_NEAR(std::fabs(halfway->longitude), 180, 1e-9) << from;
        auto quarter = route.position(route.duration() / 4);
        EXPECT_NEAR(quarter->longitude, from > 0 ? 179.5 : -179.5, 1e-9);
        auto threeQuarters = route.position(route.duration() * 3 / 4);
        EXPECT_NEAR(threeQuarters->longitude, from > 0 ? -179.5 : 179.5, 1e-9);
    }
}

TEST(SimulatedLocationTest, EqualityAndHashFollowCaseAndPayload) {
    auto place = SimulatedLocation::coordinate({1, 2});
    auto scenario = SimulatedLocation::scenario("City Run");
    auto route = SimulatedLocation::route(LocationRoute("r", {{1, 2}, {3, 4}}, 5));
    EXPECT_EQ(place, SimulatedLocation::coordinate({1, 2}));
    EXPECT_NE(place, SimulatedLocation::coordinate({2, 1}));
    EXPECT_NE(scenario, SimulatedLocation::scenario("Freeway Drive"));
    EXPECT_NE(route, SimulatedLocation::route(LocationRoute("r", {{1, 2}, {3, 4}}, 6)));
    std::unordered_set<SimulatedLocation> set{place, scenario, route, SimulatedLocation::coordinate({1, 2})};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(std::hash<SimulatedLocation>{}(route),
              std::hash<SimulatedLocation>{}(SimulatedLocation::route(LocationRoute("r", {{1, 2}, {3, 4}}, 5))));
}

// What a device was sent, and a switch to make its sends fail.
class FakeDevice {
public:
    LocationRoutePlayer::Send sender() {
        return [this](double latitude, double longitude) {
            std::lock_guard lock(mutex_);
            ++attempts_;
            changed_.notify_all();
            if (failing_) throw std::runtime_error("no device");
            sent_.push_back({latitude, longitude});
        };
    }
    void setFailing(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    std::vector<LocationCoordinate> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    int attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    bool waitForAttempts(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return attempts_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LocationCoordinate> sent_;
    int attempts_ = 0;
    bool failing_ = false;
};

class LocationRoutePlayerTest : public ::testing::Test {
protected:
    // A playback still running would outlive the fake device.
    ~LocationRoutePlayerTest() override { player.stop(); }

    // One tick of the player: wait for it to sleep, then move the clock on.
    void tick(int sleepers = 1) {
        ASSERT_TRUE(clock->waitForSleepers(sleepers));
        clock->advance(1s);
    }

    testing::ScopedManualClock clock;
    FakeDevice device;
    LocationRoutePlayer player;
};

TEST_F(LocationRoutePlayerTest, PlaysOnePlacePerSecondUntilTheEnd) {
    // 2.5 s of travel: places at 0, 1, 2 and the end at 3 s.
    LocationRoute route("walk", {{0, 0}, {0.0001, 0}}, 0.0001 * 6'371'000 * M_PI / 180 / 2.5);
    player.play(route, device.sender());
    ASSERT_EQ(device.sent().size(), 1u);
    EXPECT_EQ(device.sent()[0], (LocationCoordinate{0, 0}));
    EXPECT_EQ(player.progress().current, route);
    EXPECT_EQ(player.progress().lastPlace, (LocationCoordinate{0, 0}));

    for (int n = 2; n <= 4; ++n) {
        tick();
        ASSERT_TRUE(device.waitForAttempts(n));
    }
    auto sent = device.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NEAR(sent[1].latitude, 0.00004, 1e-12);
    EXPECT_NEAR(sent[2].latitude, 0.00008, 1e-12);
    EXPECT_EQ(sent[3], (LocationCoordinate{0.0001, 0}));

    // The task has ended: nobody sleeps and the route stays current.
    EXPECT_TRUE(testing::waitUntil([&] { return player.progress().lastPlace == LocationCoordinate{0.0001, 0}; }));
    ASSERT_FALSE(clock->waitForSleepers(1, 200ms));
    EXPECT_EQ(player.progress().current, route);
}

TEST_F(LocationRoutePlayerTest, ARouteMadeWithASpeedNotAboveZeroStillEnds) {
    // 50 m at the default 20 m/s: places at 0, 1, 2 and the end at 3 s.
    const LocationCoordinate end{50 / (6'371'000 * M_PI / 180), 0};
    for (double speed : {0.0, -3.0}) {
        int sends = device.attempts();
        player.play(LocationRoute("still", {{0, 0}, end}, speed), device.sender());
        for (int n = 2; n <= 4; ++n) {
            tick();
            ASSERT_TRUE(device.waitForAttempts(sends + n)) << speed;
        }
        EXPECT_EQ(device.sent().back(), end) << speed;
        EXPECT_TRUE(testing::waitUntil([&] { return player.progress().lastPlace == end; })) << speed;
        EXPECT_FALSE(clock->waitForSleepers(1, 200ms)) << speed;
    }
}

TEST_F(LocationRoutePlayerTest, OneWaypointIsRefusedAndLeavesThePlayingRouteAlone) {
    LocationRoute route("long", {{0, 0}, {1, 0}}, 1);
    player.play(route, device.sender());
    try {
        player.play(LocationRoute("short", {{5, 5}}, 1), device.sender());
        FAIL() << "played a route of one place";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "A route needs at least two places");
    }
    EXPECT_EQ(player.progress().current, route);
    tick();
    EXPECT_TRUE(device.waitForAttempts(2));
}

TEST_F(LocationRoutePlayerTest, ANewRouteStopsTheOldOneBeforeItsFirstPlace) {
    LocationRoute first("first", {{0, 0}, {1, 0}}, 1);
    LocationRoute second("second", {{10, 10}, {11, 10}}, 1);
    player.play(first, device.sender());
    ASSERT_TRUE(clock->waitForSleepers(1));

    bool oldTaskStillSleeping = true;
    player.play(second, [&](double latitude, double longitude) {
        // The old task was cancelled before this first place went out.
        oldTaskStillSleeping = clock->waitForSleepers(1, 0ms);
        device.sender()(latitude, longitude);
    });
    EXPECT_FALSE(oldTaskStillSleeping);
    EXPECT_EQ(player.progress().current, second);
    EXPECT_EQ(player.progress().lastPlace, (LocationCoordinate{10, 10}));
    tick();
    ASSERT_TRUE(device.waitForAttempts(3));
    // Recorded once the send has returned.
    EXPECT_TRUE(testing::waitUntil([&] { return player.progress().lastPlace->latitude > 10; }));
    EXPECT_EQ(device.sent().back().longitude, 10);
}

TEST_F(LocationRoutePlayerTest, StopAndCloseEndPlaybackAndCloseRefusesLaterRoutes) {
    LocationRoute route("r", {{0, 0}, {1, 0}}, 1);
    player.play(route, device.sender());
    player.stop();
    EXPECT_EQ(player.progress().current, std::nullopt);
    EXPECT_EQ(player.progress().lastPlace, std::nullopt);
    ASSERT_FALSE(clock->waitForSleepers(1, 200ms));

    player.play(route, device.sender());
    player.close();
    EXPECT_EQ(player.progress().current, std::nullopt);
    int sends = device.attempts();
    try {
        player.play(route, device.sender());
        FAIL() << "a closed player played";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "The session ended");
    }
    EXPECT_EQ(device.attempts(), sends);
}

TEST_F(LocationRoutePlayerTest, AFailedFirstSendFailsThePlayAndRecordsNothing) {
    device.setFailing(true);
    EXPECT_THROW(player.play(LocationRoute("r", {{0, 0}, {1, 0}}, 1), device.sender()), std::runtime_error);
    EXPECT_EQ(player.progress().current, std::nullopt);
    EXPECT_FALSE(clock->waitForSleepers(1, 100ms));
}

TEST_F(LocationRoutePlayerTest, FiveFailedSendsInARowEndPlaybackAndASuccessResetsTheCount) {
    player.play(LocationRoute("long", {{0, 0}, {1, 0}}, 1), device.sender());
    device.setFailing(true);
    for (int n = 2; n <= 5; ++n) {  // four failures
        tick();
        ASSERT_TRUE(device.waitForAttempts(n));
    }
    device.setFailing(false);
    tick();
    ASSERT_TRUE(device.waitForAttempts(6));  // a success
    device.setFailing(true);
    for (int n = 7; n <= 11; ++n) {  // five failures: the last ends it
        tick();
        ASSERT_TRUE(device.waitForAttempts(n));
    }
    EXPECT_FALSE(clock->waitForSleepers(1, 200ms));
    EXPECT_EQ(device.attempts(), 11);
    EXPECT_EQ(device.sent().size(), 2u);
}

TEST_F(LocationRoutePlayerTest, APlaybackOutlivesItsPlayerAndRecordsNothing) {
    auto owned = std::make_unique<LocationRoutePlayer>();
    // Under a second long: the first tick sends the end and the task ends.
    owned->play(LocationRoute("r", {{0, 0}, {0.000001, 0}}, 1), device.sender());
    owned.reset();
    tick();
    EXPECT_TRUE(device.waitForAttempts(2));
    EXPECT_FALSE(clock->waitForSleepers(1, 100ms));
}

}  // namespace
}  // namespace tolvane
