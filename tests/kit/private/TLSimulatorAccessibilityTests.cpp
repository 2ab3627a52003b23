#include "private/TLSimulatorAccessibility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "ChildProcess.h"
#include "ScriptedAccessibilityDevice.h"
#include "TestSupport.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "private/VirtualPlatform.h"

namespace tolvane {
namespace {

using priv::PlatformError;
using priv::XpcValue;
using testing::ScriptedAccessibilityDevice;
using testing::ScriptedElement;
using Reply = ScriptedAccessibilityDevice::Reply;

const Rect axPhone(0, 0, 393, 852);

struct AxOutcome {
    std::optional<std::vector<XpcValue>> elements;
    std::int64_t truncated = -1;
    std::optional<PlatformError> error;
};

std::shared_ptr<priv::SimulatorPlatform> axPlatform(priv::VirtualAccessibilityTranslation::Options options = {}) {
    return std::make_shared<testing::AccessibilityOnlyPlatform>(
        std::make_shared<priv::VirtualAccessibilityTranslation>(std::move(options)));
}

AxOutcome axRead(const std::shared_ptr<ScriptedAccessibilityDevice>& device, std::int64_t limit = 3000,
                 bool focusEngine = false, const std::shared_ptr<priv::SimulatorPlatform>& platform = axPlatform(),
                 double timeout = 2) {
    AxOutcome out;
    out.elements = priv::TLReadSimulatorAccessibility(platform, device, limit, focusEngine, &out.truncated, &out.error,
                                                      timeout);
    return out;
}

PlatformError axError(std::int64_t code, std::string text) {
    return PlatformError{priv::TLSimulatorAccessibilityErrorDomain, code, std::move(text)};
}

XpcValue axText(const char* s) { return XpcValue::string(s); }

// An app in front with the given frame; its id.
std::uint64_t axApp(ScriptedAccessibilityDevice& device, std::optional<Rect> frame = axPhone) {
    const auto app = device.add(std::nullopt, "AXApplication", frame, XpcValue::dictionary({{"AXDescription", axText("Tolvane Test")}}));
    device.element(app).pid = 812;
    device.setFrontmost(app);
    return app;
}

// The labels of a reading's elements, "(role)" for those without one.
std::vector<std::string> axLabels(const std::vector<XpcValue>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) {
        if (auto* label = e["label"].asString())
            out.push_back(*label);
        else
            out.push_back("(" + (e["role"].asString() ? *e["role"].asString() : std::string()) + ")");
    }
    return out;
}

std::vector<std::optional<std::int64_t>> axParents(const std::vector<XpcValue>& elements) {
    std::vector<std::optional<std::int64_t>> out;
    for (const auto& e : elements) out.push_back(e.find("parent") ? e["parent"].asInt64() : std::nullopt);
    return out;
}

std::vector<std::int64_t> axDepths(const std::vector<XpcValue>& elements) {
    std::vector<std::int64_t> out;
    for (const auto& e : elements) out.push_back(e["depth"].asInt64().value_or(-1));
    return out;
}

XpcValue axLabelled(const char* label) { return XpcValue::dictionary({{"AXDescription", axText(label)}}); }

TEST(TLSimulatorAccessibilityRead, ReadsTheAppInFrontDepthFirstNamingParentsByIndex) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device);
    const auto group = device->add(app, "AXGroup", Rect(0, 100, 393, 200), axLabelled("Group"));
    device->add(group, "AXButton", Rect(20, 120, 100, 44), axLabelled("A"));
    device->add(group, "AXButton", Rect(20, 180, 100, 44), axLabelled("B"));
    device->add(app, "AXStaticText", Rect(20, 400, 100, 20), axLabelled("C"));
    const auto out = axRead(device);
    ASSERT_TRUE(out.elements) << (out.error ? out.error->localizedDescription : "");
    EXPECT_EQ(axLabels(*out.elements), (std::vector<std::string>{"Tolvane Test", "Group", "A", "B", "C"}));
    EXPECT_EQ(axParents(*out.elements), (std::vector<std::optional<std::int64_t>>{std::nullopt, 0, 1, 1, 0}));
    EXPECT_EQ(axDepths(*out.elements), (std::vector<std::int64_t>{0, 1, 2, 2, 1}));
    EXPECT_EQ((*out.elements)[0]["pid"], XpcValue::int64(812));
    for (std::size_t i = 1; i < out.elements->size(); ++i) EXPECT_EQ((*out.elements)[i].find("pid"), nullptr) << i;
    EXPECT_EQ(out.truncated, 0);
    EXPECT_EQ(out.error, std::nullopt);
}

