#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "foundation/NormalizedPoint.h"
#include "foundation/QuarterTurns.h"

using namespace tolvane;

namespace {
void expectNear(NormalizedPoint actual, NormalizedPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12) << "x";
    EXPECT_NEAR(actual.y, expected.y, 1e-12) << "y";
}
}  // namespace

TEST(NormalizedPoint, TurnsAreTakenModuloFourIncludingNegatives) {
    const NormalizedPoint p{0.2, 0.7};
    struct Case {
        std::int64_t turns;
        NormalizedPoint turned;
    };
    const Case cases[] = {
        {0, {0.2, 0.7}},  {1, {0.3, 0.2}},  {2, {0.8, 0.3}},  {3, {0.7, 0.8}},
        {4, {0.2, 0.7}},  {-1, {0.7, 0.8}}, {-2, {0.8, 0.3}}, {-3, {0.3, 0.2}},
        {5, {0.3, 0.2}},  {-5, {0.7, 0.8}}, {1001, {0.3, 0.2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turns);
        expectNear(p.turned(c.turns), c.turned);
        // Unturning undoes turning for every count.
        expectNear(p.turned(c.turns).unturned(c.turns), p);
        expectNear(p.unturned(c.turns).turned(c.turns), p);
    }
    expectNear(p.unturned(1), {0.7, 0.8});
}

TEST(NormalizedPoint, ExtremeTurnCountsStayInRange) {
    const NormalizedPoint p{0.2, 0.7};
    const auto min = std::numeric_limits<std::int64_t>::min();  // divisible by 4
    const auto max = std::numeric_limits<std::int64_t>::max();  // 3 modulo 4
    expectNear(p.turned(min), p);
    expectNear(p.turned(max), p.turned(3));
    expectNear(p.unturned(max), p.unturned(3));
    EXPECT_EQ(quarterTurnsModulo4(min), 0);
    EXPECT_EQ(quarterTurnsModulo4(-1), 3);
}

TEST(NormalizedPoint, ClampedKeepsEachCoordinateInTheUnitRange) {
    EXPECT_EQ((NormalizedPoint{-0.5, 1.5}.clamped()), (NormalizedPoint{0, 1}));
    EXPECT_EQ((NormalizedPoint{0.4, 0.6}.clamped()), (NormalizedPoint{0.4, 0.6}));
    EXPECT_EQ((NormalizedPoint{-0.0, 1.0}.clamped()), (NormalizedPoint{0, 1}));
}

TEST(NormalizedPoint, VectorUnturnIsTheLinearPartOfThePointUnturn) {
    const Vector v{3, -2};
    EXPECT_EQ(unturned(v, 0), (Vector{3, -2}));
    EXPECT_EQ(unturned(v, 1), (Vector{-2, -3}));
    EXPECT_EQ(unturned(v, 5), (Vector{-2, -3}));
    EXPECT_EQ(unturned(v, 2), (Vector{-3, 2}));
    EXPECT_EQ(unturned(v, -1), (Vector{2, 3}));
    // Moving a point by v and unturning equals unturning and moving by the
    // unturned vector.
    const NormalizedPoint a{0.1, 0.2};
    const NormalizedPoint b{0.1 + 0.03, 0.2 - 0.02};
    for (std::int64_t k = -4; k <= 4; ++k) {
        auto ua = a.unturned(k), ub = b.unturned(k);
        auto d = unturned(Vector{0.03, -0.02}, k);
        EXPECT_NEAR(ub.x - ua.x, d.dx, 1e-12) << k;
        EXPECT_NEAR(ub.y - ua.y, d.dy, 1e-12) << k;
    }
}

TEST(NormalizedPoint, JsonFormAndStrictDecoding) {
    nlohmann::json j = NormalizedPoint{0.25, 1};
    EXPECT_EQ(j, nlohmann::json::parse(R"({"x":0.25,"y":1.0})"));
    EXPECT_EQ(j.get<NormalizedPoint>(), (NormalizedPoint{0.25, 1}));
    EXPECT_EQ(nlohmann::json::parse(R"({"x":1,"y":0})").get<NormalizedPoint>(), (NormalizedPoint{1, 0}));
    for (const char* bad : {R"({"x":0.5})", R"({"x":"0.5","y":0})", R"({"x":true,"y":0})", "[0.5,0.5]"}) {
        EXPECT_ANY_THROW(nlohmann::json::parse(bad).get<NormalizedPoint>()) << bad;
    }
}

TEST(NormalizedPoint, NegativeZeroIsEqualAndHashesAlike) {
    NormalizedPoint a{0.0, 0.5}, b{-0.0, 0.5};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<NormalizedPoint>{}(a), std::hash<NormalizedPoint>{}(b));
    std::unordered_set<NormalizedPoint> set{a, b, {0.5, 0.0}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(DeviceTurns, AfterKeepsDeviceTurnsOnlyWhenThePictureAgrees) {
    EXPECT_EQ(DeviceTurns::after(0, 3), 3);
    EXPECT_EQ(DeviceTurns::after(1, 1), 1);
    EXPECT_EQ(DeviceTurns::after(1, 3), std::nullopt);
    EXPECT_EQ(DeviceTurns::after(2, std::nullopt), std::nullopt);
    EXPECT_EQ(DeviceTurns::after(0, std::nullopt), std::nullopt);
}
