// The names the inspector shows for well-known integer properties.
#include <gtest/gtest.h>

#include <thread>

#include "viewhierarchy/ViewHierarchyParser.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using ViewHierarchyParser::enumerationName;

// A lookup takes the property's name and its number, and answers nothing when either is missing
// from the table, so a property that isn't listed yields no name rather than a made-up one.
TEST(EnumerationNames, KnownPropertiesNameTheirListedValuesOnly) {
    struct Case {
        const char* property;
        std::int64_t value;
        std::optional<std::string> name;
    };
    // The rows probe edges: 12 is the last contentMode and 13 has no name, buttonType skips 6
    // between 5 and 7, and -1 is a real value for traits, activationState and relation. Property
    // names match by exact case, so "TextAlignment" and "textalignment" both find nothing.
    // firstAttribute has no name for 32 here, although LayoutConstraint::Attribute knows that
    // number as minX.
    const Case cases[] = {
        {"contentMode", 0, "Scale To Fill"},
        {"contentMode", 12, "Bottom Right"},
        {"contentMode", 13, std::nullopt},
        {"textAlignment", 1, "Center"},
        {"textAlignment", 4, "Natural"},
        {"lineBreakMode", 4, "Truncate Tail"},
        {"baselineAdjustment", 2, "None"},
        {"tintAdjustmentMode", 2, "Dimmed"},
        {"traitCollectionUserInterfaceStyle", 2, "Dark"},
        {"traitCollectionHorizontalSizeClass", 1, "Compact"},
        {"traitCollectionVerticalSizeClass", 2, "Regular"},
        {"traitCollectionLayoutDirection", -1, "Unspecified"},
        {"traitCollectionLayoutDirection", 1, "Right to Left"},
        {"semanticContentAttribute", 4, "Force Right to Left"},
        {"axis", 1, "Vertical"},
        {"distribution", 4, "Equal Centering"},
        {"alignment", 5, "Last Baseline"},
        {"contentHorizontalAlignment", 5, "Trailing"},
        {"contentVerticalAlignment", 3, "Fill"},
        {"activationState", -1, "Unattached"},
        {"activationState", 2, "Background"},
        {"applicationState", 1, "Inactive"},
        {"borderStyle", 3, "Rounded Rect"},
        {"buttonType", 5, "Contact Add"},
        {"buttonType", 6, std::nullopt},
        {"buttonType", 7, "Close"},
        {"statusBarOrientation", 4, "Landscape Left"},
        {"interfaceOrientation", 3, "Landscape Right"},
        {"barStyle", 1, "Black"},
        {"firstAttribute", 0, "none"},
        {"firstAttribute", 9, "centerX"},
        {"secondAttribute", 20, "centerYWithinMargins"},
        {"secondAttribute", 21, std::nullopt},
        {"firstAttribute", 32, std::nullopt},
        {"relation", -1, "\u2264"},
        {"relation", 0, "="},
        {"relation", 1, "\u2265"},
        {"TextAlignment", 1, std::nullopt},
        {"textalignment", 1, std::nullopt},
        {"numberOfLines", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(enumerationName(c.property, c.value), c.name) << c.property << " " << c.value;
    // The size counts properties, not values, so a property added to the table or taken out has to
    // change this number too.
    EXPECT_EQ(ViewHierarchyParser::enumerationNames().size(), 25u);
    EXPECT_EQ(ViewHierarchyParser::enumerationNames().at("firstAttribute"),
              ViewHierarchyParser::enumerationNames().at("secondAttribute"));
}

TEST(EnumerationNames, TheTableIsBuiltOnceWhoeverAsksFirst) {
    // Each thread writes its own slot and both are joined before the slots are read, so the test
    // itself has no data race on the array.
    const void* seen[2] = {};
    tolvane::testing::EndingThread first([&] { seen[0] = &ViewHierarchyParser::enumerationNames(); });
    tolvane::testing::EndingThread second([&] { seen[1] = &ViewHierarchyParser::enumerationNames(); });
    first.join();
    second.join();
    // Equal addresses mean both threads got the same table object; a copy made per call or per
    // thread would differ here.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &ViewHierarchyParser::enumerationNames());
}

}  // namespace
}  // namespace tolvane
