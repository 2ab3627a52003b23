// Shaking devices: the simulator and emulator engines' own shake, the
// refusals, one shake per device at a time, and the AssistiveTouch shake of
// a real iPhone over a fake phone whose AssistiveTouch button and menu show
// in its pictures, its accessibility tree and its recognised text. Also the
// screen reading the AssistiveTouch shake relies on, on small pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devicetools/AssistiveTouchShake.h"
#include "devicetools/Shake.h"
#include "engine/AssistiveTouchSwitching.h"
#include "foundation/NotificationCenter.h"
#include "support/ManualClockRunner.h"
#include "support/PictureOnlySurface.h"
#include "support/Refusal.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using Item = AssistiveTouchShake::Item;
using testing::ScriptedEngine;

// ---- Pictures of one byte of grey per point, drawn as RGBA.

RGBAImage shakeTestPicture(int width, int height, std::uint8_t grey) {
    RGBAImage picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(std::size_t(width) * std::size_t(height) * 4, grey);
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    return picture;
}

void shakeTestFill(RGBAImage& picture, const Rect& r, std::uint8_t grey) {
    for (int y = int(r.minY()); y < int(r.maxY()); ++y)
        for (int x = int(r.minX()); x < int(r.maxX()); ++x)
            for (int c = 0; c < 3; ++c) picture.pixels[(std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 4 + std::size_t(c)] = grey;
}

RGBAImage shakeTestWith(int width, int height, std::vector<Rect> rects, std::uint8_t background = 200,
                        std::uint8_t grey = 40) {
    auto picture = shakeTestPicture(width, height, background);
    for (const auto& r : rects) shakeTestFill(picture, r, grey);
    return picture;
}

TEST(AssistiveTouchScreen, ChangedRegionsJoinCellsOneCellApartAndNothingBelowTheThreshold) {
    const auto plain = shakeTestPicture(40, 40, 200);
    EXPECT_TRUE(AssistiveTouchShake::changedRegions(plain, plain, {40, 40}).empty());
    EXPECT_TRUE(AssistiveTouchShake::changedRegions(plain, shakeTestPicture(40, 40, 176), {40, 40}).empty())
        << "24 grey steps are noise";
    EXPECT_EQ(AssistiveTouchShake::changedRegions(plain, shakeTestPicture(40, 40, 175), {40, 40}),
              (std::vector<Rect>{Rect(0, 0, 40, 40)}));

    // Cells are 2 by 2 points: cells 1 and 3 of a row, one cell between.
    EXPECT_EQ(AssistiveTouchShake::changedRegions(plain, shakeTestWith(40, 40, {{2, 4, 2, 2}, {6, 4, 2, 2}}), {40, 40}),
              (std::vector<Rect>{Rect(2, 4, 6, 2)}));
    // Two cells between: two regions, in the order they start.
    EXPECT_EQ(AssistiveTouchShake::changedRegions(plain, shakeTestWith(40, 40, {{2, 4, 2, 2}, {8, 4, 2, 2}}), {40, 40}),
              (std::vector<Rect>{Rect(2, 4, 2, 2), Rect(8, 4, 2, 2)}));
    // Diagonal neighbours alone stay apart; a column joins like a row.
    EXPECT_EQ(AssistiveTouchShake::changedRegions(plain, shakeTestWith(40, 40, {{20, 20, 2, 2}, {22, 22, 2, 2}}),
                                                  {40, 40}).size(), 2u);
    EXPECT_EQ(AssistiveTouchShake::changedRegions(plain, shakeTestWith(40, 40, {{20, 20, 2, 2}, {20, 24, 2, 2}}),
                                                  {40, 40}),
              (std::vector<Rect>{Rect(20, 20, 2, 6)}));
    // A picture of another size is drawn to fill the grid: 3 pixels a point.
    EXPECT_EQ(AssistiveTouchShake::changedRegions(shakeTestPicture(120, 120, 200),
                                                  shakeTestWith(120, 120, {{30, 60, 30, 30}}), {40, 40}),
              (std::vector<Rect>{Rect(10, 20, 10, 10)}));
    EXPECT_TRUE(AssistiveTouchShake::changedRegions(plain, RGBAImage{}, {40, 40}).empty()) << "no picture";
}

TEST(AssistiveTouchScreen, TheButtonIsASquarishChangeNearAnEdgeAndTheMenuALargeOne) {
    const Size screen{390, 844};
    const auto plain = shakeTestPicture(390, 844, 200);
    struct Case {
        const char* what;
        std::vector<Rect> changes;
        std::optional<Rect> button;
    };
    const Case cases[] = {
        {"40 by 40, 30 from the left edge", {{30, 400, 40, 40}}, Rect(30, 400, 40, 40)},
        {"60 from every edge", {{60, 400, 40, 40}}, std::nullopt},
        {"36 by 60 is too narrow", {{0, 400, 36, 60}}, std::nullopt},
        {"112 by 112 is too large", {{0, 400, 112, 112}}, std::nullopt},
        {"the larger of two", {{0, 100, 40, 40}, {340, 400, 50, 50}}, Rect(340, 400, 50, 50)},
        {"of equal areas the one found first", {{340, 400, 50, 50}, {0, 100, 50, 50}}, Rect(0, 100, 50, 50)},
        {"against the bottom edge", {{160, 784, 60, 60}}, Rect(160, 784, 60, 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AssistiveTouchShake::buttonRegion(plain, shakeTestWith(390, 844, c.changes), screen), c.button);
    }
    EXPECT_EQ(AssistiveTouchShake::menuRegion(plain, shakeTestWith(390, 844, {{20, 100, 148, 400}}), screen),
              std::nullopt)
        << "149 points is not wide enough";
    EXPECT_EQ(AssistiveTouchShake::menuRegion(
                  plain, shakeTestWith(390, 844, {{20, 100, 150, 150}, {60, 400, 260, 260}, {340, 700, 50, 50}}),
                  screen),
              Rect(60, 400, 260, 260));
}

AccessibilityTree::Node shakeTestNode(std::string type, std::optional<std::string> identifier, Rect frame,
                                      std::optional<std::int64_t> pid = std::nullopt) {
    AccessibilityTree::Node node;
    node.type = std::move(type);
    node.identifier = std::move(identifier);
    node.frame = frame;
    node.pid = pid;
    return node;
}

TEST(AssistiveTouchScreen, TreeEntriesAreFoundByIconIdentifierOnTheScreenAndOutsideApps) {
    const Size screen{390, 844};
    const auto shake = shakeTestNode("Button", "AXAssistiveTouchIconTypeShake", {200, 300, 80, 80});
    const auto device = shakeTestNode("Button", "AXAssistiveTouchIconTypeDevice", {100, 300, 80, 80});
    using Nodes = std::vector<AccessibilityTree::Node>;
    auto found = AssistiveTouchShake::treeItem({Item::shake, Item::device}, Nodes{device, shake}, screen);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, Item::shake) << "the first wanted entry wins, not the first node";
    EXPECT_EQ(found->second.frame, shake.frame);

    const std::pair<const char*, Nodes> none[] = {
        {"a node of an app's process", {shakeTestNode("Button", "AXAssistiveTouchIconTypeShake", {0, 0, 80, 80}, 42)}},
        {"an Application node", {shakeTestNode("Application", "AXAssistiveTouchIconTypeShake", {0, 0, 80, 80})}},
        {"off the screen", {shakeTestNode("Button", "AXAssistiveTouchIconTypeShake", {400, 0, 80, 80})}},
        {"an empty frame", {shakeTestNode("Button", "AXAssistiveTouchIconTypeShake", {10, 10, 0, 80})}},
        {"another identifier", {shakeTestNode("Button", "AXAssistiveTouchIconTypeHome", {0, 0, 80, 80})}},
    };
    for (const auto& [what, nodes] : none)
        EXPECT_EQ(AssistiveTouchShake::treeItem({Item::shake, Item::device, Item::more}, nodes, screen), std::nullopt)
            << what;
    // More has no identifier: only its label finds it.
    auto more = shakeTestNode("Button", std::nullopt, {0, 0, 80, 80});
    more.label = "More";
    EXPECT_EQ(AssistiveTouchShake::treeItem({Item::more}, Nodes{more}, screen), std::nullopt);
    // With no screen size every node is on it.
    EXPECT_TRUE(AssistiveTouchShake::treeItem({Item::shake}, Nodes{none[2].second}, {0, 0}));
}

UIElementInfo shakeTestLine(std::string text, Rect frame) {
    return UIElementInfo{"Text", std::move(text), std::nullopt, frame, "ocr"};
}

TEST(AssistiveTouchScreen, TextEntriesMatchFoldedLabelsInsideTheMenuThatWereNotThereBefore) {
    const Rect menu(60, 300, 260, 260);
    struct Case {
        const char* what;
        std::string label;
        std::optional<Item> found;
    };
    const Case cases[] = {
        {"lower case with blanks", "  mehr \n", Item::more},
        {"capitals", "SECOUER", Item::shake},
        {"without its accents", "Schutteln", Item::shake},
        {"another script", "Встряхивание", Item::shake},
        {"two words", "Daha fazla", Item::more},
        {"not an entry", "Home", std::nullopt},
        {"a longer text", "Shake it", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = AssistiveTouchShake::textItem({Item::shake, Item::more},
                                                         {shakeTestLine(c.label, {100, 400, 60, 20})}, menu, {});
        EXPECT_EQ(found ? std::optional<Item>(found->first) : std::nullopt, c.found);
    }
    const auto lines = std::vector<UIElementInfo>{shakeTestLine("More", {100, 400, 60, 20}),
                                                  shakeTestLine("Shake", {0, 100, 60, 20}),
                                                  shakeTestLine("Device", {240, 420, 60, 20})};
    auto found = AssistiveTouchShake::textItem({Item::shake, Item::more}, lines, menu, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, Item::more) << "Shake lies outside the menu";
    EXPECT_EQ(AssistiveTouchShake::textItem({Item::shake}, lines, std::nullopt, {})->first, Item::shake)
        << "without a known menu every line counts";
    // Within 8 points of the menu's edge a line still counts.
    EXPECT_TRUE(AssistiveTouchShake::textItem({Item::device}, {shakeTestLine("Device", {300, 560, 30, 10})}, menu, {}));
    // A line seen before the menu opened, in the same place: not an entry.
    const auto before = std::vector<UIElementInfo>{shakeTestLine("more", {106, 406, 60, 20})};
    EXPECT_EQ(AssistiveTouchShake::textItem({Item::more}, lines, menu, before), std::nullopt);
    const auto elsewhere = std::vector<UIElementInfo>{shakeTestLine("More", {100, 430, 60, 20})};
    EXPECT_TRUE(AssistiveTouchShake::textItem({Item::more}, lines, menu, elsewhere)) << "30 points away";
}

TEST(AssistiveTouchScreen, RecognitionLanguagesFollowTheDevicesLanguageAndScript) {
    const std::vector<std::string> supported{"en-US", "fr-FR", "de-DE", "zh-Hans", "zh-Hant", "ja-JP", "uk-UA",
                                             "ar-SA"};
    using Tags = std::vector<std::string>;
    struct Case {
        std::optional<std::string> language;
        std::optional<Tags> tags;
    };
    const Case cases[] = {
        {std::nullopt, Tags{}},
        {"", Tags{}},
        {"en-GB", Tags{"en-US"}},
        {"fr-CA", Tags{"fr-FR", "en-US"}},
        {"zh-TW", Tags{"zh-Hant", "en-US"}},
        {"zh-Hans-CN", Tags{"zh-Hans", "en-US"}},
        {"ja", Tags{"ja-JP", "en-US"}},
        {"ru", Tags{"uk-UA", "en-US"}},   // the same script
        {"pl-PL", Tags{}},                // Latin: the defaults read it
        {"ur", Tags{"ar-SA", "en-US"}},   // its script family
        {"hi", std::nullopt},             // no tag reads Devanagari
        {"ko", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AssistiveTouchShake::recognitionLanguages(c.language, supported), c.tags)
            << c.language.value_or("(none)");
    EXPECT_EQ(AssistiveTouchShake::recognitionLanguages("ja", {"ja-JP"}), (Tags{"ja-JP", "en-US"}))
        << "English falls back to en-US";
    EXPECT_EQ(AssistiveTouchShake::recognitionLanguages("ja", {"en-GB", "ja-JP"}), (Tags{"ja-JP", "en-GB"}));
    EXPECT_EQ(AssistiveTouchShake::languageAndScript("ur-PK"), (std::pair<std::string, std::string>{"ur", "Arab"}));
    EXPECT_EQ(AssistiveTouchShake::languageAndScript("sr-Latn"), (std::pair<std::string, std::string>{"sr", "Latn"}));
}

// ---- A real iPhone whose AssistiveTouch shows in its pictures, tree and text.

// 390 by 844 points, one pixel a point.
constexpr double shakePhoneWidth = 390, shakePhoneHeight = 844;
const Rect shakeFloatingButton(326, 480, 60, 60);
const Rect shakeMenuPanel(65, 292, 260, 260);

struct ShakeMenuEntry {
    std::string label;
    std::optional<std::string> identifier;
    Rect frame;
};

class AssistiveTouchPhone : public ScriptedEngine, public AssistiveTouchSwitching {
public:
    explicit AssistiveTouchPhone(DeviceRecord record = {"UDID-AT-PHONE", "Ada's iPhone"})
        : ScriptedEngine(std::move(record)), surface_(std::make_shared<Surface>(*this)) {}

    enum class Level { closed, top, device, more };

    // What the device does.
    bool topHasShake = false;
    bool moreHasShake = true;
    bool treeFails = false;
    std::atomic<bool> processListFails{false};
    bool buttonStaysWhenOff = false;  // the picture keeps the button after a switch-off
    bool processStaysRunning = false;
    bool buttonNeverShows = false;
    bool offFailsAfterShake = false;
    std::optional<bool> locked = false;
    std::optional<std::string> deviceLanguage = "en-US";
    std::string deviceLabel = "Device";  // how the Device entry reads off the screen
    // A busy phone: each look at its tree takes this long on the shared
    // clock, and a menu level that just opened shows none of its entries to
    // the first looks after the tap.
    std::shared_ptr<ManualClock> lookClock;
    std::chrono::seconds lookTakes{0};
    int looksBeforeEntriesShow = 0;

    EngineKind kind() const override { return EngineKind::native; }
    std::shared_ptr<MirrorSurface> surface() const override { return surface_; }
    Size screenSize() override { return {shakePhoneWidth, shakePhoneHeight}; }
    std::optional<bool> isLocked() override { return locked; }

    void foundWithAssistiveTouch(bool on) {
        std::lock_guard guard(mutex_);
        on_ = on;
        running_ = on;
    }
    int shakes() const {
        std::lock_guard guard(mutex_);
        return shakes_;
    }
    std::vector<bool> switches() const {
        std::lock_guard guard(mutex_);
        return switches_;
    }
    std::vector<Point> taps() const {
        std::lock_guard guard(mutex_);
        return taps_;
    }
    bool isOn() const {
        std::lock_guard guard(mutex_);
        return on_;
    }
    Level level() const {
        std::lock_guard guard(mutex_);
        return level_;
    }

    void setAssistiveTouch(bool on) override {
        std::lock_guard guard(mutex_);
        switches_.push_back(on);
        if (!on && offFailsAfterShake && shakes_ > 0) throw TolvaneError("The bridge timed out");
        if (!on_ && on) shownWhileOff_ = false;
        if (on_ && !on) shownWhileOff_ = buttonStaysWhenOff;
        on_ = on;
        if (!on) level_ = Level::closed;
        running_ = on || processStaysRunning;
    }
    std::optional<std::string> language() override { return deviceLanguage; }
    std::vector<UIElementInfo> screenText(const std::vector<std::string>&) override {
        std::lock_guard guard(mutex_);
        std::vector<UIElementInfo> lines{{"Text", "9:41", std::nullopt, {30, 14, 50, 20}, "ocr"}};
        if (hiddenLooks_ > 0) return lines;
        for (const auto& entry : entriesLocked())
            lines.push_back({"Text", entry.label == "Device" ? deviceLabel : entry.label, std::nullopt,
                             entry.frame.insetBy(10, 30), "ocr"});
        return lines;
    }
    std::vector<DeviceProcess> processes() override {
        std::lock_guard guard(mutex_);
        if (processListFails) throw TolvaneError("The process list timed out");
        std::vector<DeviceProcess> list{{1, "SpringBoard", std::nullopt, false, std::nullopt}};
        if (running_) list.push_back({2, "assistivetouchd", std::nullopt, false, std::nullopt});
        return list;
    }
    AccessibilityTree accessibilityTree(bool) override {
        std::unique_lock guard(mutex_);
        if (lookClock && lookTakes.count() > 0) {
            guard.unlock();
            lookClock->advance(lookTakes);
            guard.lock();
        }
        if (hiddenLooks_ > 0) --hiddenLooks_;
        if (treeFails) throw TolvaneError("No tree");
        AccessibilityTree tree;
        auto app = shakeTestNode("Application", std::nullopt, {0, 0, shakePhoneWidth, shakePhoneHeight}, 7);
        app.label = "Notes";
        tree.nodes.push_back(app);
        for (const auto& entry : hiddenLooks_ > 0 ? std::vector<ShakeMenuEntry>() : entriesLocked()) {
            auto node = shakeTestNode("Button", entry.identifier, entry.frame);
            node.label = entry.label;
            node.activationPoint = entry.frame.center();
            tree.nodes.push_back(node);
        }
        return tree;
    }
    void tap(NormalizedPoint at) override {
        std::lock_guard guard(mutex_);
        const Point p{at.x * shakePhoneWidth, at.y * shakePhoneHeight};
        taps_.push_back(p);
        const Level was = level_;
        struct Opened {
            AssistiveTouchPhone& phone;
            Level was;
            ~Opened() {
                if (phone.level_ != was && phone.level_ != Level::closed) phone.hiddenLooks_ = phone.looksBeforeEntriesShow + 1;
            }
        } opened{*this, was};
        if (level_ == Level::closed) {
            if (on_ && shakeFloatingButton.contains(p)) level_ = Level::top;
            return;
        }
        if (!shakeMenuPanel.contains(p)) {
            level_ = Level::closed;
            return;
        }
        for (const auto& entry : entriesLocked()) {
            if (!entry.frame.contains(p)) continue;
            if (entry.label == "Device") level_ = Level::device;
            if (entry.label == "More") level_ = Level::more;
            if (entry.label == "Shake") {
                ++shakes_;
                level_ = Level::closed;
            }
        }
    }

    std::shared_ptr<const RGBAImage> picture() {
        std::lock_guard guard(mutex_);
        auto picture = shakeTestPicture(int(shakePhoneWidth), int(shakePhoneHeight), 230);
        shakeTestFill(picture, {20, 14, 60, 20}, 30);  // the clock
        const bool button = ((on_ && !buttonNeverShows) || shownWhileOff_) && level_ == Level::closed;
        if (button) shakeTestFill(picture, shakeFloatingButton, 90);
        if (level_ != Level::closed) shakeTestFill(picture, shakeMenuPanel, 60);
        return std::make_shared<RGBAImage>(std::move(picture));
    }

private:
    struct Surface : testing::PictureOnlySurface {
        explicit Surface(AssistiveTouchPhone& phone) : phone(phone) {}
        std::shared_ptr<const RGBAImage> snapshot() override { return phone.picture(); }
        AssistiveTouchPhone& phone;
    };

    // The menu's entries as they are laid out, three to a row.
    std::vector<ShakeMenuEntry> entriesLocked() const {
        std::vector<std::pair<std::string, std::optional<std::string>>> names;
        switch (level_) {
            case Level::closed: return {};
            case Level::top:
                names = {{"Notification Center", std::nullopt}, {"Device", "AXAssistiveTouchIconTypeDevice"},
                         {"Control Center", std::nullopt}, {"Home", std::nullopt}};
                if (topHasShake) names.emplace_back("Shake", "AXAssistiveTouchIconTypeShake");
                break;
            case Level::device:
                names = {{"Lock Screen", std::nullopt}, {"Rotate Screen", std::nullopt}, {"More", std::nullopt}};
                break;
            case Level::more:
                names = {{"Screenshot", std::nullopt}};
                if (moreHasShake) names.emplace_back("Shake", "AXAssistiveTouchIconTypeShake");
                break;
        }
        std::vector<ShakeMenuEntry> entries;
        for (std::size_t i = 0; i < names.size(); ++i)
            entries.push_back({names[i].first, names[i].second,
                               Rect(shakeMenuPanel.minX() + double(i % 3) * 86, shakeMenuPanel.minY() + double(i / 3) * 86, 86, 86)});
        return entries;
    }

    mutable std::mutex mutex_;
    bool on_ = false;
    bool running_ = false;
    bool shownWhileOff_ = false;
    Level level_ = Level::closed;
    int hiddenLooks_ = 0;
    int shakes_ = 0;
    std::vector<bool> switches_;
    std::vector<Point> taps_;
    std::shared_ptr<Surface> surface_;
};

// Collects the shake notifications of the process's centre.
struct ShakenUDIDs {
    std::mutex mutex;
    std::vector<std::string> udids;
    Connection connection = NotificationCenter::defaultCenter().addObserver(
        std::string(NotificationName::deviceShaken), [this](const Notification& n) {
            std::lock_guard guard(mutex);
            udids.push_back(n.userInfo.at("udid"));
        });
    std::vector<std::string> get() {
        std::lock_guard guard(mutex);
        return udids;
    }
};

class AssistiveTouchShakeRun : public ::testing::Test {
protected:
    testing::ScopedManualClock clock;
    testing::ManualClockRunner runner{clock.get()};
    AssistiveTouchPhone phone;
    ShakenUDIDs shaken;

    std::optional<std::string> shake() { return TolvaneTools::shake(phone.device(), phone); }
    std::string failure() { return testing::plainFailure([&] { shake(); }); }
};

TEST_F(AssistiveTouchShakeRun, AShakeWithAssistiveTouchOffWalksDeviceMoreShakeAndSwitchesItOffAgain) {
    EXPECT_EQ(shake(), std::nullopt);
    EXPECT_EQ(phone.shakes(), 1);
    EXPECT_EQ(phone.switches(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(phone.isOn());
    EXPECT_EQ(shaken.get(), std::vector<std::string>{"UDID-AT-PHONE"});
    ASSERT_EQ(phone.taps().size(), 4u) << "the button, Device, More, Shake";
    EXPECT_TRUE(shakeFloatingButton.contains(phone.taps()[0]));
    EXPECT_TRUE(TolvaneTools::shakingDevices().get().empty());
    EXPECT_GE(runner.advanced(), std::chrono::milliseconds(1500)) << "AssistiveTouch goes off 1.5 s after the shake";
}

TEST_F(AssistiveTouchShakeRun, ABusyPhoneWhoseMenuShowsOnlyToTheThirdLookIsStillShaken) {
    // Each look outlasts the four seconds a menu level is looked at for.
    phone.lookClock = clock.get();
    phone.lookTakes = std::chrono::seconds(5);
    phone.looksBeforeEntriesShow = 2;
    EXPECT_EQ(shake(), std::nullopt);
    EXPECT_EQ(phone.shakes(), 1);
    EXPECT_EQ(phone.taps().size(), 4u) << "the button, Device, More, Shake";
}

TEST_F(AssistiveTouchShakeRun, ShakeOnTheTopLevelIsTappedAtOnce) {
    phone.topHasShake = true;
    EXPECT_EQ(shake(), std::nullopt);
    EXPECT_EQ(phone.shakes(), 1);
    EXPECT_EQ(phone.taps().size(), 2u) << "the button and Shake, no Device or More";
}

TEST_F(AssistiveTouchShakeRun, WithoutATreeTheEntriesAreReadOffTheScreen) {
    phone.treeFails = true;
    EXPECT_EQ(shake(), std::nullopt);
    EXPECT_EQ(phone.shakes(), 1);
    EXPECT_EQ(phone.taps().size(), 4u);
}

TEST_F(AssistiveTouchShakeRun, AssistiveTouchFoundOnIsSeenGoingOffAndStaysOnAfterTheShake) {
    phone.foundWithAssistiveTouch(true);
    EXPECT_EQ(shake(), std::nullopt);
    EXPECT_EQ(phone.shakes(), 1);
    EXPECT_EQ(phone.switches(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(phone.isOn());
    EXPECT_EQ(shaken.get().size(), 1u);
}

TEST_F(AssistiveTouchShakeRun, AssistiveTouchThatWontShowItWentOffIsTreatedAsOff) {
    // Its button stays in the picture and its process runs on: the shake
    // goes on as if it had been off, and the button never shows anew.
    phone.foundWithAssistiveTouch(true);
    phone.buttonStaysWhenOff = true;
    phone.processStaysRunning = true;
    EXPECT_EQ(failure(),
              "Turned AssistiveTouch on, but its button never showed on Ada's iPhone's screen (an app in full screen "
              "or a video can hide it). Take a screenshot to see the screen.");
    EXPECT_EQ(phone.switches(), (std::vector<bool>{false, true, false})) << "switched off after the failure";
    EXPECT_TRUE(shaken.get().empty());
    EXPECT_TRUE(TolvaneTools::shakingDevices().get().empty());
}

TEST_F(AssistiveTouchShakeRun, AProcessListThatFailsWhileWatchingAssistiveTouchGoOffSwitchesItBackOn) {
    phone.foundWithAssistiveTouch(true);
    phone.buttonStaysWhenOff = true;
    phone.processStaysRunning = true;
    // The first process list answers; those while watching fail.
    tolvane::testing::EndingThread failing([&] {
        while (phone.switches().empty()) std::this_thread::yield();
        phone.processListFails = true;
    });
    const auto message = failure();
    failing.join();
    EXPECT_EQ(message,
              "Turned AssistiveTouch off on Ada's iPhone to find its button, but couldn't tell whether it went off: "
              "its button didn't leave the screen, and the device's process list failed (The process list timed "
              "out).");
    EXPECT_EQ(phone.switches(), (std::vector<bool>{false, true}));
    EXPECT_EQ(phone.shakes(), 0);
}

TEST_F(AssistiveTouchShakeRun, AFailedFinalSwitchOffIsANoteNotAFailure) {
    phone.offFailsAfterShake = true;
    EXPECT_EQ(shake(),
              "AssistiveTouch couldn't be turned off again (The bridge timed out): its button stays on the screen. "
              "Turn it off in Settings › Accessibility › Touch › AssistiveTouch.");
    EXPECT_EQ(phone.shakes(), 1);
    EXPECT_EQ(shaken.get().size(), 1u);
}

TEST_F(AssistiveTouchShakeRun, AMenuWithoutShakeIsClosedAndNamedInTheFailure) {
    phone.moreHasShake = false;
    EXPECT_EQ(failure(),
              "Tapped Ada's iPhone's AssistiveTouch button and opened Device › More, but found no Shake item in it. "
              "Take a screenshot to see the menu.");
    EXPECT_EQ(phone.level(), AssistiveTouchPhone::Level::closed) << "the tap above the menu closed it";
    EXPECT_LT(phone.taps().back().y, shakeMenuPanel.minY());
    EXPECT_EQ(phone.switches(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(shaken.get().empty());
}

TEST_F(AssistiveTouchShakeRun, ATopLevelWithoutAKnownEntryNamesBothWanted) {
    // No tree, and the Device entry reads as no label the shake knows.
    phone.treeFails = true;
    phone.deviceLabel = "Gadget";
    EXPECT_EQ(failure(),
              "Tapped Ada's iPhone's AssistiveTouch button and opened its menu, but found no Shake or Device item in "
              "it. Take a screenshot to see the menu.");
    EXPECT_EQ(phone.switches(), (std::vector<bool>{true, false}));
}

TEST_F(AssistiveTouchShakeRun, ALockedPhoneOrAnUnreadableLanguageIsRefusedBeforeAnythingIsSwitched) {
    phone.locked = true;
    try {
        shake();
        ADD_FAILURE() << "a locked phone was shaken";
    } catch (const DeviceLockedError& error) {
        EXPECT_EQ(error.deviceName(), "Ada's iPhone");
        EXPECT_EQ(error.system(), "iOS");
    }
    phone.locked.reset();  // a lock state that can't be read goes on
    phone.deviceLanguage = "hi-IN";
    EXPECT_EQ(testing::refusalMessage([&] { shake(); }, ToolErrorCode::unsupported),
              "Nothing was sent: Ada's iPhone is set to Hindi (India): Tolvane shakes an iPhone or iPad by choosing "
              "Shake in AssistiveTouch's menu, which it reads off the screen, and its text recognition doesn't read "
              "Hindi (India). Ask the user to shake it (request_human_action).");
    EXPECT_TRUE(phone.switches().empty());
    EXPECT_TRUE(phone.taps().empty());
    EXPECT_TRUE(TolvaneTools::shakingDevices().get().empty());
}

// ---- The engines' own shakes and the refusals.

class ShakeCountingEngine : public ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    EngineKind engineKind = EngineKind::simulator;
    std::function<void()> onShake;
    std::atomic<int> shakes{0};
    EngineKind kind() const override { return engineKind; }
    void shake() override {
        if (onShake) onShake();
        ++shakes;
    }
};

DeviceRecord shakeTestRecord(std::string udid, std::string name, std::optional<std::string> productType) {
    DeviceRecord record(std::move(udid), std::move(name));
    record.productType = std::move(productType);
    return record;
}

TEST(Shake, SimulatorsAndEmulatorsUseTheirEnginesShakeAndTellTheApp) {
    ShakenUDIDs shaken;
    for (const auto kind : {EngineKind::simulator, EngineKind::android}) {
        ShakeCountingEngine engine({"UDID-SIM", "Sim Phone"});
        engine.engineKind = kind;
        EXPECT_EQ(TolvaneTools::shake(engine.device(), engine), std::nullopt);
        EXPECT_EQ(engine.shakes, 1);
    }
    EXPECT_EQ(shaken.get(), (std::vector<std::string>{"UDID-SIM", "UDID-SIM"}));

    // The engine's refusal passes unchanged, and nothing is posted. A watch
    // simulator is the simulator engine's to refuse.
    ShakeCountingEngine watch(shakeTestRecord("UDID-SIM-WATCH", "Sim Watch", "Watch7,5"));
    watch.onShake = [] {
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    "Sim Watch is an Apple Watch simulator: only an iPhone or iPad shakes.");
    };
    EXPECT_EQ(testing::refusalMessage([&] { TolvaneTools::shake(watch.device(), watch); }, ToolErrorCode::unsupported),
              "Nothing was sent: Sim Watch is an Apple Watch simulator: only an iPhone or iPad shakes.");
    EXPECT_EQ(shaken.get().size(), 2u);
    EXPECT_TRUE(TolvaneTools::shakingDevices().get().empty());
}

TEST(Shake, RealDevicesThatCantShakeAreRefusedAndLeaveNoHold) {
    struct Case {
        DeviceRecord device;
        std::string message;
    };
    const Case cases[] = {
        {shakeTestRecord("UDID-WATCH", "Wrist", "Watch7,5"),
         "Nothing was sent: Wrist is an Apple Watch: only an iPhone or iPad shakes."},
        {shakeTestRecord("UDID-TV", "Living Room", "AppleTV14,1"),
         "Nothing was sent: Living Room is an Apple TV: only an iPhone or iPad shakes."},
        {shakeTestRecord("UDID-PLAIN", "Plain iPhone", "iPhone17,1"),
         "Nothing was sent: Tolvane can't shake Plain iPhone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.name);
        ShakeCountingEngine engine(c.device);
        engine.engineKind = EngineKind::native;
        EXPECT_EQ(testing::refusalMessage([&] { TolvaneTools::shake(engine.device(), engine); },
                                          ToolErrorCode::unsupported),
                  c.message);
        EXPECT_EQ(engine.shakes, 0) << "a real device's engine is never asked to shake";
        EXPECT_TRUE(TolvaneTools::shakingDevices().get().empty());
    }
}

TEST(Shake, OneShakePerDeviceAtATime) {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false;
    ShakeCountingEngine engine({"UDID-BUSY", "Busy Phone"});
    engine.onShake = [&] {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        tolvane::testing::waitOn(changed, lock, [&] { return release; });
    };
    tolvane::testing::EndingThread first([&] { TolvaneTools::shake(engine.device(), engine); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
    }
    try {
        TolvaneTools::shake(engine.device(), engine);
        ADD_FAILURE() << "a second shake ran";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Nothing was sent: Busy Phone is being shaken already. Wait for that shake to finish.");
        EXPECT_EQ(error.code(), std::nullopt);
        EXPECT_EQ(error.inputSent(), false);
    }
    EXPECT_EQ(TolvaneTools::shakingDevices().get(), std::set<std::string>{"UDID-BUSY"}) << "the first call's hold stays";
    // Another device shakes meanwhile.
    ShakeCountingEngine other({"UDID-OTHER", "Other Phone"});
    EXPECT_EQ(TolvaneTools::shake(other.device(), other), std::nullopt);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    first.join();
    EXPECT_TRUE(TolvaneTools::shakingDevices().get().empty());
    engine.onShake = nullptr;
    EXPECT_EQ(TolvaneTools::shake(engine.device(), engine), std::nullopt);
    EXPECT_EQ(engine.shakes, 2);
}

}  // namespace
}  // namespace tolvane
