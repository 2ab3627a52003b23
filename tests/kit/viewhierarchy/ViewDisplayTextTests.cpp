// The words and numbers the 3D view window and agents read: numbers, values,
// colours, fonts, short class names, property titles, constraint formulas
// and the names of their items.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane {
namespace {

// Checks the texts shown for property values, colours, fonts, class names, property titles and
// constraints, and which filters match a node. Most tests walk a table of inputs and expected
// texts, with the edge cases beside the plain ones. A small tree of four nodes and a layout guide
// serves the tests on item names, where the selected node decides how an item is called. A
// constraint's formula gets its item names from a function passed in, so one test supplies fixed
// names and another asks the snapshot.
TEST(ViewDisplayText, NumbersHaveAtMostTwoDecimalsAndNoTrailingZeros) {
    const double infinity = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {3, "3"},
        {2.5, "2.5"},
        {0.125, "0.13"},
        {-0.125, "-0.13"},
        {1234.5678, "1234.57"},
        {-0.001, "0"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {1e15 + 1, "1000000000000001."},
        {1e15, "1000000000000000."},
        {999999999999999, "999999999999999"},
        {std::nan(""), "nan"},
        {infinity, "\u221E"},
        {-infinity, "-\u221E"},
        // Large enough that × 100 would overflow: still the number.
        {1e307, nullptr},
    };
    // Halves round away from zero, as 0.125 and -0.125 show, and a value that rounds to zero loses
    // its sign, so -0.001 reads "0". From 1e15 on the whole number is written out with a closing
    // point, while 999999999999999 has none.
    for (const auto& [number, text] : cases) {
        auto shown = PropertyValue::format(number);
        // A null text marks the one number too long to spell out in the table: 1e307 has 308
        // digits before its point, so only its length, its ending and the absence of "inf" are
        // checked.
        if (text) {
            EXPECT_EQ(shown, text) << number;
        } else {
            EXPECT_EQ(shown.find("inf"), std::string::npos) << shown;
            EXPECT_GT(shown.size(), 300u) << shown;
            EXPECT_TRUE(shown.ends_with(".")) << shown;
        }
    }
}

TEST(ViewDisplayText, EachKindOfValueHasItsText) {
    ColorValue red{"systemRedColor", 1, 0.231, 0.188, 1};
    const std::pair<PropertyValue, const char*> cases[] = {
        {PropertyValue::text("Sign in"), "Sign in"},
        {PropertyValue::number(0.333), "0.33"},
        {PropertyValue::integer(-42), "-42"},
        {PropertyValue::boolean(true), "Yes"},
        {PropertyValue::boolean(false), "No"},
        {PropertyValue::point({10, 20.5}), "(10, 20.5)"},
        {PropertyValue::size({0.333, 1}), "0.33 \u00D7 1"},
        {PropertyValue::rect({0, 47, 390, 797}), "(0, 47) 390 \u00D7 797"},
        {PropertyValue::insets({1, 2.5, 3, 4}), "1, 2.5, 3, 4"},
        {PropertyValue::color(red), "systemRed (#FF3B30)"},
        {PropertyValue::font({"Helvetica-Bold", "Helvetica", 17}), "Helvetica-Bold 17 pt"},
        {PropertyValue::object("UIKit.UIView", "0x7fa1"), "UIView 0x7fa1"},
        {PropertyValue::enumeration("Center", 1), "Center"},
        {PropertyValue::image(120, 80), "Image 120 \u00D7 80"},
        {PropertyValue::numbers({1, 2.25, 0.001}), "1, 2.25, 0"},
        {PropertyValue::numbers({}), ""},
        {PropertyValue::none(), "nil"},
    };
    // Numbers inside lists, points and sizes are rounded one by one like single ones, so 0.001 in
    // a list reads "0". An object's class loses its module, and an enumeration shows its name, not
    // its number.
    for (const auto& [value, text] : cases) EXPECT_EQ(value.display(), text);
    EXPECT_TRUE(PropertyValue::none().isNone());
    // An empty text is still a value. It displays as nothing, just as an empty list does, so
    // isNone has to be asked to tell it from a missing value, which displays as "nil".
    EXPECT_FALSE(PropertyValue::text("").isNone());
}

TEST(ViewDisplayText, ColoursShowTheirNameHexCodeAndOpacity) {
    struct Case {
        ColorValue color;
        const char* hex;
        const char* description;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{"systemRedColor", 1, 0.231, 0.188, 1}, "#FF3B30", "systemRed (#FF3B30)"},
        {{"systemBlueColor", 0, 0.478, 1, 0.5}, "#007AFF80", "systemBlue (#007AFF80) 50%"},
        {{std::nullopt, 1, 1, 1, 0.5}, "#FFFFFF80", "#FFFFFF80 50%"},
        {{std::nullopt, 1.2, -0.1, 0, 1}, "#FF0000", "#FF0000"},
        {{"ColorColor", 0, 0, 0, 1}, "#000000", " (#000000)"},
        {{std::nullopt, 0, 0, 0, 0}, "#00000000", "#00000000 0%"},
        {{std::nullopt, 0.5, 0.5, 0.5, 1}, "#808080", "#808080"},
        {{std::nullopt, nan, 0, 0, 1}, "#000000", "#000000"},
    };
    // Channels are clamped to 0 to 1, multiplied by 255 and rounded: 0.478 gives 121.89, so 122 or
    // 7A, while 1.2 gives FF and -0.1 gives 00. NaN counts as 00. Alpha adds two digits and a
    // percentage only below 1, so 0.5 gives 80 and "50%". The name loses each "Color" in it, which
    // leaves nothing of "ColorColor" before the brackets.
    for (const auto& c : cases) {
        EXPECT_EQ(c.color.hex(), c.hex);
        EXPECT_EQ(c.color.description(), c.description);
    }
}