TEST(TLSimulatorAccessibilityRead, ElementDictionariesFollowTheAttributeRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto point = [](double x, double y) {
        return XpcValue::dictionary({{"point", XpcValue::array({XpcValue::real(x), XpcValue::real(y)})}});
    };
    const auto frameOf = [](double x, double y, double w, double h) {
        return XpcValue::array({XpcValue::real(x), XpcValue::real(y), XpcValue::real(w), XpcValue::real(h)});
    };
    const auto flags = [](bool enabled, bool selected, bool focused) {
        return XpcValue::Dictionary{{"enabled", XpcValue::boolean(enabled)},
                                    {"selected", XpcValue::boolean(selected)},
                                    {"focused", XpcValue::boolean(focused)}};
    };
    struct Case {
        const char* name;
        std::string role;
        std::optional<Rect> frame;
        XpcValue attributes;
        XpcValue::Dictionary expected;  // before "parent" and "depth"
    };
    std::vector<Case> cases;
    {
        XpcValue::Dictionary want{{"role", axText("AXButton")},       {"subrole", axText("AXToggle")},
                                  {"label", axText("Count")},          {"value", axText("3")},
                                  {"identifier", axText("counter")},   {"help", axText("Adds one")},
                                  {"frame", frameOf(20, 120, 353, 50)}};
        for (auto& f : flags(true, false, true)) want.push_back(f);
        want.insert(want.end(), {{"automationType", XpcValue::int64(9)},
                                 {"traits", XpcValue::uint64((std::uint64_t{1} << 53) | 1)},
                                 {"activation", XpcValue::array({XpcValue::real(196.5), XpcValue::real(145)})},
                                 {"headingLevel", XpcValue::int64(2)},
                                 {"url", axText("https://example.com/a")}});
        cases.push_back({"every attribute", "AXButton", Rect(20, 120, 353, 50),
                         XpcValue::dictionary({{"AXSubrole", axText("AXToggle")},
                                               {"AXDescription", axText("Count")},
                                               {"AXValue", XpcValue::int64(3)},
                                               {"AXIdentifier", axText("counter")},
                                               {"AXHelp", axText("Adds one")},
                                               {"AXPlaceholderValue", axText("not for buttons")},
                                               {"AXEnabled", XpcValue::boolean(true)},
                                               {"AXFocused", XpcValue::int64(1)},
                                               {"AXAutomationType", XpcValue::int64(9)},
                                               {"AXTraits", XpcValue::uint64((std::uint64_t{1} << 53) | 1)},
                                               {"AXActivationPoint", point(196.5, 145)},
                                               {"AXHeadingLevel", XpcValue::int64(2)},
                                               {"AXURL", XpcValue::dictionary({{"url", axText("https://example.com/a")}})}}),
                         want});
    }
    {
        // A frame the element doesn't know is the zero rectangle.
        XpcValue::Dictionary want{{"role", axText("AXTextField")}, {"placeholder", axText("Your name")},
                                  {"frame", frameOf(0, 0, 0, 0)}};
        for (auto& f : flags(false, false, false)) want.push_back(f);
        cases.push_back({"placeholder of a text field, empty texts, no frame", "AXTextField", std::nullopt,
                         XpcValue::dictionary({{"AXPlaceholderValue", axText("Your name")},
                                               {"AXValue", axText("")},
                                               {"AXDescription", axText("")}}),
                         want});
    }
    for (const char* role : {"AXTextArea", "AXComboBox"}) {
        XpcValue::Dictionary want{{"role", axText(role)}, {"placeholder", axText("Hint")},
                                  {"frame", frameOf(1, 2, 3, 4)}};
        for (auto& f : flags(false, false, false)) want.push_back(f);
        cases.push_back(
            {role, role, Rect(1, 2, 3, 4), XpcValue::dictionary({{"AXPlaceholderValue", axText("Hint")}}), want});
    }
    {
        XpcValue::Dictionary want{{"role", axText("AXSlider")},
                                  {"label", axText("Volume")},
                                  {"value", axText("0.5")}};
        for (auto& f : flags(true, true, false)) want.push_back(f);
        want.push_back({"url", axText("plain text")});
        cases.push_back({"attributed label, real value, text url, texts as flags", "AXSlider", Rect(0, 0, inf, 10),
                         XpcValue::dictionary({{"AXDescription",
                                                XpcValue::dictionary({{"attributedString", axText("Volume")}})},
                                               {"AXValue", XpcValue::real(0.5)},
                                               {"AXEnabled", axText("YES")},
                                               {"AXSelected", axText(" +01")},
                                               {"AXFocused", axText("no")},
                                               {"AXURL", axText("plain text")}}),
                         want});
    }
    {
        XpcValue::Dictionary want{{"role", axText("AXCheckBox")}, {"value", axText("1")}, {"frame", frameOf(1, 2, 3, 4)}};
        for (auto& f : flags(false, false, false)) want.push_back(f);
        cases.push_back({"left out: level 0, a rect as activation, texts as numbers", "AXCheckBox", Rect(1, 2, 3, 4),
                         XpcValue::dictionary({{"AXValue", XpcValue::boolean(true)},
                                               {"AXHeadingLevel", XpcValue::int64(0)},
                                               {"AXActivationPoint",
                                                XpcValue::dictionary({{"rect", frameOf(1, 2, 3, 4)}})},
                                               {"AXAutomationType", axText("9")},
                                               {"AXTraits", axText("1")},
                                               {"AXSubrole", XpcValue::data({1, 2})}}),
                         want});
    }
    {
        XpcValue::Dictionary want{{"role", axText("AXImage")}};
        for (auto& f : flags(false, false, false)) want.push_back(f);
        cases.push_back({"a frame with not-a-number, an activation point off the map", "AXImage", Rect(nan, 0, 10, 10),
                         XpcValue::dictionary({{"AXActivationPoint", point(inf, 1)}}), want});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        const auto app = axApp(*device);
        device->add(app, c.role, c.frame, c.attributes);
        const auto out = axRead(device);
        ASSERT_TRUE(out.elements);
        ASSERT_EQ(out.elements->size(), 2u);
        auto expected = c.expected;
        expected.push_back({"parent", XpcValue::int64(0)});
        expected.push_back({"depth", XpcValue::int64(1)});
        EXPECT_EQ((*out.elements)[1], XpcValue::dictionary(expected)) << (*out.elements)[1].description();
    }
}

