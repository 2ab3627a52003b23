/*
 * Checks the pose of a foldable device in both directions. Incoming JSON reports are merged into a
 * DevicePose, from which a fold posture and a summary text are derived. Outgoing hinge and
 * orientation events are built as bytes, which a small decoder in this test takes apart again, so
 * that their content can be compared as key and value maps. The decoder accepts only the shapes
 * these events use and reports anything else as not well formed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "devices/DevicePose.h"

using namespace tolvane;
using nlohmann::json;

// Both limits belong to book: 5 and 175 are still half open, 4.9 is closed and 175.1 is open.
// Angles outside 0 to 180 are classified like the nearer end and not refused.
TEST(FoldPosture, HingeAnglesAndTheirBoundaries) {
    struct Case {
        double angle;
        FoldPosture posture;
    };
    const Case cases[] = {{-10, FoldPosture::closed}, {0, FoldPosture::closed},  {4.9, FoldPosture::closed},
                          {5, FoldPosture::book},     {90, FoldPosture::book},   {175, FoldPosture::book},
                          {175.1, FoldPosture::open}, {180, FoldPosture::open},  {270, FoldPosture::open}};
    for (const auto& c : cases) EXPECT_EQ(foldPosture(c.angle), c.posture) << c.angle;
    // The angle chosen for a posture has to lie inside that posture's own range, or setting a
    // posture and reading it back would give another one. For book it is 130, between 5 and 175.
    for (auto p : {FoldPosture::open, FoldPosture::book, FoldPosture::closed})
        EXPECT_EQ(foldPosture(hingeAngle(p)), p);
    EXPECT_EQ(hingeAngle(FoldPosture::book), 130);
    EXPECT_EQ(title(FoldPosture::book), "Half Open");
    EXPECT_EQ(poseName(DeviceOrientation::portraitUpsideDown), "pud");
    EXPECT_EQ(poseName(DeviceOrientation::landscapeLeft), "landscape-left");
}

TEST(FoldPosture, RawValuesAndScreens) {
    EXPECT_EQ(allCases<FoldPosture>(), (std::vector<FoldPosture>{FoldPosture::open, FoldPosture::book, FoldPosture::closed}));
    struct Case {
        const char* raw;
        std::optional<FoldPosture> posture;
    };
    const Case cases[] = {{"open", FoldPosture::open}, {"book", FoldPosture::book}, {"closed", FoldPosture::closed},
                          {"Open", std::nullopt},      {"half", std::nullopt},    {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(fromRawValue<FoldPosture>(std::string_view(c.raw)), c.posture) << c.raw;
    for (auto p : allCases<FoldPosture>()) EXPECT_EQ(fromRawValue<FoldPosture>(rawValue(p)), p);
    EXPECT_TRUE(usesInnerScreen(FoldPosture::open));
    // Half open counts as using the inner screen, so only the closed posture switches to the other
    // one.
    EXPECT_TRUE(usesInnerScreen(FoldPosture::book));
    EXPECT_FALSE(usesInnerScreen(FoldPosture::closed));
    EXPECT_EQ(title(FoldPosture::open), "Open");
    EXPECT_EQ(title(FoldPosture::closed), "Closed");
}

// A hinge angle decides the posture whenever there is one; the reported code counts only without
// it, with 1 for closed, 2 for book and 3 for open. Angles are rounded with halves away from zero,
// 92.5 to 93 and -92.5 to -93, and -0.4 prints as 0 without a minus sign. An orientation alone
// still reads as an unknown pose.
TEST(DevicePose, FoldPostureAndSummary) {
    struct Case {
        DevicePose pose;
        std::optional<FoldPosture> posture;
        const char* summary;
    };
    const Case cases[] = {
        {{92.5, std::nullopt, std::nullopt, false}, FoldPosture::book, "hinge 93°, half open"},
        {{-92.5, std::nullopt, std::nullopt, false}, FoldPosture::closed, "hinge -93°, closed"},
        {{0, std::nullopt, std::nullopt, false}, FoldPosture::closed, "hinge 0°, closed"},
        {{-0.4, std::nullopt, std::nullopt, false}, FoldPosture::closed, "hinge 0°, closed"},
        {{179.5, 1, std::nullopt, true}, FoldPosture::open, "hinge 180°, open, StandBy"},  // the angle wins
        {{std::nullopt, 1, std::nullopt, true}, FoldPosture::closed, "closed, StandBy"},
        {{std::nullopt, 2, std::nullopt, false}, FoldPosture::book, "half open"},
        {{std::nullopt, 3, 4, false}, FoldPosture::open, "open"},
        {{std::nullopt, 0, std::nullopt, false}, std::nullopt, "unknown pose"},
        {{std::nullopt, 4, std::nullopt, true}, std::nullopt, "StandBy"},
        {{std::nullopt, std::nullopt, 2, false}, std::nullopt, "unknown pose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(c.pose.foldPosture(), c.posture);
        EXPECT_EQ(c.pose.summary(), c.summary);
    }
}

// The return value tells whether the report changed the pose. Hinge angles are clamped to 0 to 180
// before they are stored, and a report marked valid false leaves the angle as it was.
TEST(DevicePose, TakeMergesReportsKeyByKey) {
    DevicePose pose;
    EXPECT_TRUE(pose.take(json::parse(R"({"hinge": 200})")));
    EXPECT_EQ(pose.hingeAngle, 180.0);
    EXPECT_TRUE(pose.take(json::parse(R"({"hinge": -3})")));
    EXPECT_EQ(pose.hingeAngle, 0.0);
    EXPECT_FALSE(pose.take(json::parse(R"({"hinge": 90, "valid": false})")));
    EXPECT_EQ(pose.hingeAngle, 0.0);
    EXPECT_TRUE(pose.take(json::parse(R"({"hinge": 90.5, "valid": "no"})")));  // not a truth value: taken
    EXPECT_EQ(pose.hingeAngle, 90.5);
    EXPECT_TRUE(pose.take(json::parse(R"({"hinge": 45, "valid": true})")));
    EXPECT_EQ(pose.hingeAngle, 45.0);

    // Fractions are cut off and not rounded, so 2.9 becomes 2.
    EXPECT_TRUE(pose.take(json::parse(R"({"posture": 2.9, "orientation": 3})")));
    EXPECT_EQ(pose.posture, 2);
    EXPECT_EQ(pose.orientation, 3);
    // The report repeats what the pose already holds, with 3.0 equal to the stored 3, so nothing
    // has changed and the result is false.
    EXPECT_FALSE(pose.take(json::parse(R"({"hinge": 45, "posture": 2, "orientation": 3.0, "standby": false})")));
    EXPECT_TRUE(pose.take(json::parse(R"({"standby": true})")));
    EXPECT_TRUE(pose.standBy);

    // Missing keys and keys of another kind clear nothing.
    const DevicePose before = pose;
    EXPECT_FALSE(pose.take(json::parse(R"({"hinge": "90", "posture": null, "orientation": true, "standby": 1})")));
    EXPECT_FALSE(pose.take(json::object()));
    // A report that is not an object is ignored without an exception.
    EXPECT_FALSE(pose.take(json::array({1, 2})));
    EXPECT_EQ(pose, before);

    DevicePose huge;
    // Numbers beyond the 64-bit range stop at its limits. A bare cast of such a double to an
    // integer would be undefined behaviour.
    EXPECT_TRUE(huge.take(json::parse(R"({"posture": 1e300, "orientation": -1e300})")));
    EXPECT_EQ(huge.posture, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(huge.orientation, std::numeric_limits<std::int64_t>::min());
}

namespace {

// Reads back the kernel's binary property form of a flat dictionary whose
// values are texts or 64-bit numbers.
struct Decoded {
    std::map<std::string, std::string> texts;
    std::map<std::string, double> reals;
    // Stays false on each early return, when the maps may already hold some entries. Test this
    // before trusting their content.
    bool wellFormed = false;
};

// Reads a signature word and a dictionary header, then as many key and value pairs as the header
// announces. It gives up at the first header that does not fit.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
    Decoded out;
    std::size_t at = 0;
    // Assembles four bytes with the lowest first, whatever the byte order of the machine. With
    // fewer than four left it returns nullopt and does not move.
    auto word = [&]() -> std::optional<std::uint32_t> {
        if (at + 4 > bytes.size()) return std::nullopt;
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= std::uint32_t(bytes[at + i]) << (8 * i);
        at += 4;
        return w;
    };
    // Returns exactly n bytes but moves on to the next multiple of four, since entries are padded:
    // a 7-byte key takes up 8.
    auto payload = [&](std::size_t n) {
        std::string s(bytes.begin() + at, bytes.begin() + at + n);
        at += (n + 3) / 4 * 4;
        return s;
    };
    // An empty optional is unequal to any number, so a buffer too short for the signature leaves
    // here as well.
    if (word() != 0xD3u) return out;
    auto dict = word();
    if (!dict || (*dict & 0x7F000000u) != 0x01000000u) return out;
    // A header word holds the type in its upper bits and a size in the lower 24. For the
    // dictionary that size is the number of entries, not of bytes.
    const std::uint32_t count = *dict & 0xFFFFFF;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto keyHeader = word();
        if (!keyHeader || (*keyHeader & 0x7F000000u) != 0x08000000u) return out;
        std::string key = payload(*keyHeader & 0xFFFFFF);
        // The length of a key includes its closing zero byte, which must be present and is removed
        // before the key is used in the maps.
        if (key.empty() || key.back() != '\0') return out;
        key.pop_back();
        auto valueHeader = word();
        if (!valueHeader) return out;
        const bool last = (*valueHeader & 0x80000000u) != 0;
        // The top bit marks the last entry. It has to be set on the final value and on no earlier
        // one, so a misplaced end mark is caught even if the count is right.
        if (last != (i + 1 == count)) return out;
        const std::uint32_t type = *valueHeader & 0x7F000000u, length = *valueHeader & 0xFFFFFF;
        if (type == 0x09000000u) {
            // Unlike a key, a text value is taken at its full length. A closing zero byte counted
            // in that length would stay in the string and fail the comparison.
            out.texts[key] = payload(length);
        } else if (type == 0x04000000u && length == 64) {
            // The length of a number is given in bits, so 64 means eight bytes.
            auto raw = payload(8);
            std::uint64_t bits = 0;
            // The cast to an unsigned byte comes first because char may be signed. A byte of 0xFF
            // would otherwise widen to -1 and set all the higher bits.
            for (int b = 0; b < 8; ++b) bits |= std::uint64_t(std::uint8_t(raw[b])) << (8 * b);
            double d;
            // The eight bytes are the bit pattern of a double, so they are copied over and not
            // converted as an integer value.
            std::memcpy(&d, &bits, 8);
            out.reals[key] = d;
        } else {
            return out;
        }
    }
    // Bytes left over after the last entry make the event malformed too.
    out.wellFormed = at == bytes.size();
    return out;
}

}  // namespace

TEST(PoseEvent, HingeAndOrientationEvents) {
    // Angles are clamped before they are sent, -10 to 0 and 270 to 180. The value 92.25 has an
    // exact binary form and must arrive unchanged, so plain equality is enough.
    for (auto [angle, carried] : std::vector<std::pair<double, double>>{{-10, 0}, {270, 180}, {92.25, 92.25}}) {
        auto event = decode(PoseEvent::hinge(angle));
        ASSERT_TRUE(event.wellFormed) << angle;
        EXPECT_EQ(event.texts, (std::map<std::string, std::string>{{"source", "hinge-slider-control"},
                                                                     {"type", "range"}}));
        EXPECT_EQ(event.reals, (std::map<std::string, double>{{"value", carried}}));
    }
    for (auto name : PoseEvent::orientations) {
        auto event = decode(PoseEvent::orientation(name));
        ASSERT_TRUE(event.wellFormed) << name;
        EXPECT_EQ(event.texts, (std::map<std::string, std::string>{
                                   {"source", "orientation-picker-control"}, {"type", "enum"}, {"value", std::string(name)}}));
    }
    // The list of event names and poseName must agree on the short form "pud". This also pins its
    // place as the second entry.
    EXPECT_EQ(PoseEvent::orientations[1], poseName(DeviceOrientation::portraitUpsideDown));
    EXPECT_EQ(PoseEvent::usagePage, 0xFF61u);
    EXPECT_EQ(PoseEvent::usage, 0x5Bu);
}