TEST(ViewDisplayText, FontsShowNameAndSizeButNotFamily) {
    // The extra parentheses are needed because the preprocessor doesn't treat braces as grouping
    // and would split the macro's arguments at the commas inside them.
    EXPECT_EQ((FontValue{"Helvetica-Bold", "Helvetica", 17}).description(), "Helvetica-Bold 17 pt");
    EXPECT_EQ((FontValue{".SFUI-Regular", std::nullopt, 12.5}).description(), ".SFUI-Regular 12.5 pt");
    // Without a size the unit goes too, so no stray "pt" is left behind the name.
    EXPECT_EQ((FontValue{"Menlo", "Menlo", std::nullopt}).description(), "Menlo");
}

TEST(ViewDisplayText, ShortClassNamesDropModulesGenericsAndMangling) {
    const std::pair<const char*, const char*> cases[] = {
        {"UIKit.UIButton", "UIButton"},
        {"Outer.Inner<Int>", "Inner"},
        {"Foo.", "Foo."},
        {"", "Object"},
        {"<T>", "Object"},
        {"_Tt0X", "_Tt0X"},
        {"_TtC5MyApp13ProfileHeader", "ProfileHeader"},
        {"_TtCC5MyApp4Cell5Inner", "Inner"},
        {"_TtC5MyApp99Short", "MyApp"},
        {"SwiftUI._UIHostingView<SwiftUI.AnyView>", "_UIHostingView"},
        {"UILabel", "UILabel"},
    };
    // The generic part has to go before the last dot is looked for, or
    // "SwiftUI._UIHostingView<SwiftUI.AnyView>" would end as "AnyView>". Mangled names are read as
    // lengths followed by that many characters, and the last complete one wins: 13 takes
    // "ProfileHeader", but 99 reaches past the end of "Short", so "MyApp" stays. Names that yield
    // no part, such as "Foo." and "_Tt0X", come back whole, and those with nothing before the
    // generics become "Object".
    for (const auto& [name, shortName] : cases) EXPECT_EQ(ViewNode::shortName(name), shortName) << name;

    ViewNode label;
    label.className = "UILabel";
    label.title = "Hello";
    EXPECT_EQ(label.displayName(), "UILabel \u2013 Hello");
    // An empty title counts as none, so the dash must not appear either.
    label.title = "";
    EXPECT_EQ(label.displayName(), "UILabel");
}

TEST(ViewDisplayText, PropertyTitlesSplitKeysIntoWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"backgroundColor", "Background Color"},
        {"isHidden", "Is Hidden"},
        {"URLString", "URL String"},
        {"dbgInspectedContentMode", "Content Mode"},
        {"_layoutMargins", "Layout Margins"},
        {"dbg_foo", "Foo"},
        {"dbgValue", "Value"},
        {"iba_text", "Text"},
        {"", ""},
        {"_", ""},
        {"alpha", "Alpha"},
        {"ABC", "ABC"},
        {"frameInWindow2D", "Frame In Window2 D"},
        {"\u00E9tatGlobal", "\u00C9tat Global"},
    };
    // Prefixes such as "_", "dbg", "dbgInspected" and "iba_" are dropped before the split. A run
    // of capitals stays one word until a capital followed by a small letter, so "URLString"
    // becomes "URL String". A digit stays with the word before it but a capital after it starts a
    // new one, hence "Window2 D". The first letter is raised beyond ASCII too.
    for (const auto& [key, title] : cases) EXPECT_EQ((Property{key, {}}).title(), title) << key;
}