TEST(TLSimulatorAccessibilityRead, AnElementReachedTwiceIsReadOnce) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device);
    const auto first = device->add(app, "AXGroup", Rect(0, 0, 100, 100), axLabelled("First"));
    const auto second = device->add(app, "AXGroup", Rect(0, 100, 100, 100), axLabelled("Second"));
    const auto shared = device->add(first, "AXButton", Rect(0, 0, 50, 50), axLabelled("Shared"));
    device->element(second).children.push_back(shared);
    device->element(app).children.push_back(first);  // the app lists a child twice
    const auto out = axRead(device);
    ASSERT_TRUE(out.elements);
    EXPECT_EQ(axLabels(*out.elements), (std::vector<std::string>{"Tolvane Test", "First", "Shared", "Second"}));
}

TEST(TLSimulatorAccessibilityRead, TheLimitKeepsThatManyAndCountsWhatWasLeft) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device);
    for (int i = 0; i < 10; ++i) {
        const auto cell = device->add(app, "AXCell", Rect(0, 44.0 * i, 393, 44));
        device->add(cell, "AXStaticText", Rect(10, 44.0 * i, 100, 44));
    }
    // app, cell 1, its text, cell 2, its text: then cells 3 to 10 are popped
    // past the limit, and none of their children is looked at.
    const auto out = axRead(device, 5);
    ASSERT_TRUE(out.elements);
    EXPECT_EQ(out.elements->size(), 5u);
    EXPECT_EQ(out.truncated, 8);
    EXPECT_EQ(device->requests("attributes"), 5);
    EXPECT_EQ(device->requests("hitTest"), 0);  // a full read looks for no more roots
}

struct AxContainerCase {
    const char* name;
    std::string role;
    Rect frame;
    bool listsChildren;
    bool searched;
};

TEST(TLSimulatorAccessibilityRead, ContainersWithoutChildrenAreSearchedByHitTesting) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const AxContainerCase cases[] = {
        {"group 40 x 40", "AXGroup", Rect(100, 100, 40, 40), false, true},
        {"group 39 x 200", "AXGroup", Rect(100, 100, 39, 200), false, false},
        {"group 200 x 39", "AXGroup", Rect(100, 100, 200, 39), false, false},
        {"list", "AXList", Rect(100, 100, 100, 100), false, true},
        {"table", "AXTable", Rect(100, 100, 100, 100), false, true},
        {"outline", "AXOutline", Rect(100, 100, 100, 100), false, true},
        {"scroll area", "AXScrollArea", Rect(100, 100, 100, 100), false, true},
        {"browser", "AXBrowser", Rect(100, 100, 100, 100), false, true},
        {"tab group", "AXTabGroup", Rect(100, 100, 100, 100), false, true},
        {"toolbar", "AXToolbar", Rect(100, 100, 100, 100), false, true},
        {"button", "AXButton", Rect(100, 100, 100, 100), false, false},
        {"group with children", "AXGroup", Rect(100, 100, 100, 100), true, false},
        {"group of unknown size", "AXGroup", Rect(100, 100, nan, 100), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        const auto app = axApp(*device);
        device->element(app).hitTestable = false;  // no roots to find
        const auto container = device->add(app, c.role, c.frame);
        const auto hidden = device->add(container, "AXButton", Rect(105, 105, 20, 20), axLabelled("Hidden"));
        if (!c.listsChildren) device->element(container).children.clear();
        const auto out = axRead(device);
        ASSERT_TRUE(out.elements);
        const bool found = out.elements->size() == 3;
        EXPECT_EQ(found, c.searched || c.listsChildren);
        if (found) {
            EXPECT_EQ(axLabels(*out.elements)[2], "Hidden");
            EXPECT_EQ((*out.elements)[2]["parent"], XpcValue::int64(1));
            EXPECT_EQ((*out.elements)[2]["depth"], XpcValue::int64(2));
        }
        (void)hidden;
    }
}

