/*
 * Checks how identifiers match a device model, how look-ups pick a row, and what the catalogue
 * tables contain. The first tests use small hand-made models and single queries; the later ones
 * walk the joined tables from everyRow() and hold each row to rules chosen by its name and kind.
 * Sets of names mark the exceptions, so a new row usually needs an entry in them as well as new
 * counts. The last test compares a few rows value by value. Translations and the language are
 * shared state, which the test that sets them must reset.
 */
#include <gtest/gtest.h>

#include <set>

#include "catalog/AndroidDisplay.h"
#include "catalog/DeviceCatalog.h"
#include "catalog/DeviceCatalogTables.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"

using namespace tolvane;

namespace {

using Role = DeviceModel::ButtonRole;
using Side = DeviceModel::Side;

// Reduces a look-up result to its name, so that "no row" can be compared as nullopt and a failure
// prints something readable.
std::optional<std::string> nameOf(const std::optional<DeviceModel>& model) {
    if (!model) return std::nullopt;
    return model->name;
}

// Builds a model with nothing but a name and identifiers, to test matching apart from the tables.
DeviceModel named(std::string name, std::vector<std::string> identifiers) {
    DeviceModel model;
    model.name = std::move(name);
    model.identifiers = std::move(identifiers);
    return model;
}

// Android rows must come first: the table test tells them from Apple rows by index alone. iPhones
// and iPads follow, then watches.
std::vector<DeviceModel> everyRow() {
    std::vector<DeviceModel> rows = DeviceCatalogTables::android();
    for (const auto* table : {&DeviceCatalogTables::phonesAndTablets(), &DeviceCatalogTables::watches()})
        rows.insert(rows.end(), table->begin(), table->end());
    return rows;
}

// Both must fit the same button; the role on another side does not count.
bool has(const DeviceModel& model, Side side, Role role) {
    for (const auto& button : model.buttons)
        if (button.side == side && button.role == role) return true;
    return false;
}

// Any shape that is neither island nor notch is reported as "hole". The result is a C string, so
// callers compare it with EXPECT_STREQ or against a std::string; comparing two pointers would not
// compare the text.
const char* cutoutKind(const DeviceModel& model) {
    if (!model.cutout) return "none";
    if (std::holds_alternative<DeviceModel::Cutout::Island>(model.cutout->shape)) return "island";
    if (std::holds_alternative<DeviceModel::Cutout::Notch>(model.cutout->shape)) return "notch";
    return "hole";
}

// The bezel marks of a row as kind@side, in order.
std::string bezelMarks(const DeviceModel& model) {
    std::string marks;
    for (const auto& mark : model.bezel) {
        // Both arrays are indexed by raw value, so their order must follow the enums. For example,
        // home is 2 and bottom is 3, which gives "home@bottom".
        static const char* kinds[] = {"camera", "speaker", "home"};
        static const char* sides[] = {"left", "right", "top", "bottom"};
        if (!marks.empty()) marks += " ";
        marks += std::string(kinds[rawValue(mark.kind)]) + "@" + sides[rawValue(mark.side)];
    }
    return marks;
}

}  // namespace

TEST(DeviceModel, MatchingRule) {
    // A star accepts longer text that begins with the stem, while the other identifiers need the
    // whole text. Case is ignored in both: "sm-s938u1" fits "SM-S938*" with two characters to
    // spare.
    DeviceModel galaxy = named("Galaxy S25 Ultra", {"SM-S938*", "pa3q", "Galaxy S25 Ultra"});
    EXPECT_TRUE(galaxy.matches("SM-S938B"));
    EXPECT_TRUE(galaxy.matches("sm-s938u1"));
    EXPECT_FALSE(galaxy.matches("SM-S938"));  // not longer than the stem
    EXPECT_FALSE(galaxy.matches("SM-S93"));
    EXPECT_TRUE(galaxy.matches("PA3Q"));
    EXPECT_TRUE(galaxy.matches("galaxy s25 ultra"));

    DeviceModel pixel = named("Pixel 6", {"pixel_6", "oriole"});
    EXPECT_TRUE(pixel.matches("Pixel_6"));
    EXPECT_TRUE(pixel.matches("ORIOLE"));
    EXPECT_FALSE(pixel.matches("pixel_6a"));  // no star, no prefix match

    // A bare star has an empty stem, so one character is enough, but empty text is no longer than
    // the stem and fails.
    DeviceModel any = named("Any", {"*"});
    EXPECT_TRUE(any.matches("x"));
    EXPECT_FALSE(any.matches(""));
    // The name alone is never matched; without identifiers a model fits nothing, not even its own
    // name.
    EXPECT_FALSE(named("None", {}).matches("None"));
}

