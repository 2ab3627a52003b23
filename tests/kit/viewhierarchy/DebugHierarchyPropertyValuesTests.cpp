// Property records of the view debugger's answer read as values: the general
// decoder by format and by the shape of the JSON, and the typed readers that
// fill a node's fields and a constraint.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "support/DebugHierarchyAnswers.h"
#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace Parser = ViewHierarchyParser;

// The two ends of the range that integers are clamped to when a text or number lies beyond it.
constexpr auto largest = std::numeric_limits<std::int64_t>::max();
constexpr auto smallest = std::numeric_limits<std::int64_t>::min();

// A null format leaves the format entry out, while an empty one is written as an empty text. A
// null value still writes the value entry, which is not the same as a record made by valueless().
json record(const char* name, const char* format, json value) {
    json r = {{"propertyName", name}, {"propertyValue", std::move(value)}};
    if (format) r["propertyFormat"] = format;
    return r;
}

// Has no value entry at all. Property tables skip such a record in favour of a later one, but keep
// a record whose value is null.
json valueless(const char* name, const char* format) { return {{"propertyName", name}, {"propertyFormat", format}}; }

// A known format is tried first. Where the value doesn't suit it, the outcome depends on the
// format: an array under "integer" falls back to the rule by shape and becomes a point, but under
// "b" it is false, and under "custom" even a plain number gives none.
TEST(DebugHierarchyPropertyValues, RecordsDecodeByFormatThenByShape) {
    struct Case {
        // Passed to the decoder next to the record because the name also decides: four numbers are
        // insets for a name with inset, outset or margins in it, in either case, and a rect for
        // "frame". Two numbers are a size for intrinsicContentSize and a point for center.
        const char* name;
        json property;
        // Compared as a whole, so the kind has to match as well as the content: the number 2 and
        // the text "2" are different results.
        PropertyValue value;
    };
    // Colours go by the count of numeric components: two are grey and alpha, so 0.2, 0.5 gives 0.2
    // three times with alpha 0.5; four are red, green, blue and alpha; five are cyan, magenta,
    // yellow, black and alpha, so four zeros and a 1 give opaque white. Three give none, unless
    // the colour has a name, which is then kept with opaque black. Components that aren't numbers
    // are dropped before counting, and values outside 0 to 1 stay as they are.
    const Case cases[] = {
        // Booleans.
        {"hidden", record("hidden", "b", "YES"), PropertyValue::boolean(true)},
        {"hidden", record("hidden", "b", "no"), PropertyValue::boolean(false)},
        {"hidden", record("hidden", "b", "2"), PropertyValue::boolean(false)},
        {"hidden", record("hidden", "b", json::array({1})), PropertyValue::boolean(false)},
        {"hidden", record("hidden", "b", 1), PropertyValue::boolean(true)},
        {"hidden", valueless("hidden", "b"), PropertyValue::none()},
        {"hidden", record("hidden", "b", nullptr), PropertyValue::none()},
        // Integers, named where the property is a known one.
        {"textAlignment", record("textAlignment", "integer", "1"), PropertyValue::enumeration("Center", 1)},
        {"textAlignment", record("textAlignment", "q", 9), PropertyValue::integer(9)},
        {"tag", record("tag", "integer", std::string(20, '9')), PropertyValue::integer(largest)},
        {"tag", record("tag", "L", "-1e30"), PropertyValue::integer(smallest)},
        {"tag", record("tag", "integer", json::array({1, 2})), PropertyValue::point({1, 2})},
        {"tag", record("tag", "integer", "abc"), PropertyValue::text("abc")},
        {"relation", record("relation", "i", -1), PropertyValue::enumeration("\u2264", -1)},
        {"buttonType", record("buttonType", "Q", 6), PropertyValue::integer(6)},
        // Floating-point numbers.
        {"alpha", record("alpha", "d", "abc"), PropertyValue::text("abc")},
        {"alpha", record("alpha", "d", "0x1p4"), PropertyValue::number(16)},
        {"alpha", record("alpha", "CGf", " 0.5\t"), PropertyValue::number(0.5)},
        {"alpha", record("alpha", "f", "0x10zz"), PropertyValue::number(16)},
        {"alpha", record("alpha", "f", json::array({1})), PropertyValue::text("[1]")},
        {"alpha", record("alpha", "d", 2), PropertyValue::number(2)},
        // Colours.
        {"backgroundColor", record("backgroundColor", "color", {{"componentValues", {0.2, 0.5}}}),
         PropertyValue::color({std::nullopt, 0.2, 0.2, 0.2, 0.5})},
        {"backgroundColor", record("backgroundColor", "color", {{"componentValues", {0, 0, 0, 0, 1}}}),
         PropertyValue::color({std::nullopt, 1, 1, 1, 1})},
        {"backgroundColor", record("backgroundColor", "color", {{"componentValues", {0.1, 0.2, 0.3}}}),
         PropertyValue::none()},
        {"tintColor",
         record("tintColor", "color", {{"componentValues", {0.1, 0.2, 0.3}}, {"colorName", "systemBlueColor"}}),
         PropertyValue::color({"systemBlueColor", 0, 0, 0, 1})},
        {"tintColor", record("tintColor", "color", {{"componentValues", {1, "x", 0.5, 0, 0.25}}, {"colorName", ""}}),
         PropertyValue::color({std::nullopt, 1, 0.5, 0, 0.25})},
        {"tintColor", record("tintColor", "color", {{"componentValues", {1.5, -1, 0, 2}}}),
         PropertyValue::color({std::nullopt, 1.5, -1, 0, 2})},
        // Fonts, objects, pictures and what the inspector doesn't show.
        {"font", record("font", "font", {{"fontName", "Helvetica"}, {"familyName", "Helvetica"}, {"pointSize", 17}}),
         PropertyValue::font({"Helvetica", "Helvetica", 17})},
        {"font", record("font", "font", json::object()), PropertyValue::font({"?", std::nullopt, std::nullopt})},
        {"font", record("font", "font", "Menlo"), PropertyValue::text("Menlo")},
        {"superview", record("superview", "objectInfo", {{"className", "UIView"}, {"memoryAddress", "0x7f1"}}),
         PropertyValue::object("UIView", "0x7f1")},
        {"superview", record("superview", "objectInfo", json::object()), PropertyValue::object("NSObject", "")},
        {"snapshot", record("snapshot", "public.png", "iVBOR"), PropertyValue::none()},
        {"snapshot", record("snapshot", "public.png", {{"metadata", {{"width", 10.9}}}}), PropertyValue::image(10, 0)},
        {"snapshot", record("snapshot", "image", json::object()), PropertyValue::image(0, 0)},
        {"snapshot", record("snapshot", "image", {{"metadata", {{"width", "1e300"}, {"height", -2.5}}}}),
         PropertyValue::image(largest, -2)},
        {"blob", record("blob", "public.data", "AAAA"), PropertyValue::none()},
        {"thing", record("thing", "custom", 5), PropertyValue::none()},
        // The generic rule, by the value's shape.
        {"contentInset", record("contentInset", nullptr, {1, 2, 3, 4}), PropertyValue::insets({1, 2, 3, 4})},
        {"layoutMargins", record("layoutMargins", "", {1, 2, 3, 4}), PropertyValue::insets({1, 2, 3, 4})},
        {"hitTestOUTSET", record("hitTestOUTSET", "other", {1, 2, 3, 4}), PropertyValue::insets({1, 2, 3, 4})},
        {"frame", record("frame", "CGRect", {1, 2, 3, 4}), PropertyValue::rect({1, 2, 3, 4})},
        {"intrinsicContentSize", record("intrinsicContentSize", nullptr, {10, 20}), PropertyValue::size({10, 20})},
        {"center", record("center", nullptr, {"10", 20}), PropertyValue::point({10, 20})},
        {"values", record("values", nullptr, {1, "a"}), PropertyValue::text("1, a")},
        {"values", record("values", nullptr, json::array()), PropertyValue::numbers({})},
        {"values", record("values", nullptr, {1, 2.5, 3}), PropertyValue::numbers({1, 2.5, 3})},
        {"info", record("info", nullptr, {{"b", 2}, {"a", 1}}), PropertyValue::text("a: 1, b: 2")},
        {"info", record("info", nullptr, {{"componentValues", {1, 0, 0, 1}}}),
         PropertyValue::color({std::nullopt, 1, 0, 0, 1})},
        {"info", record("info", nullptr, {{"componentValues", {1}}, {"className", "UIColor"}}),
         PropertyValue::object("UIColor", "")},
        {"text", record("text", "NSString", "Hello"), PropertyValue::text("Hello")},
        {"zoom", record("zoom", nullptr, 3.5), PropertyValue::number(3.5)},
        {"flag", record("flag", nullptr, true), PropertyValue::number(1)},
        {"text", {{"propertyName", "text"}, {"propertyFormat", 7}, {"propertyValue", "x"}}, PropertyValue::text("x")},
    };
    // The record is printed on a mismatch because several cases share a name.
    for (const auto& c : cases) {
        EXPECT_EQ(Parser::decodeValue(c.name, c.property), c.value) << c.property.dump();
    }
}