TEST(TLSimulatorAccessibilityRead, HitTestsWalkLanesAcrossAndStepsAlong) {
    struct Case {
        const char* name;
        Rect container;
        std::vector<Point> points;
    };
    const double third = 40.0 / 3;
    const Case cases[] = {
        {"tall: three lanes of x, steps of y",
         Rect(100, 100, 40, 100),
         {{100 + third / 2, 111}, {100 + third / 2, 133}, {100 + third / 2, 155}, {100 + third / 2, 177},
          {100 + third / 2, 199}, {120, 111}, {120, 133}, {120, 155}, {120, 177}, {120, 199},
          {100 + 2.5 * third, 111}, {100 + 2.5 * third, 133}, {100 + 2.5 * third, 155}, {100 + 2.5 * third, 177},
          {100 + 2.5 * third, 199}}},
        {"wide: lanes of y, steps of x, the last step at the far edge",
         Rect(100, 100, 50, 40),
         {{111, 100 + third / 2}, {133, 100 + third / 2}, {149, 100 + third / 2}, {111, 120}, {133, 120}, {149, 120},
          {111, 100 + 2.5 * third}, {133, 100 + 2.5 * third}, {149, 100 + 2.5 * third}}},
        {"clipped to the application's frame",
         Rect(-20, 800, 60, 100),
         {{third / 2, 811}, {third / 2, 833}, {third / 2, 851}, {20, 811}, {20, 833}, {20, 851},
          {2.5 * third, 811}, {2.5 * third, 833}, {2.5 * third, 851}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        const auto app = axApp(*device);
        device->element(app).hitTestable = false;
        device->add(app, "AXGroup", c.container);
        // The container's search comes first, the roots' grid after it.
        const auto out = axRead(device);
        ASSERT_TRUE(out.elements);
        const auto points = device->hitTestPoints();
        ASSERT_GE(points.size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_NEAR(points[i].x, c.points[i].x, 1e-9) << i;
            EXPECT_NEAR(points[i].y, c.points[i].y, 1e-9) << i;
        }
    }
}

TEST(TLSimulatorAccessibilityRead, ChildrenFoundByHitTestingComeInFramePosition) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device);
    device->element(app).hitTestable = false;
    // A tall list: five lanes down at x 24, 72, 120, 168 and 216, so the
    // left column is found before the right one.
    const auto list = device->add(app, "AXList", Rect(0, 100, 240, 400));
    const auto a = device->add(list, "AXCell", Rect(0, 100, 120, 100), axLabelled("A"));
    device->add(list, "AXCell", Rect(120, 99.5, 120, 100.5), axLabelled("B"));  // within a point of A: by x
    device->add(list, "AXCell", Rect(0, 200, 120, 100), axLabelled("C"));
    device->add(list, "AXCell", Rect(120, 200, 120, 100), axLabelled("D"));
    // The first hit meets this one inside A, and climbs to A.
    device->add(a, "AXStaticText", Rect(10, 105, 50, 20), axLabelled("Inner"));
    device->element(list).children.clear();
    const auto out = axRead(device);
    ASSERT_TRUE(out.elements);
    EXPECT_EQ(axLabels(*out.elements),
              (std::vector<std::string>{"Tolvane Test", "(AXList)", "A", "Inner", "B", "C", "D"}));
    EXPECT_EQ(axParents(*out.elements),
              (std::vector<std::optional<std::int64_t>>{std::nullopt, 0, 1, 2, 1, 1, 1}));
    // Points inside a cell once found cost no hit test: of the 19 points of
    // each lane, 7 or 9 lie in cells found before them.
    int lanePoints = 0;
    for (const auto& p : device->hitTestPoints())
        for (double x : {24.0, 72.0, 120.0, 168.0, 216.0})
            if (p.x == x) ++lanePoints;
    EXPECT_EQ(lanePoints, 5 * 19 - (7 + 9 + 7 + 9 + 9));
}

TEST(TLSimulatorAccessibilityRead, AReadSpendsAtMostFourHundredHitTests) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device);
    for (int i = 0; i < 3; ++i) {
        const auto area = device->add(app, "AXScrollArea", axPhone);
        device->element(area).children.clear();
    }
    const auto out = axRead(device);
    ASSERT_TRUE(out.elements);
    EXPECT_EQ(out.elements->size(), 4u);
    EXPECT_EQ(device->requests("hitTest"), 400);
}