// A window, a container with a safe-area guide, a labelled button in it.
ViewHierarchySnapshot namingSnapshot() {
    std::vector<ViewNode> nodes(4);
    const char* ids[] = {"0xW", "0xC", "0xB", "0xL"};
    const char* classes[] = {"UIWindow", "UIView", "UIButton", "UILabel"};
    for (int i = 0; i < 4; ++i) {
        nodes[i].id = i;
        nodes[i].objectID = ids[i];
        nodes[i].className = classes[i];
        if (i > 0) {
            // Node 1 hangs under 0, and both 2 and 3 under 1. The label is therefore the button's
            // sibling, which makes it neither "self" nor "superview" when the button is selected.
            nodes[i].parent = i == 3 ? 1 : i - 1;
            // The parent's list is filled by hand along with the child's parent, so both
            // directions of the link agree. Parents have smaller indexes than their children.
            nodes[static_cast<std::size_t>(*nodes[i].parent)].children.push_back(i);
        }
    }
    nodes[2].title = "Continue";
    nodes[3].title = "A title of nineteen";  // 19 characters
    // The map's key repeats the guide's own ID, and its owner is the container 0xC. That owner
    // decides whether the guide reads "superview.safeArea" or plain "safeArea".
    std::map<std::string, LayoutGuide> guides{
        {"0xG", LayoutGuide{"0xG", "UIViewSafeAreaLayoutGuide", "0xC", {0, 47, 390, 763}}}};
    return ViewHierarchySnapshot(Uuid::random(), ViewHierarchySnapshot::Source::views, "Phone", "App", std::nullopt,
                                 std::nullopt, {}, {390, 844}, 3, std::move(nodes), {}, std::move(guides), {}, 0);
}

TEST(ViewDisplayText, ItemsAreNamedAsSeenFromTheSelectedView) {
    auto snapshot = namingSnapshot();
    using Item = LayoutConstraint::Item;
    struct Case {
        Item item;
        std::optional<std::int64_t> from;
        const char* name;
    };
    // The second field is the selected node. Seen from the button, node 2, its own ID is "self"
    // and its parent 0xC is "superview"; another item shows its quoted title, or else its short
    // class name. Selections of -1 and 99 match no node and give the same names as no selection.
    // An ID unknown to the snapshot falls back to the class given with the item, and to "Object"
    // if that is empty.
    const Case cases[] = {
        {{"0xB", "UIButton"}, 2, "self"},
        {{"0xC", "UIView"}, 2, "superview"},
        {{"0xB", "UIButton"}, std::nullopt, "\u201CContinue\u201D"},
        {{"0xC", "UIView"}, std::nullopt, "UIView"},
        {{"0xG", "UILayoutGuide"}, 2, "superview.safeArea"},
        {{"0xG", "UILayoutGuide"}, 1, "safeArea"},
        {{"0xG", "UILayoutGuide"}, 0, "safeArea"},
        {{"0xG", "UILayoutGuide"}, std::nullopt, "safeArea"},
        {{"0xG", "UILayoutGuide"}, -1, "safeArea"},
        {{"0xG", "UILayoutGuide"}, 99, "safeArea"},
        {{"0xC", "UIView"}, 99, "UIView"},
        {{"0xL", "UILabel"}, 2, "\u201CA title of ninete\u2026\u201D"},
        {{"0xZ", "MyApp.Thing"}, 2, "Thing"},
        {{"0xZ", ""}, 2, "Object"},
    };
    for (const auto& c : cases) {
        // The -7 only labels the cases without a selection in a failure message; it differs from
        // the -1 used as a real input.
        EXPECT_EQ(snapshot.name(c.item, c.from), c.name) << c.item.objectID << " from " << c.from.value_or(-7);
    }
    // Eighteen characters is the longest title shown whole. The one of nineteen above is cut to
    // its first 17 plus an ellipsis, which makes 18 again. The title is changed after
    // construction, so the name must be read from the node as it is now.
    snapshot.nodes[3].title = "Eighteen character";  // exactly 18
    EXPECT_EQ(snapshot.name({"0xL", "UILabel"}, 2), "\u201CEighteen character\u201D");
}