TEST(DeviceModel, RawValuesAndButtonTitles) {
    EXPECT_EQ(fromRawValue<Role>(std::string_view("digitalCrown")), Role::digitalCrown);
    // Raw value strings are compared exactly, unlike identifiers, where case does not matter.
    EXPECT_EQ(fromRawValue<Role>(std::string_view("DigitalCrown")), std::nullopt);
    EXPECT_EQ(fromRawValue<Role>(std::string_view("digital_crown")), std::nullopt);
    EXPECT_EQ(fromRawValue<DeviceModel::Edge>(2), DeviceModel::Edge::rounded);
    // A number past the last case gives nullopt instead of an invalid enum value; the same goes
    // for Finish and Side below.
    EXPECT_EQ(fromRawValue<DeviceModel::Edge>(3), std::nullopt);
    EXPECT_EQ(fromRawValue<DeviceModel::Finish>(3), DeviceModel::Finish::polishedTitanium);
    EXPECT_EQ(fromRawValue<DeviceModel::Finish>(4), std::nullopt);
    EXPECT_EQ(fromRawValue<Side>(4), std::nullopt);
    // bezelMarks() relies on these numbers to index its arrays.
    EXPECT_EQ(rawValue(Side::bottom), 3);
    EXPECT_EQ(rawValue(DeviceModel::BezelFeature::Kind::home), 2);
    // Each role must survive the trip to its raw value and back, so a newly added one is covered
    // here without a change.
    for (auto role : allCases<Role>()) EXPECT_EQ(fromRawValue<Role>(rawValue(role)), role);

    EXPECT_FALSE(DeviceModel().foldsInHalf);

    EXPECT_EQ(DeviceModel::title(Role::ringSwitch), "Ring/Silent Switch");
    EXPECT_EQ(DeviceModel::title(Role::essentialKey), "Essential Key");
    EXPECT_EQ(DeviceModel::title(Role::stand), "Stand");
    // Only one title is translated, so that the same language shows both a translated title and
    // the fallback to English.
    Localization::addTranslations("de", std::string(Localization::defaultTable),
                                  {{"Digital Crown", "Digitale Krone"}});
    Localization::setLanguageForTesting("de");
    EXPECT_EQ(DeviceModel::title(Role::digitalCrown), "Digitale Krone");
    EXPECT_EQ(DeviceModel::title(Role::crown), "Crown");  // English without a translation
    // Undo both steps: the language and the translations outlive this test and would change titles
    // read by later ones.
    Localization::setLanguageForTesting("");
    Localization::clearTranslations();
}

