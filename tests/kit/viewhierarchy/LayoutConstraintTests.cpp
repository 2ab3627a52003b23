// The vocabulary of constraints and layout guides: attribute numbers and
// names, relation symbols, what the system made, and guide names.
#include "viewhierarchy/LayoutConstraint.h"
#include "viewhierarchy/LayoutGuide.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tolvane {
namespace {

using Attribute = LayoutConstraint::Attribute;
using Relation = LayoutConstraint::Relation;

TEST(LayoutConstraint, AttributesFollowThePlatformNumbersWithTheirGaps) {
    struct Case {
        int raw;
        // Nothing marks a number in a gap; the name and flags of such a row are placeholders that
        // the loop skips.
        std::optional<Attribute> attribute;
        const char* name;
        bool horizontal;
        bool size;
    };
    // The rows sit on both sides of the gaps: 20 is known and 21 isn't, 31 isn't and 32 is, and 34
    // and 35 lie between minY at 33 and maxX at 36. Width and height are sizes and still have a
    // direction, so the two flags are independent.
    const Case cases[] = {
        {0, Attribute::notAnAttribute, "none", false, false},
        {1, Attribute::left, "left", true, false},
        {4, Attribute::bottom, "bottom", false, false},
        {6, Attribute::trailing, "trailing", true, false},
        {7, Attribute::width, "width", true, true},
        {8, Attribute::height, "height", false, true},
        {9, Attribute::centerX, "centerX", true, false},
        {11, Attribute::lastBaseline, "lastBaseline", false, false},
        {17, Attribute::leadingMargin, "leadingMargin", true, false},
        {20, Attribute::centerYWithinMargins, "centerYWithinMargins", false, false},
        {21, std::nullopt, "", false, false},
        {31, std::nullopt, "", false, false},
        {32, Attribute::minX, "minX", true, false},
        {33, Attribute::minY, "minY", false, false},
        {34, std::nullopt, "", false, false},
        {35, std::nullopt, "", false, false},
        {36, Attribute::maxX, "maxX", true, false},
        {37, Attribute::maxY, "maxY", false, false},
        {-1, std::nullopt, "", false, false},
    };
    for (const auto& c : cases) {
        // Puts the raw number into a failure's message, since the expectations below don't print
        // it themselves.
        SCOPED_TRACE(c.raw);
        auto attribute = fromRawValue<Attribute>(c.raw);
        // A mismatch ends the test here, so the code below doesn't dereference an attribute that
        // wasn't found.
        ASSERT_EQ(attribute, c.attribute);
        if (!attribute) continue;
        // Goes back from the attribute to its number, so the conversion has to hold in both
        // directions.
        EXPECT_EQ(rawValue(*attribute), c.raw);
        EXPECT_EQ(LayoutConstraint::name(*attribute), c.name);
        EXPECT_EQ(LayoutConstraint::isHorizontal(*attribute), c.horizontal);
        EXPECT_EQ(LayoutConstraint::isSize(*attribute), c.size);
    }
    // The numbers 0 to 20 make 21 attributes; 32, 33, 36 and 37 bring them to 25.
    EXPECT_EQ(allCases<Attribute>().size(), 25u);
}

TEST(LayoutConstraint, RelationsHaveTheirNumbersAndSymbols) {
    // The numbers are signed and centred on equal, so -1 is a relation of its own and can't serve
    // as a mark for "unknown"; 2 is the first number above the range.
    EXPECT_EQ(fromRawValue<Relation>(-1), Relation::lessThanOrEqual);
    EXPECT_EQ(fromRawValue<Relation>(0), Relation::equal);
    EXPECT_EQ(fromRawValue<Relation>(1), Relation::greaterThanOrEqual);
    EXPECT_EQ(fromRawValue<Relation>(2), std::nullopt);
    EXPECT_EQ(LayoutConstraint::symbol(Relation::lessThanOrEqual), "\u2264");
    EXPECT_EQ(LayoutConstraint::symbol(Relation::equal), "=");
    EXPECT_EQ(LayoutConstraint::symbol(Relation::greaterThanOrEqual), "\u2265");
}

TEST(LayoutConstraint, SystemMadeConstraintsAreToldByClassOrIdentifier) {
    struct Case {
        const char* className;
        std::optional<std::string> identifier;
        bool systemMade;
    };
    // Either sign is enough: "MyAutoresizingThing" counts in spite of its own identifier "mine".
    // The class match looks inside the name but minds case, so "NSautoresizing" fails. Identifiers
    // count by how they start, with "UI" or "_UI": "myUI" has the letters in the wrong place and
    // "uiLowerCase" in the wrong case. An empty identifier is treated like a missing one.
    const Case cases[] = {
        {"NSLayoutConstraint", std::nullopt, false},
        {"NSAutoresizingMaskLayoutConstraint", std::nullopt, true},
        {"MyAutoresizingThing", "mine", true},
        {"NSContentSizeLayoutConstraint", std::nullopt, true},
        {"NSautoresizing", std::nullopt, false},
        {"NSLayoutConstraint", "UIView-Encapsulated-Layout-Width", true},
        {"NSLayoutConstraint", "_UITemporaryLayoutWidth", true},
        {"NSLayoutConstraint", "uiLowerCase", false},
        {"NSLayoutConstraint", "myUI", false},
        {"NSLayoutConstraint", "", false},
    };
    for (const auto& c : cases) {
        LayoutConstraint constraint;
        constraint.className = c.className;
        constraint.identifier = c.identifier;
        EXPECT_EQ(constraint.isSystemGenerated(), c.systemMade) << c.className << " " << c.identifier.value_or("-");
    }
}

TEST(LayoutConstraint, InvolvesEitherItemAndTakesItsDirectionFromTheFirstAttribute) {
    LayoutConstraint constraint;
    constraint.firstItem = LayoutConstraint::Item{"0x1", "UIView"};
    // Width is a size, yet it runs along the horizontal axis, so the constraint counts as
    // horizontal.
    constraint.firstAttribute = Attribute::width;
    EXPECT_TRUE(constraint.involves("0x1"));
    EXPECT_FALSE(constraint.involves("0x2"));
    EXPECT_TRUE(constraint.isHorizontal());
    constraint.secondItem = LayoutConstraint::Item{"0x2", "UILayoutGuide"};
    constraint.firstAttribute = Attribute::top;
    EXPECT_TRUE(constraint.involves("0x2"));
    EXPECT_FALSE(constraint.isHorizontal());
    // A constraint without items involves nobody, not even the empty id; a missing item must not
    // compare equal to an empty address.
    EXPECT_FALSE(LayoutConstraint{}.involves(""));
}

TEST(LayoutConstraint, EqualConstraintsHashAlikeAndAnyFieldTellsThemApart) {
    LayoutConstraint a;
    a.id = "0x600001";
    a.firstItem = LayoutConstraint::Item{"0x1", "UIView"};
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<LayoutConstraint>{}(a), std::hash<LayoutConstraint>{}(b));
    // The id stays the same, so this shows that equality looks beyond it: two states of one
    // constraint object are different values.
    b.relation = Relation::greaterThanOrEqual;
    EXPECT_NE(a, b);
    // The second a is dropped as a duplicate while b stays, which needs the hash and the equality
    // to agree.
    std::unordered_set<LayoutConstraint> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST(LayoutGuide, NamesAreShortForTheKnownGuides) {
    // A missing identifier gives the generic name, but an empty one is kept as it is, so the two
    // remain distinct. An identifier that isn't known, such as "MyGuide", passes through
    // unchanged.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "layoutGuide"},
        {"UIViewSafeAreaLayoutGuide", "safeArea"},
        {"UIViewLayoutMarginsGuide", "layoutMargins"},
        {"UIViewReadableContentGuide", "readableContent"},
        {"UIKeyboardLayoutGuide", "keyboard"},
        {"MyGuide", "MyGuide"},
        {"", ""},
    };
    for (const auto& [identifier, name] : cases) {
        // The extra parentheses keep the macro from splitting its argument at the commas inside
        // the braces.
        EXPECT_EQ((LayoutGuide{"0x1", identifier, "0x2", {}}).name(), name) << identifier.value_or("-");
    }
}

TEST(LayoutGuide, FramesCompareAsRectangles) {
    LayoutGuide upright{"0x1", "UIViewSafeAreaLayoutGuide", "0x2", {0, 47, 390, 763}};
    // Starting at x = 390 with a width of -390 covers 0 to 390, the same area as the upright
    // guide.
    LayoutGuide flipped{"0x1", "UIViewSafeAreaLayoutGuide", "0x2", {390, 47, -390, 763}};
    EXPECT_EQ(upright, flipped);
    // Equal values must hash alike, so the hash can't be taken from the raw origin and size, which
    // differ here.
    EXPECT_EQ(std::hash<LayoutGuide>{}(upright), std::hash<LayoutGuide>{}(flipped));
    flipped.ownerID = "0x3";
    EXPECT_NE(upright, flipped);
}

}  // namespace
}  // namespace tolvane