// integerValue() takes the whole record, unlike number(), which takes the bare value.
TEST(DebugHierarchyPropertyValues, IntegersComeFromTextsAndNumbersWithinTheRange) {
    struct Case {
        json value;
        std::optional<std::int64_t> integer;
    };
    // Fractions are cut toward zero, so "-3.9" gives -3 and not -4. Finite values beyond the range
    // are clamped: 9223372036854775808 is one too many and gives the largest integer, as does
    // 1e300. "nan" and "inf" are no integers at all, so an infinite text isn't clamped.
    const Case cases[] = {
        {"+5", 5},
        {" 7\t", 7},
        {"-9223372036854775808", smallest},
        {"9223372036854775807", largest},
        {"9223372036854775808", largest},
        {"18446744073709551616", largest},
        {"3.9", 3},
        {"-3.9", -3},
        {"0x10", 16},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
        {12, 12},
        {3.7, 3},
        {1e300, largest},
        {18446744073709551615ull, largest},
        {true, 1},
        {json::array(), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // The record is a local variable because the reader takes a pointer to it.
        auto property = record("tag", "integer", c.value);
        EXPECT_EQ(Parser::integerValue(&property), c.integer) << c.value.dump();
    }
    // A null pointer stands for a property that the object doesn't have, and reads as no value.
    EXPECT_EQ(Parser::integerValue(nullptr), std::nullopt);
}

TEST(DebugHierarchyPropertyValues, NumbersReadDecimalAndHexadecimalTexts) {
    struct Case {
        json value;
        std::optional<double> number;
    };
    // Decimal texts must be numbers to their end, so "12abc" is refused. Hexadecimal ones are read
    // as far as they go: "0xAg" gives 10, and "0xg" gives 0 because no digit follows the prefix.
    // The exponent after p is a power of two: "0x1.8p1" is 1.5 × 2 = 3.
    const Case cases[] = {
        {" 1e3 ", 1000}, {"-0x1p-1", -0.5}, {"0x1.8p1", 3}, {"0xAg", 10}, {"0xg", 0},
        {"12abc", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {json::object(), std::nullopt},
        {nullptr, std::nullopt}, {-4, -4}, {false, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Parser::number(&c.value), c.number) << c.value.dump();
    // This is a missing value, not a JSON null; the table above covers the latter.
    EXPECT_EQ(Parser::number(nullptr), std::nullopt);
}

TEST(DebugHierarchyPropertyValues, RectsAndInsetsNeedFourNumbers) {
    // Wraps the bare value in a record without a format. The record lives only for this call,
    // which is enough because the result is returned by value.
    auto rect = [](json value) {
        auto property = record("frame", nullptr, std::move(value));
        return Parser::rectValue(&property);
    };
    EXPECT_EQ(rect({1, 2, 3, 4}), Rect(1, 2, 3, 4));
    EXPECT_EQ(rect({"1", "2", "3", "4"}), Rect(1, 2, 3, 4));
    // Together with the next check this pins the limit on coordinates: a magnitude of 9,999,999 is
    // accepted and 10,000,000 is not. Infinity is refused as well.
    EXPECT_EQ(rect({-9999999, 0, 0, 0}), Rect(-9999999, 0, 0, 0));
    EXPECT_EQ(rect({1e7, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(rect({"inf", 0, 0, 0}), std::nullopt);
    // There is no partial result: a missing number, or one that can't be read, makes the whole
    // rect absent instead of leaving a zero in its place.
    EXPECT_EQ(rect({1, 2, 3}), std::nullopt);
    EXPECT_EQ(rect({1, 2, 3, "x"}), std::nullopt);
    EXPECT_EQ(rect("1 2 3 4"), std::nullopt);

    // The limit on coordinates holds for rects only; the 1e8 here would be refused in a frame.
    auto insets = record("layoutMargins", nullptr, {1e8, 2, 3, 4});
    EXPECT_EQ(Parser::insetsValue(&insets), (EdgeInsets{1e8, 2, 3, 4}));
    auto three = record("layoutMargins", nullptr, {1, 2, 3});
    EXPECT_EQ(Parser::insetsValue(&three), std::nullopt);
    // An empty array is a list without numbers, not a missing value, so the result is present and
    // empty.
    auto empty = record("values", nullptr, json::array());
    EXPECT_EQ(Parser::numbers(&empty), std::vector<double>{});
}

TEST(DebugHierarchyPropertyValues, BooleansComeFromTextsAndNumbers) {
    // Texts are compared without regard to case but aren't trimmed, so " yes" is false, and a text
    // that isn't known is false rather than absent. Numbers are true when they aren't zero. An
    // array has no answer here, while decodeValue() shows the same value as false under the format
    // "b".
    const std::pair<json, std::optional<bool>> cases[] = {
        {"1", true},  {"TRUE", true}, {"Yes", true},          {"0", false},          {"no", false},
        {" yes", false}, {0, false},  {2, true},              {json::array(), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [value, flag] : cases) {
        auto property = record("hidden", "b", value);
        EXPECT_EQ(Parser::boolValue(&property), flag) << value.dump();
    }
}

// The entries are dereferenced to reach their records, so the tests keep the object in a named
// variable for as long as they read from its table.
Parser::PropertyTable tableOf(const json& object) { return Parser::propertyTable(object); }

TEST(DebugHierarchyPropertyValues, PropertyTablesKeepTheFirstRecordThatHasAValue) {
    // The first "text" has no value entry and gives way to "second", after which "third" is too
    // late. The record without a name and the entry that isn't an object are skipped without
    // spoiling the rest, which leaves text, alpha and title.
    const json object = {{"properties",
                          {valueless("text", "NSString"), record("text", "NSString", "second"),
                           record("text", "NSString", "third"), record("alpha", "d", 1), record("alpha", "d", 0.5),
                           json{{"propertyValue", 3}}, "not a record", record("title", nullptr, nullptr),
                           record("title", nullptr, "later")}}};
    auto table = tableOf(object);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.at("text")->at("propertyValue"), "second");
    EXPECT_EQ(table.at("alpha")->at("propertyValue"), 1);
    // A null value is a value entry: the first record stays.
    EXPECT_TRUE(table.at("title")->at("propertyValue").is_null());
    // Properties that aren't an array, and an object that isn't one, give an empty table instead
    // of an exception, so callers needn't check the shape first.
    EXPECT_TRUE(tableOf(json{{"properties", "none"}}).empty());
    EXPECT_TRUE(tableOf(json::array()).empty());
}

TEST(DebugHierarchyPropertyValues, TitlesComeFromTheFirstNonEmptyTextCandidate) {
    struct Case {
        // Names the case when a check fails, since the property lists would be hard to tell apart.
        const char* what;
        json properties;
        std::optional<std::string> title;
    };
    // One character more than a title may have, so exactly one is cut off.
    const std::string long81(81, 'x');
    // The candidates have a fixed order that doesn't depend on the order of the records:
    // dbgFormattedDisplayName wins although "text" is listed before it. A candidate that is blank
    // once trimmed, or isn't a text, passes the turn to the next. The limit of 80 doesn't count
    // the ellipsis, so a cut title is 81 characters long, while one of exactly 80 is left alone.
    const Case cases[] = {
        {"display name first",
         {record("text", nullptr, "Text"), record("dbgFormattedDisplayName", nullptr, "Shown")},
         "Shown"},
        {"blank text falls through",
         {record("text", nullptr, "   "), record("currentTitle", nullptr, "Continue")},
         "Continue"},
        {"values that are no texts are skipped",
         {record("text", nullptr, 5), record("accessibilityIdentifier", nullptr, "login-button")},
         "login-button"},
        {"trimmed", {record("placeholder", nullptr, "\n  Your name \t\n")}, "Your name"},
        {"cut after 80", {record("title", nullptr, long81)}, std::string(80, 'x') + "\u2026"},
        {"80 stay", {record("title", nullptr, std::string(80, 'y'))}, std::string(80, 'y')},
        {"none", {record("alpha", nullptr, 1)}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Kept in a variable because the table refers to it while the title is being looked up.
        const json object = {{"properties", c.properties}};
        EXPECT_EQ(Parser::title(tableOf(object)), c.title) << c.what;
    }
}

TEST(DebugHierarchyPropertyValues, AppearanceExistsOnlyWhenSomethingOfItShows) {
    const json red = {{"componentValues", {1, 0, 0, 1}}};
    // An alpha of 0.01 is too faint to count as something that shows.
    const json faint = {{"componentValues", {1, 0, 0, 0.01}}};
    // Wraps each list in an object of its own. The pair owns both, and the blocks below bind it to
    // names so that the tables made from it stay usable.
    auto tables = [](json view, json layer) {
        return std::pair{json{{"properties", std::move(view)}}, json{{"properties", std::move(layer)}}};
    };
    {
        // The background is there but can't be seen, so there is no appearance at all, rather than
        // one with a faint colour.
        auto [view, layer] = tables({record("backgroundColor", "color", faint)}, json::array());
        EXPECT_EQ(Parser::appearance(tableOf(view), tableOf(layer)), std::nullopt);
    }
    {
        // Everything comes from the layer here, and the radius is a text, which has to be read as
        // a number too. A border needs both a width and a visible colour to count.
        auto [view, layer] = tables(json::array(), {record("borderWidth", "CGf", 1), record("borderColor", "color", red),
                                                    record("cornerRadius", "CGf", "8")});
        auto appearance = Parser::appearance(tableOf(view), tableOf(layer));
        // Stops the test here if there is no appearance, because the checks that follow
        // dereference it.
        ASSERT_TRUE(appearance);
        EXPECT_EQ(appearance->background, std::nullopt);
        EXPECT_EQ(appearance->borderWidth, 1);
        EXPECT_EQ(appearance->cornerRadius, 8);
    }
    {
        // The view has no background of its own, so the layer's is used.
        auto [view, layer] = tables(json::array(), {record("backgroundColor", "color", red)});
        auto appearance = Parser::appearance(tableOf(view), tableOf(layer));
        ASSERT_TRUE(appearance);
        EXPECT_EQ(appearance->background, (ColorValue{std::nullopt, 1, 0, 0, 1}));
    }
    {
        // A visible border next to a faint background keeps the faint one.
        auto [view, layer] = tables({record("backgroundColor", "color", faint)},
                                    {record("borderWidth", "CGf", 2), record("borderColor", "color", red)});
        auto appearance = Parser::appearance(tableOf(view), tableOf(layer));
        ASSERT_TRUE(appearance);
        EXPECT_EQ(appearance->background, (ColorValue{std::nullopt, 1, 0, 0, 0.01}));
    }
    {
        // The border's colour is opaque but its width is zero, so nothing of it shows.
        auto [view, layer] = tables(json::array(), {record("borderWidth", "CGf", 0), record("borderColor", "color", red)});
        EXPECT_EQ(Parser::appearance(tableOf(view), tableOf(layer)), std::nullopt);
    }
}

TEST(DebugHierarchyPropertyValues, DeclarativeViewsAreToldByTheirClassNames) {
    // The module name may be anywhere in the class name, as the mangled second case shows, but its
    // case has to match. Platform view hosts and inherited views are left out although they carry
    // it, because they aren't drawn by the framework itself. The choice of views that get a
    // picture from the screenshot depends on this answer.
    const std::pair<const char*, bool> cases[] = {
        {"SwiftUI._UIGraphicsView", true},
        {"_TtC7SwiftUIP33_HostingView", true},
        {"SwiftUI.PlatformViewHost<UIKitPlatformViewHost>", false},
        {"SwiftUI._UIInheritedView", false},
        {"UILabel", false},
        {"swiftui.View", false},
    };
    for (const auto& [name, drawn] : cases) EXPECT_EQ(Parser::isDeclarativeDrawnView(name), drawn) << name;
}

TEST(DebugHierarchyPropertyValues, ConstraintObjectsBecomeConstraintsWithDefaults) {
    // The values mix numbers and texts, as in "1" for the relation and "-8" for the constant, and
    // both forms must read alike. The second item has an address but no class name, which is
    // filled in as NSObject.
    const json full = {
        {"objectID", "0x6000a1"},
        {"className", "NSLayoutConstraint"},
        {"properties",
         {record("firstItem", "objectInfo", {{"className", "UIButton"}, {"memoryAddress", "0x1"}}),
          record("firstAttribute", "integer", 5), record("relation", "integer", "1"),
          record("secondItem", "objectInfo", {{"memoryAddress", "0x2"}}), record("secondAttribute", "integer", 5),
          record("multiplier", "CGf", 0.5), record("constant", "CGf", "-8"), record("priority", "f", 750),
          record("identifier", nullptr, "UIView-Encapsulated-Layout-Width"), record("active", "b", "NO")}}};
    auto constraint = Parser::constraint(full);
    ASSERT_TRUE(constraint);
    // The expected constraint is compared as a whole, so a field that the reader fills and this
    // list doesn't name would show up as a difference.
    LayoutConstraint expected;
    expected.id = "0x6000a1";
    expected.className = "NSLayoutConstraint";
    expected.firstItem = LayoutConstraint::Item{"0x1", "UIButton"};
    expected.firstAttribute = LayoutConstraint::Attribute::leading;
    // Relations are -1, 0 and 1 for at most, equal and at least, so the "1" in the record becomes
    // this one.
    expected.relation = LayoutConstraint::Relation::greaterThanOrEqual;
    expected.secondItem = LayoutConstraint::Item{"0x2", "NSObject"};
    expected.secondAttribute = LayoutConstraint::Attribute::leading;
    expected.multiplier = 0.5;
    expected.constant = -8;
    expected.priority = 750;
    expected.identifier = "UIView-Encapsulated-Layout-Width";
    expected.isActive = false;
    EXPECT_EQ(*constraint, expected);

    // Each entry here is unusable in its own way: a relation and an attribute outside the known
    // values, an item without an address, and an identifier that is a number. They fall back one
    // by one and the constraint itself is kept.
    const json sparse = {{"objectID", "0x6000a2"},
                         {"properties",
                          {record("relation", "integer", 2), record("firstAttribute", "integer", 34),
                           record("firstItem", "objectInfo", {{"className", "UIView"}}),
                           record("identifier", nullptr, 12)}}};
    auto defaults = Parser::constraint(sparse);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->className, "NSLayoutConstraint");
    // An item is identified by its address, so a class name alone doesn't make one.
    EXPECT_EQ(defaults->firstItem, std::nullopt);
    EXPECT_EQ(defaults->firstAttribute, LayoutConstraint::Attribute::notAnAttribute);
    EXPECT_EQ(defaults->relation, LayoutConstraint::Relation::equal);
    // A missing multiplier must be 1 and not 0, which would cancel the second item. The priority
    // of 1000 is that of a required constraint.
    EXPECT_EQ(defaults->multiplier, 1);
    EXPECT_EQ(defaults->constant, 0);
    EXPECT_EQ(defaults->priority, 1000);
    EXPECT_EQ(defaults->identifier, std::nullopt);
    EXPECT_TRUE(defaults->isActive);

    // A constraint can't do without an id that is a text, since it is stored and looked up by it.
    // This and a value that isn't an object are the cases where nothing is returned.
    EXPECT_EQ(Parser::constraint(json{{"objectID", 7}}), std::nullopt);
    EXPECT_EQ(Parser::constraint(json::array()), std::nullopt);
}

TEST(DebugHierarchyPropertyValues, SnapshotPicturesAreBase64PNGs) {
    // The picture isn't square, so a mix-up of width and height would show in the size below.
    auto picture = record("snapshot", "public.png", {{"imageData", testing::debughierarchy::pictureOf(6, 3)}});
    auto image = Parser::image(&picture);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelSize(), Size(6, 3));
    EXPECT_TRUE(image->hasContent({0, 0, 1, 1}, {0, 0, 6, 3}));

    // In order: a line break after good Base64, Base64 that holds no PNG, data that isn't a text,
    // a value that is a text instead of an object with imageData, and no value at all. Each gives
    // a null picture instead of an exception, so one bad picture doesn't cost the rest of the
    // answer.
    const json broken[] = {
        record("snapshot", "public.png", {{"imageData", testing::debughierarchy::pictureOf(2, 2) + "\n"}}),
        record("snapshot", "public.png", {{"imageData", "AAAA"}}),
        record("snapshot", "public.png", {{"imageData", 5}}),
        record("snapshot", "public.png", "iVBOR"),
        valueless("snapshot", "public.png"),
    };
    for (const auto& each : broken) EXPECT_EQ(Parser::image(&each), nullptr) << each.dump();
    // As with the other readers, a null pointer means that the property is missing.
    EXPECT_EQ(Parser::image(nullptr), nullptr);
}

}  // namespace
}  // namespace tolvane