TEST(TLSimulatorAccessibilityRead, WindowsOverTheAppAreFoundAsRootsOnTheGrid) {
    testing::TempDir folder;
    // A system shell process: its program lies inside a SpringBoard.app.
    std::filesystem::create_directories(folder / "SpringBoard.app");
    std::filesystem::copy_file("/bin/sleep", folder / "SpringBoard.app/SpringBoard");
    testing::ChildProcess shell(folder / "SpringBoard.app/SpringBoard", {"SpringBoard", "30"}, folder.path());

    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device);
    device->add(app, "AXButton", Rect(20, 120, 353, 50), axLabelled("Count"));
    // An alert over the app: reachable only by a hit test.
    ScriptedElement alert;
    alert.pid = 812;
    alert.frame = Rect(50, 300, 293, 200);
    alert.attributes = XpcValue::dictionary({{"AXRole", axText("AXWindow")}, {"AXDescription", axText("Hello")}});
    const auto alertId = device->add(alert);
    device->add(alertId, "AXButton", Rect(60, 440, 130, 44), axLabelled("OK"));
    // A banner of the system shell: not a root of this app.
    ScriptedElement banner;
    banner.pid = shell.pid();
    banner.frame = Rect(0, 0, 393, 80);
    banner.attributes = XpcValue::dictionary({{"AXRole", axText("AXGroup")}, {"AXDescription", axText("Banner")}});
    device->add(banner);
    // An orphan whose child was read already: it belongs to what was read.
    ScriptedElement orphan;
    orphan.pid = 812;
    orphan.frame = Rect(0, 700, 393, 100);
    orphan.attributes = axLabelled("Orphan");
    const auto orphanId = device->add(orphan);
    device->element(orphanId).children.push_back(2);  // Count

    const auto out = axRead(device);
    ASSERT_TRUE(out.elements);
    EXPECT_EQ(axLabels(*out.elements), (std::vector<std::string>{"Tolvane Test", "Count", "Hello", "OK"}));
    EXPECT_EQ(axParents(*out.elements), (std::vector<std::optional<std::int64_t>>{std::nullopt, 0, 0, 2}));
    EXPECT_EQ(axDepths(*out.elements), (std::vector<std::int64_t>{0, 1, 1, 2}));
    // The grid: rows 44 points apart from y 22, three columns; points inside
    // the alert once it is recorded are not tested.
    for (const auto& p : device->hitTestPoints()) {
        EXPECT_TRUE(std::fabs(p.x - 393.0 / 6) < 1e-9 || std::fabs(p.x - 393.0 / 2) < 1e-9 ||
                    std::fabs(p.x - 393.0 * 5 / 6) < 1e-9)
            << p.x;
        EXPECT_EQ(std::fmod(p.y - 22, 44), 0) << p.y;
        EXPECT_FALSE(Rect(50, 300, 293, 200).contains(p) && p.y > 330) << p.x << "," << p.y;
    }
    // 20 rows of 3: less the points inside the banner, the alert and the
    // orphan once each was found.
    EXPECT_EQ(device->requests("hitTest"), 39);
}

TEST(TLSimulatorAccessibilityRead, TheFocusEngineSortsRootsByFramePosition) {
    // Two panels over the app, met in one row of the grid left to right;
    // the right one stands higher.
    for (const bool focusEngine : {false, true}) {
        SCOPED_TRACE(focusEngine ? "television" : "phone");
        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        axApp(*device, Rect(0, 0, 1920, 1080));
        for (const auto& [label, frame] : {std::pair{"Left", Rect(100, 105, 400, 100)},
                                           std::pair{"Right", Rect(700, 100, 400, 100)}}) {
            ScriptedElement panel;
            panel.pid = 812;
            panel.frame = frame;
            panel.attributes = axLabelled(label);
            device->add(panel);
        }
        const auto out = axRead(device, 3000, focusEngine);
        ASSERT_TRUE(out.elements);
        EXPECT_EQ(axLabels(*out.elements),
                  focusEngine ? (std::vector<std::string>{"Tolvane Test", "Right", "Left"})
                              : (std::vector<std::string>{"Tolvane Test", "Left", "Right"}));
    }
}

TEST(TLSimulatorAccessibilityRead, TheProcessPlatformIsUsedWhenNoneIsGiven) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    axApp(*device);
    priv::VirtualAccessibilityTranslation::Options options;
    options.missing.insert("AXPTranslationObject");
    priv::ScopedSimulatorPlatform installed(axPlatform(options));
    EXPECT_EQ(priv::TLSimulatorAccessibilityUnavailableReason(), "AXPTranslationObject is missing");
    std::optional<PlatformError> error;
    EXPECT_EQ(priv::TLReadSimulatorAccessibility(device, 3000, false, nullptr, &error, 1), std::nullopt);
    EXPECT_EQ(error, axError(1, "AXPTranslationObject is missing"));
    error.reset();
    EXPECT_EQ(priv::TLSimulatorFrontmostProcess(device, &error, 1), 0);
    EXPECT_EQ(error, axError(1, "AXPTranslationObject is missing"));
}