TEST(DeviceCatalog, LookUps) {
    // An expected nullopt means that no name may be found. The display name checks further down
    // use this type too.
    struct Case {
        std::optional<std::string> productType;
        std::optional<std::string> expected;
    };
    // The number in a product type does not follow the name: "iPhone17,1" is the iPhone 16 Pro,
    // while the iPhone 17 is "iPhone18,3". Text that fits no Apple row can still reach the Android
    // rows, where the looser matching applies.
    const std::vector<Case> byProductType{
        {"iPhone17,1", "iPhone 16 Pro"},
        {"iphone17,1", std::nullopt},  // Apple types match exactly, and no Android row has it
        {"iPhone18,3", "iPhone 17"},
        {"iPhone18,4", "iPhone Air"},
        {"iPhone19,7", "iPhone 18 Pro Max"},  // its second product type
        {"iPhone12,8", "iPhone SE (2nd generation)"},
        {"iPad13,9", "iPad Pro (12.9-inch) (5th generation)"},
        {"iPad16,4", "iPad Pro 11-inch (M4)"},
        {"iPad16,2", "iPad mini (A17 Pro)"},
        {"Watch7,5", "Apple Watch Ultra 2 (49mm)"},
        {"Watch8,5", "Apple Watch Series 12 (46mm)"},
        {"Watch5,12", "Apple Watch SE (44mm)"},
        {"SM-S938B", "Galaxy S25 Ultra"},  // through the Android rows
        {"pixel_10_pro_xl", "Pixel 10 Pro XL"},
        {"CPH26531", std::nullopt},     // an exact model number is no prefix
        {"AppleTV14,1", std::nullopt},  // TVs and headsets always get generic models
        {"iPhone99,1", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : byProductType)
        EXPECT_EQ(nameOf(DeviceCatalog::model(c.productType)), c.expected)
            << c.productType.value_or("(none)");

    // Model and codename are given separately, and either may be absent.
    struct AndroidCase {
        std::optional<std::string> model;
        std::optional<std::string> codename;
        std::optional<std::string> expected;
    };
    // An empty model is passed over like a missing one, so "tegu" still finds its row. The
    // codename is consulted only when the model finds nothing, as in the first case, where
    // "SM-S938" is no longer than its stem.
    const std::vector<AndroidCase> byAndroidModel{
        {"SM-S938", "pa3q", "Galaxy S25 Ultra"},  // the model is only the stem: the codename decides
        {"CPH2653", "oriole", "OnePlus 13"},      // the model is tried before the codename
        {"SM-A165F", std::nullopt, "Galaxy A16 5G"},
        {"sm-a166p", std::nullopt, "Galaxy A16 5G"},
        {"Pixel 6a", "bluejay", "Pixel 6a"},
        {std::nullopt, "mustang", "Pixel 10 Pro XL"},
        {"", "tegu", "Pixel 9a"},
        {"A059", std::nullopt, "Nothing Phone (3a)"},
        {"24129PN74G", std::nullopt, "Xiaomi 15"},
        {"", std::nullopt, std::nullopt},
        {"iPhone17,1", std::nullopt, std::nullopt},  // Apple tables are not searched
        {"Pixel 11", "unknown", std::nullopt},
    };
    for (const auto& c : byAndroidModel)
        EXPECT_EQ(nameOf(DeviceCatalog::androidModel(c.model, c.codename)), c.expected)
            << c.model.value_or("(none)") << " / " << c.codename.value_or("(none)");

    // These names do not come from the rows: "AppleTV14,1" has a name here although model() finds
    // nothing for it. An unknown number falls back to the plain "Apple TV", whereas an iPhone gets
    // no name at all.
    const std::vector<Case> names{
        {"AppleTV5,3", "Apple TV HD"},
        {"AppleTV14,1", "Apple TV 4K (3rd generation)"},
        {"AppleTV18,1", "Apple TV 4K (4th generation)"},
        {"AppleTV99,9", "Apple TV"},
        {"RealityDevice14,1", "Apple Vision Pro"},
        {"RealityDevice17,1", "Apple Vision Pro"},
        {"iPhone17,1", std::nullopt},
        {"appletv5,3", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : names)
        EXPECT_EQ(DeviceCatalog::displayDeviceName(c.productType), c.expected)
            << c.productType.value_or("(none)");

    // The family prefix is enough, with no number after it, but its case must be right.
    EXPECT_TRUE(DeviceCatalog::isVision("RealityDevice"));
    EXPECT_TRUE(DeviceCatalog::isTV("AppleTV5,3"));
    EXPECT_FALSE(DeviceCatalog::isTV("appletv5,3"));
    EXPECT_TRUE(DeviceCatalog::isWatch("Watch7,5"));
    EXPECT_FALSE(DeviceCatalog::isWatch(std::nullopt));

    using Shape = DeviceCatalog::WearOSShape;
    EXPECT_EQ(fromRawValue<Shape>(std::string_view("round")), Shape::round);
    // As with button roles, a capital letter makes the string unknown.
    EXPECT_FALSE(fromRawValue<Shape>(std::string_view("Round")).has_value());
}

TEST(DeviceCatalog, TablesHoldEveryModelOnceInOrder) {
    // 16 Pixel rows and 12 others make the 28 Android rows below. The Pixels come first, so index
    // 16 is the first row of the others.
    EXPECT_EQ(DeviceCatalogTables::pixels().size(), 16u);
    EXPECT_EQ(DeviceCatalogTables::otherAndroid().size(), 12u);
    const auto& android = DeviceCatalogTables::android();
    ASSERT_EQ(android.size(), 28u);
    EXPECT_EQ(android.front().name, "Pixel 6");
    EXPECT_EQ(android[16].name, "Galaxy S25 Ultra");
    EXPECT_EQ(android.back().name, "Nothing Phone (3a)");
    const auto& apple = DeviceCatalogTables::phonesAndTablets();
    ASSERT_EQ(apple.size(), 62u);
    EXPECT_EQ(apple.front().name, "iPhone 11");
    // Indices 33 and 34 pin the place where iPhones end and iPads begin.
    EXPECT_EQ(apple[33].name, "iPhone Duo");
    EXPECT_EQ(apple[34].name, "iPad (8th generation)");
    EXPECT_EQ(apple.back().name, "iPad Pro 13-inch (M5)");
    ASSERT_EQ(DeviceCatalogTables::watches().size(), 28u);
    EXPECT_EQ(DeviceCatalogTables::watches()[24].name, "Apple Watch Ultra (49mm)");

    const auto rows = everyRow();
    // 28 Android rows, 62 iPhones and iPads and 28 watches: 118. Adding a row means changing its
    // table's count and this sum.
    ASSERT_EQ(rows.size(), 118u);
    // Identifiers are collected in lower case across all tables, since Android matching ignores
    // case and two spellings of one identifier would compete for the same device.
    std::set<std::string> seen;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        const bool androidRow = index < android.size();
        // A row without identifiers could never be found, and the loops below would pass over it
        // in silence.
        ASSERT_FALSE(row.identifiers.empty()) << row.name;
        for (const auto& identifier : row.identifiers)
            EXPECT_TRUE(seen.insert(text::lowercased(identifier)).second) << identifier << " twice";
        // Every row is found by its own identifiers: Apple ones by product
        // type, Android ones by model text (a star by any longer text).
        for (std::string identifier : row.identifiers) {
            // The loop works on a copy because the star is replaced: "SM-S938*" becomes
            // "SM-S938X", one character longer than its stem and therefore a match.
            if (identifier.ends_with('*')) identifier.back() = 'X';
            const auto found = androidRow ? DeviceCatalog::androidModel(identifier, std::nullopt)
                                          : DeviceCatalog::model(identifier);
            // Finding some row is not enough. If an earlier row's star also covered this
            // identifier, the name would differ and show it.
            EXPECT_EQ(nameOf(found), row.name) << identifier;
        }
    }
}

TEST(DeviceCatalog, RowsHaveTheirShapesButtonsAndColours) {
    using Kind = DeviceModel::Kind;
    // Names are matched in full, so "iPhone 16e" is not covered by "iPhone 16" and has to be left
    // out on purpose.
    const std::set<std::string> islands{
        "iPhone 14 Pro", "iPhone 14 Pro Max", "iPhone 15",     "iPhone 15 Plus",
        "iPhone 15 Pro", "iPhone 15 Pro Max", "iPhone 16",     "iPhone 16 Plus",
        "iPhone 16 Pro", "iPhone 16 Pro Max", "iPhone 17",     "iPhone Air",
        "iPhone 17 Pro", "iPhone 17 Pro Max", "iPhone 18 Pro", "iPhone 18 Pro Max"};
    // This set decides two checks: its rows need an action button and must have no ring switch,
    // and other iPhones the reverse, apart from the iPhone Duo, which has neither.
    const std::set<std::string> actionButtons{
        "iPhone 15 Pro",     "iPhone 15 Pro Max", "iPhone 16",     "iPhone 16 Plus",   "iPhone 16 Pro",
        "iPhone 16 Pro Max", "iPhone 16e",        "iPhone 17",     "iPhone Air",       "iPhone 17 Pro",
        "iPhone 17 Pro Max", "iPhone 17e",        "iPhone 18 Pro", "iPhone 18 Pro Max"};
    for (const auto& row : everyRow()) {
        SCOPED_TRACE(row.name);
        const bool iPhone = row.name.starts_with("iPhone");
        // No field marks a row as Android; a phone whose name does not start with "iPhone" is
        // taken for one.
        const bool android = !iPhone && row.kind == Kind::phone;
        const bool ultra = row.name.starts_with("Apple Watch Ultra");
        EXPECT_FALSE(row.foldsInHalf);
        EXPECT_EQ(row.secondScreen.has_value(), row.name == "iPhone Duo");
        EXPECT_EQ(row.crownGuard.has_value(), ultra);
        // The accent is tied to the Ultra watches in both directions: they need this exact colour,
        // and other rows must leave it unset.
        EXPECT_EQ(row.accent, ultra ? std::optional<std::uint32_t>(0xE8641E) : std::nullopt);
        if (row.crownGuard) {
            // The guard starts exactly where the body ends, so it sticks out beyond the body's
            // width.
            EXPECT_EQ(row.crownGuard->x, row.body.width);
        }

        // The display lies within the body, and the buttons along its sides.
        EXPECT_GT(row.screen.x, 0);
        EXPECT_GT(row.screen.y, 0);
        // The comparison is strict, so a border remains on the far sides too. On the iPhone 16
        // Pro, 2.45 + 66.59 = 69.04 stays below the body width of 71.5.
        EXPECT_LT(row.screen.x + row.screen.width, row.body.width);
        EXPECT_LT(row.screen.y + row.screen.height, row.body.height);
        EXPECT_GT(row.screenPixels.width, 0);
        // Pixel sizes are given in portrait, also for tablets.
        EXPECT_LT(row.screenPixels.width, row.screenPixels.height);
        for (const auto& button : row.buttons) {
            // A button's start and length run along its own side, so left and right are measured
            // against the height, top and bottom against the width. An action button at 30.49 with
            // length 6.43 ends at 36.92.
            const bool vertical = button.side == Side::left || button.side == Side::right;
            EXPECT_GE(button.start, 0);
            EXPECT_LE(button.start + button.length, vertical ? row.body.height : row.body.width);
        }

        if (android || row.kind == Kind::watch) {
            // This has to stop the test on failure, since the next lines read the first colour
            // without checking that there is one.
            ASSERT_EQ(row.colors.size(), 1u);
            EXPECT_EQ(row.colors.begin()->first, "0");
            EXPECT_EQ(row.colors.begin()->second.front, 0x000000u);
        } else {
            EXPECT_GE(row.colors.size(), 1u);
            EXPECT_LE(row.colors.size(), 6u);
            // Code "0" is kept for rows with a single fixed colour, the Android phones and watches
            // above.
            EXPECT_EQ(row.colors.count("0"), 0u);
            const std::set<std::string> codes{"1", "2", "3",  "4",  "5",  "6", "7",
                                              "8", "9", "11", "12", "17", "18"};
            for (const auto& [code, colorway] : row.colors) EXPECT_EQ(codes.count(code), 1u) << code;
        }

        if (android) {
            // The Galaxy A16 5G is the one Android row with a notch; the others need a hole.
            EXPECT_STREQ(cutoutKind(row), row.name == "Galaxy A16 5G" ? "notch" : "hole");
            EXPECT_TRUE(has(row, Side::right, Role::power));
            EXPECT_TRUE(row.bezel.empty());
        } else if (iPhone) {
            EXPECT_TRUE(has(row, Side::right, Role::side));
            const bool duo = row.name == "iPhone Duo";
            // Volume buttons are looked for on the left, where the iPhone Duo has none.
            EXPECT_EQ(has(row, Side::left, Role::volumeUp), !duo);
            EXPECT_EQ(has(row, Side::left, Role::action), actionButtons.count(row.name) == 1);
            EXPECT_EQ(has(row, Side::left, Role::ringSwitch), !duo && actionButtons.count(row.name) == 0);
            // The order of the choices matters, because "notch" is what remains. "iPhone 16e" is
            // no island, Duo or SE row and so must have a notch.
            const char* expected = islands.count(row.name)             ? "island"
                                   : duo                               ? "hole"
                                   : row.name.starts_with("iPhone SE") ? "none"
                                                                       : "notch";
            EXPECT_STREQ(cutoutKind(row), expected);
        } else if (row.kind == Kind::pad) {
            EXPECT_TRUE(has(row, Side::top, Role::top));
            EXPECT_EQ(cutoutKind(row), std::string("none"));
        } else {
            EXPECT_EQ(row.kind, Kind::watch);
            EXPECT_TRUE(has(row, Side::right, Role::digitalCrown));
            EXPECT_TRUE(has(row, Side::right, Role::side));
            // Among watches, the action button belongs to the Ultra rows alone.
            EXPECT_EQ(has(row, Side::left, Role::action), ultra);
            EXPECT_EQ(cutoutKind(row), std::string("none"));
        }
        // These roles exist and have titles, but no row may use them.
        for (auto unused : {Role::cameraControl, Role::home, Role::crown, Role::stand})
            for (const auto& button : row.buttons) EXPECT_NE(button.role, unused);
    }
    // Bezel marks: the speaker (and on the 11 and 12 rows the camera beside
    // it) above the display of iPhones with a notch or the first islands, the
    // whole front of the SE rows, and the cameras and Home buttons of iPads.
    const std::set<std::string> speakerAndCamera{"iPhone 11",        "iPhone 11 Pro", "iPhone 11 Pro Max",
                                                 "iPhone 12 mini",   "iPhone 12",     "iPhone 12 Pro",
                                                 "iPhone 12 Pro Max"};
    const std::set<std::string> speaker{
        "iPhone 13 mini", "iPhone 13",     "iPhone 13 Pro",     "iPhone 13 Pro Max", "iPhone 14",
        "iPhone 14 Plus", "iPhone 14 Pro", "iPhone 14 Pro Max", "iPhone 16e",        "iPhone 17e"};
    // The three iPads that are also in the Home button set expect both marks, "camera@top
    // home@bottom".
    const std::set<std::string> topCamera{"iPad (8th generation)",
                                          "iPad mini (5th generation)",
                                          "iPad mini (6th generation)",
                                          "iPad mini (A17 Pro)",
                                          "iPad Air (3rd generation)",
                                          "iPad Air (5th generation)",
                                          "iPad Pro (11-inch) (1st generation)",
                                          "iPad Pro (11-inch) (2nd generation)",
                                          "iPad Pro (11-inch) (3rd generation)",
                                          "iPad Pro (11-inch) (4th generation)",
                                          "iPad Pro (12.9-inch) (3rd generation)",
                                          "iPad Pro (12.9-inch) (4th generation)",
                                          "iPad Pro (12.9-inch) (5th generation)",
                                          "iPad Pro (12.9-inch) (6th generation)"};
    // "iPad (9th generation)" is in this set only, so its expected text is "home@bottom" with no
    // camera before it.
    const std::set<std::string> homeButton{"iPad (8th generation)", "iPad (9th generation)",
                                           "iPad mini (5th generation)", "iPad Air (3rd generation)"};
    // These rows carry two camera marks on the same side, so the expected text names the camera
    // twice.
    const std::set<std::string> sideCameras{"iPad (10th generation)", "iPad (A16)",
                                            "iPad Air 11-inch (M2)",  "iPad Air 13-inch (M2)",
                                            "iPad Air 11-inch (M3)",  "iPad Air 13-inch (M3)",
                                            "iPad Air 11-inch (M4)",  "iPad Air 13-inch (M4)",
                                            "iPad Pro 11-inch (M4)",  "iPad Pro 11-inch (M5)",
                                            "iPad Pro 13-inch (M4)",  "iPad Pro 13-inch (M5)"};
    for (const auto& row : everyRow()) {
        std::string expected;
        if (row.name.starts_with("iPhone SE"))
            expected = "camera@top speaker@top home@bottom";
        else if (speakerAndCamera.count(row.name))
            expected = "speaker@top camera@top";
        else if (speaker.count(row.name))
            expected = "speaker@top";
        else if (row.kind == DeviceModel::Kind::pad) {
            // Three separate checks and not a chain, because a tablet can have a camera and a Home
            // button. The first two assign and the last appends, so the Home button must come
            // last, as it does in the rows.
            if (topCamera.count(row.name)) expected = "camera@top";
            if (sideCameras.count(row.name)) expected = "camera@right camera@right";
            if (homeButton.count(row.name)) expected += expected.empty() ? "home@bottom" : " home@bottom";
        }
        // Rows that fit no case keep an empty text and so must have no marks, which covers Android
        // phones, watches and iPhones such as the iPhone 15.
        EXPECT_EQ(bezelMarks(row), expected) << row.name;
    }

    const auto iPhone17 = DeviceCatalog::model("iPhone18,3");
    ASSERT_TRUE(iPhone17);
    ASSERT_EQ(iPhone17->colors.size(), 1u);
    // The codes of a row need not begin at "1": this one has a single colour, and its code is "2".
    EXPECT_EQ(iPhone17->colors.begin()->first, "2");
}

TEST(DeviceCatalog, RowsGivenInFullKeepTheirValues) {
    const auto pro = DeviceCatalog::model("iPhone17,1");
    // The row is dereferenced right after this, so a failed look-up has to end the test here; the
    // other rows below are guarded in the same way.
    ASSERT_TRUE(pro);
    EXPECT_EQ(pro->finish, DeviceModel::Finish::titanium);
    EXPECT_EQ(pro->edge, DeviceModel::Edge::contoured);
    EXPECT_EQ(pro->body, (DeviceModel::Dimensions{71.5, 149.6, 8.25}));
    EXPECT_EQ(pro->screen, (DeviceModel::Rect{2.45, 2.41, 66.59, 144.78}));
    EXPECT_EQ(pro->cutout, DeviceModel::Cutout::island({25.37, 4.73, 20.71, 6.07}));
    // Buttons keep their order in the row, and the action button comes first here.
    EXPECT_EQ(pro->buttons.front(), (DeviceModel::Button{Side::left, 30.49, 6.43, 0.58, Role::action}));
    // The second colour of the pair is the front. The call to at() throws if the code is missing,
    // which also fails the test.
    EXPECT_EQ(pro->colors.at("4"), (DeviceModel::Colorway{0x7B685E, 0x000000}));

    const auto duo = DeviceCatalog::model("iPhone19,4");
    ASSERT_TRUE(duo);
    // This is the one row with a second screen, so its values are checked nowhere else.
    EXPECT_EQ(duo->secondScreen, (DeviceModel::SecondScreen{{2007, 2853}, 460, {11.35}}));
    // The four corners differ, so their order counts as well as their values.
    EXPECT_EQ(duo->bodyCorners, (std::vector<double>{5.19, 16.02, 16.02, 5.17}));
    EXPECT_EQ(duo->colors.at("9"), (DeviceModel::Colorway{0x1C212C, 0x08090B}));

    const auto se = DeviceCatalog::model("iPhone12,8");
    ASSERT_TRUE(se);
    ASSERT_EQ(se->bezel.size(), 3u);
    // The Home button is the third mark, after the camera and the speaker, in the order
    // bezelMarks() reports for the SE rows.
    EXPECT_EQ(se->bezel[2],
              (DeviceModel::BezelFeature{
                  DeviceModel::BezelFeature::Kind::home, Side::bottom, -0.35, 0.66, {9.97, 9.97}}));
    // Square corners are stored as four zeros, not as an empty list.
    EXPECT_EQ(se->screenCorners, (std::vector<double>{0, 0, 0, 0}));

    const auto ultra = DeviceCatalog::model("Watch7,5");
    ASSERT_TRUE(ultra);
    // The guard's x equals the body width by the rule in the test above, so this body is 42.1 wide
    // and the guard reaches 42.1 + 1.9 = 44.
    EXPECT_EQ(ultra->crownGuard, (DeviceModel::Rect{42.1, 9.87, 1.9, 29.15}));
    EXPECT_EQ(ultra->colors.at("0"), (DeviceModel::Colorway{0xBAB5AC, 0x000000}));

    // Looked up by model number alone, with no codename to fall back on.
    const auto oneplus = DeviceCatalog::androidModel("CPH2649", std::nullopt);
    ASSERT_TRUE(oneplus);
    // The alert slider must stay the first button of this row, on the left side.
    EXPECT_EQ(oneplus->buttons.front(), (DeviceModel::Button{Side::left, 30, 9, 0.5, Role::alertSlider}));
    EXPECT_EQ(oneplus->screenPixels, (DeviceModel::PixelSize{1440, 3168}));
}
