// The state a live scroll and a live magnification keep between phases,
// which every engine turns into its fingers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/GestureState.h"

using namespace tolvane;

namespace {

struct ScrollEvent {
    NormalizedPoint at;
    Vector delta;
    ScrollPhase phase;
};

// Where the finger stands after each event, none where it doesn't move.
std::vector<std::optional<NormalizedPoint>> scrolled(std::optional<ScrollAnchor>& anchor,
                                                     const std::vector<ScrollEvent>& events) {
    std::vector<std::optional<NormalizedPoint>> places;
    for (const auto& event : events)
        places.push_back(liveScrollStep(anchor, event.at, event.delta, event.phase));
    return places;
}

void expectPlaces(const std::vector<std::optional<NormalizedPoint>>& actual,
                  const std::vector<std::optional<NormalizedPoint>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        ASSERT_EQ(actual[i].has_value(), expected[i].has_value());
        if (!expected[i]) continue;
        EXPECT_NEAR(actual[i]->x, expected[i]->x, 1e-12);
        EXPECT_NEAR(actual[i]->y, expected[i]->y, 1e-12);
    }
}

}  // namespace

TEST(GestureState, AScrollDragsOneFingerFromInsideTheBandByEveryDelta) {
    struct Case {
        std::string name;
        std::vector<ScrollEvent> events;
        std::vector<std::optional<NormalizedPoint>> places;
    };
    const Case cases[] = {
        {"down, moved by the sum of the deltas, lifted there",
         {{{0.5, 0.5}, {0, 0}, ScrollPhase::began},
          {{0.9, 0.9},
           {0.1, -0.2},
           ScrollPhase::changed},  // the point of a change is not where the finger goes
          {{0.5, 0.5}, {0.05, 0.1}, ScrollPhase::changed},
          {{0.1, 0.1}, {0.3, 0.3}, ScrollPhase::ended}},  // the end's delta moves it no further
         {NormalizedPoint{0.5, 0.5}, NormalizedPoint{0.6, 0.3}, NormalizedPoint{0.65, 0.4},
          NormalizedPoint{0.65, 0.4}}},
        {"a start near an edge is pulled into the band",
         {{{0.01, 0.99}, {0, 0}, ScrollPhase::began}, {{0, 0}, {0, -0.5}, ScrollPhase::changed}},
         {NormalizedPoint{0.08, 0.92}, NormalizedPoint{0.08, 0.42}}},
        {"a change or an end with no scroll begun moves nothing",
         {{{0.5, 0.5}, {0.1, 0.1}, ScrollPhase::changed}, {{0.5, 0.5}, {0, 0}, ScrollPhase::ended}},
         {std::nullopt, std::nullopt}},
        {"an ended scroll is forgotten",
         {{{0.5, 0.5}, {0, 0}, ScrollPhase::began},
          {{0.5, 0.5}, {0, 0}, ScrollPhase::ended},
          {{0.5, 0.5}, {0.1, 0.1}, ScrollPhase::changed},
          {{0.5, 0.5}, {0, 0}, ScrollPhase::ended}},
         {NormalizedPoint{0.5, 0.5}, NormalizedPoint{0.5, 0.5}, std::nullopt, std::nullopt}},
        {"a new beginning starts over from its own point",
         {{{0.3, 0.3}, {0, 0}, ScrollPhase::began},
          {{0.3, 0.3}, {0.2, 0}, ScrollPhase::changed},
          {{0.7, 0.7}, {0, 0}, ScrollPhase::began},
          {{0.7, 0.7}, {0, 0.1}, ScrollPhase::changed}},
         {NormalizedPoint{0.3, 0.3}, NormalizedPoint{0.5, 0.3}, NormalizedPoint{0.7, 0.7},
          NormalizedPoint{0.7, 0.8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScrollAnchor> anchor;
        expectPlaces(scrolled(anchor, c.events), c.places);
    }
}

TEST(GestureState, AMagnificationMultipliesItsScaleFromOneAndKeepsItsCentreAndRadius) {
    std::optional<MagnifyState> state;
    EXPECT_FALSE(liveMagnifyStep(state, ScrollPhase::changed, {0.5, 0.5}, 2));
    EXPECT_FALSE(liveMagnifyStep(state, ScrollPhase::ended, {0.5, 0.5}, 2));

    // The beginning's factor is no step of the scale.
    auto began = liveMagnifyStep(state, ScrollPhase::began, {0.4, 0.6}, 3, 150);
    ASSERT_TRUE(began);
    EXPECT_EQ(began->center, (NormalizedPoint{0.4, 0.6}));
    EXPECT_EQ(began->scale, 1);
    EXPECT_EQ(began->radius, 150);

    // Changes multiply the scale; their centre is not where the fingers stand.
    liveMagnifyStep(state, ScrollPhase::changed, {0.9, 0.9}, 2);
    auto changed = liveMagnifyStep(state, ScrollPhase::changed, {0.1, 0.1}, 1.5);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->center, (NormalizedPoint{0.4, 0.6}));
    EXPECT_DOUBLE_EQ(changed->scale, 3);
    EXPECT_EQ(changed->radius, 150);

    // The end gives the last state, then it is gone.
    auto ended = liveMagnifyStep(state, ScrollPhase::ended, {0.1, 0.1}, 4);
    ASSERT_TRUE(ended);
    EXPECT_DOUBLE_EQ(ended->scale, 3);
    EXPECT_FALSE(state);
    EXPECT_FALSE(liveMagnifyStep(state, ScrollPhase::changed, {0.5, 0.5}, 2));

    // Without a radius the fingers spread by the scale alone.
    auto plain = liveMagnifyStep(state, ScrollPhase::began, {0.5, 0.5}, 1);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->radius, 0);
}