TEST(TLSimulatorAccessibilityRead, WithoutHitTestingReadsChildrenOnly) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device);
    const auto group = device->add(app, "AXGroup", Rect(0, 100, 393, 200));
    device->add(group, "AXButton", Rect(20, 120, 100, 44), axLabelled("Hidden"));
    device->element(group).children.clear();
    ScriptedElement alert;
    alert.pid = 812;
    alert.frame = Rect(50, 300, 293, 200);
    alert.attributes = axLabelled("Alert");
    device->add(alert);
    priv::VirtualAccessibilityTranslation::Options options;
    options.hitTesting = false;
    const auto out = axRead(device, 3000, false, axPlatform(options));
    ASSERT_TRUE(out.elements);
    EXPECT_EQ(axLabels(*out.elements), (std::vector<std::string>{"Tolvane Test", "(AXGroup)"}));
    EXPECT_EQ(device->requests("hitTest"), 0);
}

TEST(TLSimulatorAccessibilityRead, TheFocusEngineAddsTheFocusedElementWhenNotReadYet) {
    struct Case {
        const char* name;
        bool focusEngine;
        bool focusedIsReachable;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"television, focus on an element out of the tree", true, false, {"Tolvane Test", "Shelf", "Poster"}},
        {"television, focus on an element read already", true, true, {"Tolvane Test", "Shelf", "Poster"}},
        {"phone", false, false, {"Tolvane Test", "Shelf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        const auto app = axApp(*device, std::nullopt);  // no frame: no roots by hit testing
        const auto shelf = device->add(app, "AXGroup", std::nullopt, axLabelled("Shelf"));
        const auto poster = device->add(shelf, "AXButton", Rect(0, 0, 300, 200), axLabelled("Poster"));
        if (!c.focusedIsReachable) device->element(shelf).children.clear();
        device->element(app).attributes.set(
            "AXFocusedUIElement",
            XpcValue::dictionary({{"element", XpcValue::dictionary({{"pid", XpcValue::int64(812)},
                                                                    {"objectID", XpcValue::uint64(poster)}})}}));
        const auto out = axRead(device, 3000, c.focusEngine);
        ASSERT_TRUE(out.elements);
        EXPECT_EQ(axLabels(*out.elements), c.labels);
        if (c.focusEngine && !c.focusedIsReachable) {
            EXPECT_EQ((*out.elements)[2]["parent"], XpcValue::int64(0));
            EXPECT_EQ((*out.elements)[2]["depth"], XpcValue::int64(1));
        }
    }
}

TEST(TLSimulatorAccessibilityRead, NoAppInFrontFailsWithCodeTwo) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto out = axRead(device);
    EXPECT_FALSE(out.elements);
    EXPECT_EQ(out.error, axError(2, "the simulator named no app in front"));
    EXPECT_EQ(out.truncated, 0);
}

TEST(TLSimulatorAccessibilityRead, ARequestThatOutlivesItsTimeOutEndsTheRead) {
    struct Case {
        const char* name;
        Reply reply;
        int failingAttributesRequest;  // 0: the request for the app in front
        PlatformError error;
    };
    const Case cases[] = {
        {"app in front never answered", Reply::never, 0, axError(3, "the simulator didn't answer")},
        {"app in front answered late", Reply::late, 0, axError(3, "the simulator didn't answer")},
        {"third element never answered", Reply::never, 3, axError(3, "the simulator stopped answering")},
        {"third element answered late", Reply::late, 3, axError(3, "the simulator stopped answering")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        const auto app = axApp(*device);
        for (int i = 0; i < 5; ++i) device->add(app, "AXButton", Rect(0, 50.0 * i, 100, 40));
        int attributesAsked = 0;
        device->setFaults(
            [&, failing = c.failingAttributesRequest, reply = c.reply](const XpcValue& request) {
                const std::string kind = *request["request"].asString();
                if (failing == 0 && kind == "frontmostApplication") return reply;
                if (kind == "attributes" && ++attributesAsked == failing) return reply;
                return Reply::now;
            },
            std::chrono::milliseconds(2500));
        // A time-out long enough that the requests answered at once never
        // meet it on a loaded machine, and a late answer well past it.
        const auto out = axRead(device, 3000, false, axPlatform(), 1.0);
        EXPECT_FALSE(out.elements);
        EXPECT_EQ(out.error, c.error);
        // Nothing more is asked once a request ran out of time.
        EXPECT_EQ(device->requests("attributes"), c.failingAttributesRequest);
        EXPECT_EQ(device->requests("hitTest"), 0);
    }
}

TEST(TLSimulatorAccessibilityRead, APlatformExceptionFailsTheReadWithCodeFour) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device);
    device->add(app, "AXButton", Rect(0, 0, 100, 40));
    bool refuse = true;
    device->setFaults([&](const XpcValue& request) {
        return refuse && *request["request"].asString() == "attributes" ? Reply::raise : Reply::now;
    });
    const auto platform = axPlatform();
    const auto failed = axRead(device, 3000, false, platform);
    EXPECT_FALSE(failed.elements);
    EXPECT_EQ(failed.error, axError(4, "the scripted device refused attributes"));
    // The failed read is gone: the next one on the same platform works.
    refuse = false;
    const auto next = axRead(device, 3000, false, platform);
    ASSERT_TRUE(next.elements);
    EXPECT_EQ(next.elements->size(), 2u);
}