TEST(ViewDisplayText, ConstraintsReadAsOneLineFormulas) {
    using Attribute = LayoutConstraint::Attribute;
    using Relation = LayoutConstraint::Relation;
    const LayoutConstraint::Item self{"0xB", "UIButton"};
    const LayoutConstraint::Item superview{"0xC", "UIView"};
    // Every constraint made here starts from the button, so the table varies only what follows the
    // first item.
    auto make = [&](Attribute first, Relation relation, std::optional<LayoutConstraint::Item> second, Attribute attribute,
                    double multiplier, double constant, double priority) {
        LayoutConstraint c;
        c.firstItem = self;
        c.firstAttribute = first;
        c.relation = relation;
        c.secondItem = second;
        c.secondAttribute = attribute;
        c.multiplier = multiplier;
        c.constant = constant;
        c.priority = priority;
        return c;
    };
    struct Case {
        LayoutConstraint constraint;
        const char* formula;
    };
    const Case cases[] = {
        {make(Attribute::leading, Relation::equal, superview, Attribute::leading, 1, 16, 1000),
         "self.leading = superview.leading + 16"},
        {make(Attribute::width, Relation::equal, superview, Attribute::width, 0.5, -8, 750),
         "self.width = superview.width \u00D7 0.5 \u2212 8 @750"},
        {make(Attribute::width, Relation::equal, std::nullopt, Attribute::notAnAttribute, 1, 44, 1000),
         "self.width = 44"},
        {make(Attribute::width, Relation::equal, std::nullopt, Attribute::notAnAttribute, 2, 44, 1000),
         "self.width = 44"},
        {make(Attribute::height, Relation::lessThanOrEqual, superview, Attribute::notAnAttribute, 3, 10, 1000),
         "self.height \u2264 10"},
        {make(Attribute::top, Relation::greaterThanOrEqual, superview, Attribute::top, 1, -0.0, 999),
         "self.top \u2265 superview.top @999"},
        {make(Attribute::top, Relation::equal, superview, Attribute::bottom, 1, -12.5, 250.5),
         "self.top = superview.bottom \u2212 12.5 @250.5"},
        {make(Attribute::centerX, Relation::equal, superview, Attribute::centerX, 0.5, 0, 1000),
         "self.centerX = superview.centerX \u00D7 0.5"},
    };
    auto names = [&](const LayoutConstraint::Item& item) { return item == self ? "self" : std::string("superview"); };
    for (const auto& c : cases) EXPECT_EQ(c.constraint.formula(names), c.formula);

    // With no first item the attribute stands alone, without a dot before it. The fields left
    // unset here must also default to an equal relation and to a priority that isn't shown.
    LayoutConstraint itemless;
    itemless.firstAttribute = Attribute::height;
    itemless.constant = 20;
    EXPECT_EQ(itemless.formula(names), "height = 20");
}

TEST(ViewDisplayText, FormulasNameItemsThroughTheSnapshot) {
    auto snapshot = namingSnapshot();
    LayoutConstraint pinned;
    pinned.firstItem = LayoutConstraint::Item{"0xB", "UIButton"};
    pinned.firstAttribute = LayoutConstraint::Attribute::top;
    pinned.secondItem = LayoutConstraint::Item{"0xG", "UILayoutGuide"};
    pinned.secondAttribute = LayoutConstraint::Attribute::top;
    pinned.constant = 8;
    // One constraint is named from different selections: the formula stays the same and only the
    // node handed to the snapshot changes.
    auto from = [&](std::optional<std::int64_t> node) {
        return pinned.formula([&](const LayoutConstraint::Item& item) { return snapshot.name(item, node); });
    };
    // The guide belongs to the container, which is the button's parent, so its name gains
    // "superview." here and loses it below, where nothing is selected.
    EXPECT_EQ(from(2), "self.top = superview.safeArea.top + 8");
    EXPECT_EQ(from(std::nullopt), "\u201CContinue\u201D.top = safeArea.top + 8");
}

TEST(ViewDisplayText, TheFilterLooksAtNamesAndIdentifyingPropertiesOnly) {
    ViewNode node;
    node.className = "UIButton";
    node.objectID = "0x10a3f";
    node.title = "Caf\u00E9";
    // The identifier and the value can be searched, but the "text" property can't, so its "secret"
    // must not match.
    node.sections = {{"Accessibility",
                      {{"accessibilityIdentifier", PropertyValue::text("login")},
                       {"value", PropertyValue::enumeration("Center", 1)},
                       {"text", PropertyValue::text("secret")}}}};
    const std::pair<const char*, bool> cases[] = {
        {"button", true}, {"cafe", true},  {"LOGIN", true}, {"center", true},
        {"secret", false}, {" \t ", true}, {"0X10A", true}, {"label", false},
    };
    // Case and accents are ignored, so "cafe" finds the accented title and "0X10A" the start of
    // the object ID. A filter of blanks alone counts as no filter and matches.
    for (const auto& [filter, matches] : cases) EXPECT_EQ(node.matches(filter), matches) << filter;
}

}  // namespace
}  // namespace tolvane