// A translator that lacks pieces and counts how often it is asked to load.
class AxCountingTranslation final : public priv::AccessibilityTranslation {
public:
    explicit AxCountingTranslation(priv::VirtualAccessibilityTranslation::Options options) : inner_(std::move(options)) {}
    bool loadFramework(const std::string& path) override {
        ++loads;
        return inner_.loadFramework(path);
    }
    bool hasClass(std::string_view name) override { return inner_.hasClass(name); }
    bool hasMethod(std::string_view description) override { return inner_.hasMethod(description); }
    void setBridgeTokenDelegate(priv::TranslationTokenDelegate* d) override { inner_.setBridgeTokenDelegate(d); }
    std::shared_ptr<priv::TranslationObject> frontmostApplication(std::int64_t id, const std::string& token) override {
        return inner_.frontmostApplication(id, token);
    }
    std::shared_ptr<priv::PlatformElement> macPlatformElement(const std::shared_ptr<priv::TranslationObject>& o) override {
        return inner_.macPlatformElement(o);
    }
    bool answersObjectAtPoint() override { return inner_.answersObjectAtPoint(); }
    std::shared_ptr<priv::TranslationObject> objectAtPoint(Point p, std::int64_t id, const std::string& token) override {
        return inner_.objectAtPoint(p, id, token);
    }
    int loads = 0;

private:
    priv::VirtualAccessibilityTranslation inner_;
};

TEST(TLSimulatorAccessibilityAvailability, NamesTheFirstMissingPieceOnceAndKeepsIt) {
    struct Case {
        std::vector<std::string> missing;
        std::optional<std::string> reason;
    };
    const std::string core = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";
    const std::string apt =
        "/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework/AccessibilityPlatformTranslation";
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{core, apt, "AXPTranslator"}, "CoreSimulator didn't load"},
        {{apt, "AXPTranslator"}, "AccessibilityPlatformTranslation didn't load"},
        {{"AXPTranslator", "SimDevice"}, "AXPTranslator is missing"},
        {{"AXPTranslatorResponse"}, "AXPTranslatorResponse is missing"},
        {{"AXPMacPlatformElement"}, "AXPMacPlatformElement is missing"},
        {{"AXPTranslationObject"}, "AXPTranslationObject is missing"},
        {{"SimDevice", "+[AXPTranslator sharedInstance]"}, "CoreSimulator's SimDevice is missing"},
        {{"+[AXPTranslator sharedInstance]"}, "+[AXPTranslator sharedInstance] is missing"},
        {{"-[AXPTranslator setBridgeTokenDelegate:]"}, "-[AXPTranslator setBridgeTokenDelegate:] is missing"},
        {{"-[AXPTranslator frontmostApplicationWithDisplayId:bridgeDelegateToken:]", "-[AXPTranslationObject pid]"},
         "-[AXPTranslator frontmostApplicationWithDisplayId:bridgeDelegateToken:] is missing"},
        {{"-[AXPTranslator macPlatformElementFromTranslation:]"},
         "-[AXPTranslator macPlatformElementFromTranslation:] is missing"},
        {{"+[AXPTranslatorResponse emptyResponse]"}, "+[AXPTranslatorResponse emptyResponse] is missing"},
        {{"-[AXPMacPlatformElement translation]"}, "-[AXPMacPlatformElement translation] is missing"},
        {{"-[AXPMacPlatformElement accessibilityAttributeValue:]"},
         "-[AXPMacPlatformElement accessibilityAttributeValue:] is missing"},
        {{"-[AXPTranslationObject setBridgeDelegateToken:]"},
         "-[AXPTranslationObject setBridgeDelegateToken:] is missing"},
        {{"-[AXPTranslationObject pid]"}, "-[AXPTranslationObject pid] is missing"},
        {{"-[SimDevice sendAccessibilityRequestAsync:completionQueue:completionHandler:]"},
         "-[SimDevice sendAccessibilityRequestAsync:completionQueue:completionHandler:] is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.value_or("(all there)"));
        priv::VirtualAccessibilityTranslation::Options options;
        options.missing.insert(c.missing.begin(), c.missing.end());
        auto translation = std::make_shared<AxCountingTranslation>(options);
        std::shared_ptr<priv::SimulatorPlatform> platform =
            std::make_shared<testing::AccessibilityOnlyPlatform>(translation);
        EXPECT_EQ(priv::TLSimulatorAccessibilityUnavailableReason(platform), c.reason);
        const int loads = translation->loads;
        EXPECT_GE(loads, 1);
        EXPECT_EQ(priv::TLSimulatorAccessibilityUnavailableReason(platform), c.reason);
        EXPECT_EQ(translation->loads, loads);  // the second answer loads nothing

        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        axApp(*device);
        const auto out = axRead(device, 3000, false, platform);
        if (c.reason) {
            EXPECT_FALSE(out.elements);
            EXPECT_EQ(out.error, axError(1, *c.reason));
            EXPECT_EQ(device->requests("frontmostApplication"), 0);
            std::optional<PlatformError> error;
            EXPECT_EQ(priv::TLSimulatorFrontmostProcess(platform, device, &error, 1), 0);
            EXPECT_EQ(error, axError(1, *c.reason));
        } else {
            EXPECT_TRUE(out.elements);
        }
    }
}

TEST(TLSimulatorAccessibilityAvailability, TheVirtualPlatformsTranslatorLacksWhatItsFaultsSay) {
    for (const std::optional<std::string>& piece :
         {std::optional<std::string>(), std::optional<std::string>("/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework/"
                                     "AccessibilityPlatformTranslation"),
          std::optional<std::string>("AXPMacPlatformElement"),
          std::optional<std::string>("-[AXPTranslator macPlatformElementFromTranslation:]")}) {
        SCOPED_TRACE(piece.value_or("(none)"));
        testing::TempDir home;
        if (piece) testing::writeFile(home / "faults.json", "[{\"missing\": \"" + *piece + "\"}]");
        auto platform = std::make_shared<priv::VirtualPlatform>(home.path());
        const auto reason = priv::TLSimulatorAccessibilityUnavailableReason(platform);
        if (!piece)
            EXPECT_EQ(reason, std::nullopt);
        else if (piece->front() == '/')
            EXPECT_EQ(reason, "AccessibilityPlatformTranslation didn't load");
        else
            EXPECT_EQ(reason, *piece + " is missing");
        // Its translator reads any device that answers the requests.
        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        axApp(*device);
        EXPECT_EQ(axRead(device, 3000, false, platform).elements.has_value(), !piece);
    }
}

TEST(TLSimulatorAccessibilityFrontmost, GivesTheProcessOfTheAppInFront) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> pid;  // none: nothing in front
        Reply reply;
        std::int32_t want;
        std::optional<PlatformError> error;
    };
    const Case cases[] = {
        {"an app", 812, Reply::now, 812, std::nullopt},
        {"nothing in front", std::nullopt, Reply::now, 0, axError(2, "the simulator named no app in front")},
        {"process id 0", 0, Reply::now, 0, axError(2, "the simulator named no app in front")},
        {"no answer in time", 812, Reply::never, 0, axError(3, "the simulator didn't answer")},
        {"a platform exception", 812, Reply::raise, 0,
         axError(4, "the scripted device refused frontmostApplication")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<ScriptedAccessibilityDevice>();
        if (c.pid) {
            const auto app = axApp(*device);
            device->element(app).pid = *c.pid;
        }
        device->setFaults([reply = c.reply](const XpcValue&) { return reply; });
        std::optional<PlatformError> error;
        EXPECT_EQ(priv::TLSimulatorFrontmostProcess(axPlatform(), device, &error, 0.1), c.want);
        EXPECT_EQ(error, c.error);
    }
}

TEST(TLSimulatorAccessibilityRead, AskingCostsOneRequestPerElementOrNoneWhenAttributesComeAlong) {
    auto device = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app = axApp(*device, std::nullopt);
    for (int row = 0; row < 100; ++row) {
        const auto cell = device->add(app, "AXCell", Rect(0, 44.0 * row, 393, 44));
        for (int i = 0; i < 29; ++i) device->add(cell, "AXStaticText", Rect(0, 44.0 * row, 10, 10));
    }
    // 1 + 100 × 30 elements: the limit leaves 1 unread.
    const auto out = axRead(device);
    ASSERT_TRUE(out.elements);
    EXPECT_EQ(out.elements->size(), 3000u);
    EXPECT_EQ(out.truncated, 1);
    EXPECT_EQ(device->requests("attributes"), 3000);
    EXPECT_EQ(device->requests("frontmostApplication"), 1);

    auto inlined = std::make_shared<ScriptedAccessibilityDevice>();
    const auto app2 = axApp(*inlined, std::nullopt);
    for (int row = 0; row < 10; ++row) {
        const auto cell = inlined->add(app2, "AXCell", Rect(0, 44.0 * row, 393, 44));
        inlined->add(cell, "AXStaticText", Rect(0, 44.0 * row, 10, 10));
    }
    inlined->setInlineAttributes(true);
    const auto whole = axRead(inlined);
    ASSERT_TRUE(whole.elements);
    EXPECT_EQ(whole.elements->size(), 21u);
    EXPECT_EQ(inlined->requests("attributes"), 0);
}

}  // namespace
}  // namespace tolvane
