// The device control bar over a real app model and a real session whose
// engine keeps every call it gets: the row the bar's width leaves room for,
// its members by kind of device, device actions that fail (the popover's
// words) and the next click that clears them, the fold buttons and hinge
// slider asking the session's hinge, the rotation menu, the record button
// while the model records, the menu of further controls, and the status
// chip's words.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QAction>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "app/common/DrawnOrder.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/SharedMembers.h"
#include "approvals/HandoffCenter.h"
#include "common/Icons.h"
#include "detail/ActionWarningView.h"
#include "detail/BarButton.h"
#include "detail/BarGroup.h"
#include "detail/ControlBarItems.h"
#include "detail/DeviceActionsMenu.h"
#include "detail/DeviceControlBar.h"
#include "detail/FoldButtons.h"
#include "detail/HingeSlider.h"
#include "detail/MirrorStatusChip.h"
#include "detail/MirrorStatusText.h"
#include "detail/OrientationItems.h"
#include "detail/RecordButton.h"
#include "detail/RotateMenu.h"
#include "detail/ViewHierarchyButton.h"
#include "devices/AndroidPhone.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "support/ImageSurface.h"
#include "media/ScreenRecorder.h"
#include "Deadlines.h"

namespace tolvane {

// Puts a session in the model's list, as the model does when it mirrors.
struct AppModelMediaTestAccess {
    // Writes into the model's own map, replacing a session with the same udid. The key is read
    // through the pointer that is being moved, which works because std::move is just a cast: the
    // pointer is emptied inside the assignment, after the key has been evaluated. The signal comes
    // last, so that listeners find the session in place.
    static void addSession(AppModel& model, std::shared_ptr<DeviceSession> session) {
        model.sessions_[session->udid] = std::move(session);
        model.sessionsChanged.emit();
    }
};

}  // namespace tolvane

// GoogleTest finds PrintTo by argument-dependent lookup, so these have to stand in the namespace
// QString lives in, which the Qt macros open when Qt is built with one. Without them a failed
// comparison prints a QString as a list of raw parts instead of its text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}
QT_END_NAMESPACE

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// An engine that notes every device call as a line ("press home",
// "perform app_switcher", "back", "swipe 0.5,0.4 0.5,0.6", "fold book",
// "hinge 150", "rotate landscape_left") and refuses the calls it is told to.
class BarEngine : public ScriptedEngine {
  public:
    explicit BarEngine(DeviceRecord record) : ScriptedEngine(std::move(record)) {}

    std::shared_ptr<tolvane::testing::ImageSurface> picture = std::make_shared<tolvane::testing::ImageSurface>();
    // What the rotation menu and a step to the left or right can choose from. Tests that need
    // fewer turns, or another order, assign to it.
    std::vector<DeviceOrientation> turns{DeviceOrientation::portrait, DeviceOrientation::landscapeLeft,
                                         DeviceOrientation::landscapeRight, DeviceOrientation::portraitUpsideDown};
    // Empty means a device without a hinge: BarRig hands its posture over here before the session
    // samples the engine, and with none the bar gets no fold buttons.
    std::optional<FoldPosture> posture;

    std::shared_ptr<MirrorSurface> surface() const override { return picture; }
    std::vector<DeviceOrientation> orientations() const override { return turns; }
    std::optional<FoldPosture> foldPosture() const override { return posture; }
    std::optional<std::int64_t> deviceTurns() const override { return bodyTurns; }
    // How far the device's body is turned, in quarter turns; empty means the engine can't tell,
    // and the rotation test then falls back to the interface's turns.
    std::optional<std::int64_t> bodyTurns;  // set on the main thread

    void press(HardwareButton button) override { note("press " + std::string(rawValue(button))); }
    void perform(SystemGesture gesture) override { note("perform " + std::string(rawValue(gesture))); }
    void goBack() override { note("back"); }
    // Writes each point as "x,y" after the word, so a straight swipe reads "swipe 0.5,0.4
    // 0.5,0.6". The two numbers after the points are dropped, so a test can't check them.
    void swipe(const std::vector<NormalizedPoint>& points, double, double) override {
        std::string line = "swipe";
        for (const auto& p : points) line += " " + number(p.x) + "," + number(p.y);
        note(line);
    }
    // A refused turn throws inside note, before the return; a turn that is let through has no note
    // to give back.
    std::optional<RotationNote> rotate(DeviceOrientation to) override {
        note("rotate " + std::string(rawValue(to)));
        return std::nullopt;
    }
    void fold(FoldPosture to) override { note("fold " + std::string(rawValue(to))); }
    void setHinge(double degrees) override { note("hinge " + number(degrees)); }

    // Compared as a whole line, in the form note writes it, such as "press home". The refusal
    // stays in force for the engine's life, so a repeated call fails again, and clear() doesn't
    // lift it.
    void refuse(std::string call) {
        std::lock_guard lock(mutex_);
        refused_.push_back(std::move(call));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    // std::to_string gives six decimals, so the trailing zeros go first and then a point left
    // bare: 0.5 goes from "0.500000" to "0.5", and 150 from "150.000000" over "150." to "150". The
    // point stops the trimming, which is why 10 doesn't become "1".
    static std::string number(double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }
    // The line is recorded before the refusals are looked through, so a refused call shows in
    // calls() as well. The thrown text is what the warning popover later displays: refusing "press
    // home" gives "The device won't do press home." The lock is released as the exception leaves.
    void note(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        for (const auto& refused : refused_)
            if (refused == call) throw TolvaneError("The device won't do " + call + ".");
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> refused_;
};

DeviceRecord iPhoneSimulator() {
    SimulatorInfo info;
    info.udid = DeviceIdentifier("SIM-PHONE");
    info.name = "iPhone 17";
    info.state = SimulatorState::booted;
    info.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.productFamily = "iPhone";
    return DeviceRecord(info);
}

// Differs from the plain simulator in udid and name alone; its device type stays the same. The
// hinge comes from the posture a test passes to BarRig beside this record.
DeviceRecord foldableSimulator() {
    auto record = iPhoneSimulator();
    record.udid = DeviceIdentifier("SIM-DUO");
    record.name = "iPhone Duo";
    return record;
}

DeviceRecord androidPhone() {
    AndroidPhone phone;
    phone.id = "PHONE-SERIAL";
    DeviceRecord record(phone);
    record.name = "Pixel 9";
    return record;
}

// The Android TV flag is what matters here: with it the bar is expected to have no rotation
// control, although the navigation buttons are those of an Android phone.
DeviceRecord androidTVEmulator() {
    AndroidEmulator emulator;
    emulator.avdName = "Television_API_34";
    emulator.name = "Television";
    emulator.isAndroidTV = true;
    return DeviceRecord(emulator);
}

DeviceRecord androidEmulator() {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_API_35";
    emulator.name = "Pixel";
    return DeviceRecord(emulator);
}

// A record with a udid and a device class but no simulator or Android part. The class, such as
// "Watch", "AppleTV" or "RealityDevice", decides which members the bar gets.
DeviceRecord realDevice(const std::string& udid, const std::string& deviceClass) {
    DeviceRecord record(udid, deviceClass + " device");
    record.deviceClass = deviceClass;
    return record;
}

// One mirrored device with its control bar in a window of its own.
struct BarRig {
    TempDir dir;
    // Declared after dir because its path lies inside it. Members are destroyed in reverse order,
    // so the variable stops pointing at the folder before the folder's own object goes.
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::shared_ptr<BarEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::vector<std::string> features;
    std::vector<std::filesystem::path> shownMovies;
    // Whether the desktop's file manager shows the movies asked of it.
    std::atomic<bool> fileManagerAnswers{true};
    std::unique_ptr<DeviceControlBar> bar;

    // The default width is meant to leave room for the widest row, so that a test which doesn't
    // resize the bar works on variant 0. Tests that depend on this assert the variant first.
    explicit BarRig(DeviceRecord record, std::optional<FoldPosture> posture = std::nullopt, int width = 1400) {
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        const auto movies = dir.path() / "Movies";
        // Sends recordings into the rig's temporary folder instead of the user's. The path is
        // captured by value, since the local it comes from is gone once the constructor returns.
        model->media().recordingURL = [movies](const DeviceRecord& device, RecordingFormat format) {
            return ScreenRecorder::defaultURL(device.name, format, std::chrono::system_clock::now(), movies);
        };
        model->showInFileManager = [this](const std::filesystem::path& movie) {
            shownMovies.push_back(movie);
            return fileManagerAnswers.load();
        };
        engine = std::make_shared<BarEngine>(record);
        // Has to be set before the session samples the engine a few steps down, and that before
        // the bar is built. Otherwise the bar is made for a device with no posture and starts
        // without its fold buttons.
        engine->posture = posture;
        session = DeviceSession::make(record, engine);
        session->featureUsed = [this](std::string_view feature) { features.emplace_back(feature); };
        session->sampleStats();  // the engine's turns and fold posture
        AppModelMediaTestAccess::addSession(*model, session);
        bar = std::make_unique<DeviceControlBar>(model, session);
        bar->resize(width, 38);
        bar->show();
        // Many tests check visibility and click right away, so the constructor waits until the
        // window is really shown and then runs the events its layout has queued. A constructor
        // can't use ASSERT, so a window that doesn't come is noted as a failure and the test goes
        // on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        runEvents();
    }
    ~BarRig() {
        // The bar goes first because it works on the model and the session. Then the session is
        // stopped, the model let go, and the remaining events are run while the rig's members
        // still exist, since the hooks set in the constructor point back into this rig.
        bar.reset();
        session->stop();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    QWidget* shownRow() const { return bar->row(bar->variant()); }
    // The bar buttons of the row shown now, by accessible name.
    std::vector<std::string> buttonNames(int variant) const {
        // Takes the names in the order the buttons stand among the row's children, and the
        // expected lists depend on that order. Any of the rows can be asked for, shown or not.
        // Record and the rotation control are not in the result, as they aren't counted among
        // these buttons.
        std::vector<std::string> names;
        for (auto* button : bar->row(variant)->findChildren<BarButton*>())
            names.push_back(button->accessibleName().toStdString());
        return names;
    }
    BarButton* button(const QString& name) const {
        // The search stays in the row now shown, because the rows exist side by side and hold
        // buttons with the same names; a click on a hidden row's button would prove nothing. Null
        // when the name isn't in this row.
        for (auto* button : shownRow()->findChildren<BarButton*>())
            if (button->accessibleName() == name) return button;
        return nullptr;
    }
    template <class T>
    T* member() const {
        // The first widget of that type below the shown row, or null. The answer changes when the
        // bar switches rows or rebuilds one, so a pointer taken before a resize belongs to the old
        // row.
        return shownRow()->findChild<T*>();
    }
    bool sawCall(const std::string& call) const {
        // Runs events until the line turns up, since a click reaches the engine some time later,
        // and gives false when the time is up. The whole record is searched, so an earlier
        // identical call satisfies it too; clear the engine first where that matters.
        return runEventsUntil([&] {
            for (const auto& seen : engine->calls())
                if (seen == call) return true;
            return false;
        });
    }
};

QStringList menuTexts(QMenu* menu) {
    // Flattens a menu for comparison: an untitled separator becomes "|", a titled one "[System]",
    // a submenu "Rotate >", and a plain item its text. The untitled separator is tested first,
    // because a section is a separator as well and differs just by its text.
    QStringList texts;
    for (auto* action : menu->actions()) {
        if (action->isSeparator() && action->text().isEmpty())
            texts << QStringLiteral("|");
        else if (action->menu())
            texts << action->text() + QStringLiteral(" >");
        else if (action->isSeparator())
            texts << QStringLiteral("[") + action->text() + QStringLiteral("]");
        else
            texts << action->text();
    }
    return texts;
}

QAction* menuItem(QMenu* menu, const QString& text) {
    // Matches the exact text and gives the first hit, without looking into submenus; null when
    // there is none.
    for (auto* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

class DeviceControlBarTest : public ::testing::Test {
  protected:
    // Needed for the tests that make widgets or icons without a BarRig, whose constructor would
    // otherwise see to it.
    void SetUp() override { qtApplication(); }
};

}  // namespace

TEST_F(DeviceControlBarTest, ShowsTheWidestRowThatFitsItsWidth) {
    BarRig rig(iPhoneSimulator());
    // The widths are measured on the rig instead of written down, since they depend on the font in
    // use. The cases below can then sit exactly on the edges.
    const int wide = rig.bar->row(0)->sizeHint().width();
    const int middle = rig.bar->row(1)->sizeHint().width();
    const int narrow = rig.bar->row(2)->sizeHint().width();
    ASSERT_GT(wide, middle);  // the chip's text makes the widest row wider
    ASSERT_GT(middle, narrow);

    const struct {
        int width;
        int variant;
    } cases[] = {{wide + 200, 0}, {wide, 0}, {wide - 1, 1}, {middle, 1}, {middle - 1, 2}, {narrow, 2}, {40, 2}};
    for (const auto& c : cases) {
        // A row that fits exactly is taken: at its own width the widest row shows, one pixel less
        // brings the middle one. At 40 even the narrow row doesn't fit, and it stays as the last
        // resort. Whatever the width, one row alone is visible.
        rig.bar->resize(c.width, 38);
        runEvents();
        EXPECT_EQ(rig.bar->variant(), c.variant) << c.width;
        for (int v = 0; v < 3; ++v) EXPECT_EQ(rig.bar->row(v)->isVisible(), v == c.variant) << c.width << " " << v;
    }

    // A longer status makes the widest row too wide for the same width.
    rig.bar->resize(wide, 38);
    runEvents();
    ASSERT_EQ(rig.bar->variant(), 0);
    // Calls the session's callback as an engine would. The longer message widens the chip and with
    // it the first row, while the bar keeps its width, so the choice of row has to follow the
    // contents as well as a resize.
    rig.engine->onStatusChange()(EngineStatus(EngineStatus::Phase::connecting,
                                              "Waiting for the device to answer over the network", false, "", ""));
    EXPECT_TRUE(runEventsUntil([&] { return rig.bar->variant() == 1; }));

    // The widest row's chip shows its text; the others show the dot alone.
    EXPECT_TRUE(rig.bar->row(0)->findChild<MirrorStatusChip*>()->showsText());
    EXPECT_FALSE(rig.bar->row(1)->findChild<MirrorStatusChip*>()->showsText());
    EXPECT_EQ(rig.bar->row(1)->findChild<MirrorStatusChip*>()->size(), QSize(38, 38));
    // The narrow row folds capture, rotation and fold into the menu.
    EXPECT_EQ(rig.buttonNames(2), (std::vector<std::string>{"Home", "App Switcher", "View Hierarchy"}));
    // What the narrow row lacks has to be reachable elsewhere, so its menu is the one that
    // includes capture, while the middle row, which still has the buttons, must not list them
    // twice.
    EXPECT_EQ(rig.bar->row(2)->findChild<RotateMenu*>(), nullptr);
    EXPECT_EQ(rig.bar->row(2)->findChild<RecordButton*>(), nullptr);
    EXPECT_TRUE(rig.bar->row(2)->findChild<DeviceActionsMenu*>()->includesCapture());
    EXPECT_FALSE(rig.bar->row(1)->findChild<DeviceActionsMenu*>()->includesCapture());
}

TEST_F(DeviceControlBarTest, HoldsTheMembersOfItsKindOfDevice) {
    // The menu help shows one difference that the buttons don't: Shake is listed for the
    // simulators and the emulator, not for the real devices. The headset has no App Switcher, and
    // the TV has a Menu button before Home, whose help speaks of the TV button.
    const struct {
        const char* kind;
        DeviceRecord record;
        std::optional<FoldPosture> posture;
        std::vector<std::string> buttons;  // the widest row's bar buttons
        std::string homeHelp;
        bool rotation;
        bool fold;
        std::string menuHelp;
    } cases[] = {
        {"iPhone simulator",
         iPhoneSimulator(),
         std::nullopt,
         {"Home", "App Switcher", "Screenshot", "View Hierarchy"},
         "Home (Ctrl+Shift+H)",
         true,
         false,
         "Control Center, Notification Center, Spotlight, volume, Siri, Lock and Shake"},
        {"Android phone",
         androidPhone(),
         std::nullopt,
         {"Back", "Home", "Recents", "Screenshot", "View Hierarchy"},
         "Home (Ctrl+Shift+H)",
         true,
         false,
         "Notifications, Quick Settings, volume, the assistant and Power"},
        {"Android TV emulator",
         androidTVEmulator(),
         std::nullopt,
         {"Back", "Home", "Recents", "Screenshot", "View Hierarchy"},
         "Home (Ctrl+Shift+H)",
         false,
         false,
         "Notifications, Quick Settings, volume, the assistant, Power and Shake"},
        {"watch",
         realDevice("WATCH-1", "Watch"),
         std::nullopt,
         {"Home", "App Switcher", "Screenshot", "View Hierarchy"},
         "Home (Ctrl+Shift+H)",
         false,
         false,
         "Control Center, Notification Center, Spotlight, volume, Siri and Lock"},
        {"TV",
         realDevice("TV-1", "AppleTV"),
         std::nullopt,
         {"Menu", "Home", "App Switcher", "Screenshot", "View Hierarchy"},
         "TV button: Home (Ctrl+Shift+H)",
         false,
         false,
         "Control Center, Notification Center, Spotlight, volume, Siri and Lock"},
        {"headset",
         realDevice("VISION-1", "RealityDevice"),
         std::nullopt,
         {"Home", "Screenshot", "View Hierarchy"},
         "Digital Crown: Home (Ctrl+Shift+H)",
         false,
         false,
         "Control Center, Notification Center, Spotlight, volume, Siri and Lock"},
        {"foldable",
         foldableSimulator(),
         FoldPosture::book,
         {"Home", "App Switcher", "Screenshot", "View Hierarchy"},
         "Home (Ctrl+Shift+H)",
         true,
         true,
         "Control Center, Notification Center, Spotlight, volume, Siri, Lock and Shake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        BarRig rig(c.record, c.posture);
        // The names and members below are read from the first row, so a width that led to another
        // row would make them fail for the wrong reason.
        ASSERT_EQ(rig.bar->variant(), 0);
        EXPECT_EQ(rig.buttonNames(0), c.buttons);
        ASSERT_TRUE(rig.button("Home"));
        EXPECT_EQ(rig.button("Home")->toolTip().toStdString(), c.homeHelp);
        EXPECT_EQ(rig.member<RotateMenu>() != nullptr, c.rotation);
        EXPECT_EQ(rig.member<FoldButtons>() != nullptr, c.fold);
        // The fold buttons stand between two dividers, and only they do.
        EXPECT_EQ(rig.shownRow()->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).size(),
                  c.fold ? 2 : 0);
        EXPECT_EQ(rig.member<DeviceActionsMenu>()->toolTip().toStdString(), c.menuHelp);
        EXPECT_TRUE(rig.member<RecordButton>());
        // The capture button waits for a mirror that takes input; this one
        // isn't streaming.
        ASSERT_TRUE(rig.member<ViewHierarchyButton>());
        EXPECT_FALSE(rig.member<ViewHierarchyButton>()->isEnabled());
        // Even without a picture the other buttons stay usable; the capture button is the one
        // exception, checked just above.
        for (auto* button : rig.shownRow()->findChildren<QAbstractButton*>())
            if (!qobject_cast<ViewHierarchyButton*>(button)) {
                EXPECT_TRUE(button->isEnabled());
            }
    }
}

TEST_F(DeviceControlBarTest, NavigationButtonsDriveTheEngineAndCountTheirFeature) {
    const struct {
        DeviceRecord record;
        const char* button;
        const char* call;
        const char* feature;
    } cases[] = {
        {androidPhone(), "Back", "back", "back"},
        {androidPhone(), "Recents", "perform app_switcher", "app_switcher"},
        {realDevice("TV-1", "AppleTV"), "Menu", "press menu", "tv_remote"},
        {iPhoneSimulator(), "Home", "press home", "home"},
        {iPhoneSimulator(), "App Switcher", "perform app_switcher", "app_switcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // A fresh rig for each case keeps the feature list to the one entry this click adds.
        BarRig rig(c.record);
        auto* button = rig.button(c.button);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(rig.sawCall(c.call));
        // The feature's name needn't match the engine's call: the TV's Menu button sends "press
        // menu" but counts as "tv_remote". Comparing the whole list also shows that a click is
        // counted once.
        EXPECT_EQ(rig.features, std::vector<std::string>{c.feature});
    }
}

// Notes, application-wide, each action warning popover that shows or hides
// and the title it carries.
class PopoverRecorder : public QObject {
  public:
    // A filter on the application object sees the events of its widgets before they do, so a
    // popover that doesn't exist yet is covered as well. It has to be in place before the click
    // that raises it, and is taken off again when the recorder goes.
    PopoverRecorder() { qApp->installEventFilter(this); }
    ~PopoverRecorder() override { qApp->removeEventFilter(this); }

    bool sawTitle(const QString& title) const {
        return std::find(titles_.begin(), titles_.end(), title) != titles_.end();
    }
    std::string story() const { return story_; }

  protected:
    // Reads the title at the moment of the event, because the popover may be closed and gone
    // before the test looks. Titles are kept on showing alone, while the story gets both events.
    // The false at the end lets the event go on to its widget, so recording changes nothing.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType() &&
            watched->objectName() == QStringLiteral("actionWarningPopover")) {
            const auto* view = watched->findChild<ActionWarningView*>();
            const QString title = view ? view->titleLabel()->text() : QString();
            if (event->type() == QEvent::Show) titles_.push_back(title);
            story_ += (event->type() == QEvent::Show ? "shown: " : "hidden: ") + title.toStdString() + "\n";
        }
        return false;
    }

  private:
    std::vector<QString> titles_;
    std::string story_;
};

TEST_F(DeviceControlBarTest, AFailedActionSaysWhyAndTheNextClickClearsIt) {
    BarRig rig(iPhoneSimulator());
    rig.engine->refuse("press home");
    rig.engine->refuse("perform app_switcher");

    // The refusal is thrown when the engine gets the call, after the click has returned, so the
    // popover has to be waited for. Its title names the action in words and its message is the
    // engine's own text.
    QTest::mouseClick(rig.button("Home"), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return rig.bar->warningPopover() != nullptr; }));
    auto* view = rig.bar->warningPopover()->findChild<ActionWarningView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Couldn't press Home"));
    EXPECT_EQ(view->messageLabel()->text(), QStringLiteral("The device won't do press home."));
    EXPECT_EQ(view->restartButton(), nullptr);
    EXPECT_TRUE(rig.bar->warningPopover()->isVisible());

    // The next action clears the old warning at once, before it runs; its
    // own failure then brings new words. The words are read as the popover
    // shows, and what happens to it after is noted for the failure message.
    PopoverRecorder shown;
    // click() runs the handler before it returns, so the next two checks see the state before the
    // new action could fail. If the old warning were cleared later, with the events, they would
    // fail.
    rig.button("App Switcher")->click();
    EXPECT_FALSE(rig.session->actionWarning().get());
    EXPECT_EQ(rig.bar->warningPopover(), nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return shown.sawTitle("Couldn't open the App Switcher"); }))
        << shown.story() << "warning now: " << (rig.session->actionWarning().get() ? "set" : "none");

    // Closing the popover dismisses the warning. Should it be gone already,
    // something else closed it, which dismisses it too.
    if (auto* popover = rig.bar->warningPopover()) popover->close();
    EXPECT_TRUE(runEventsUntil([&] { return !rig.session->actionWarning().get(); }));

    // A warning that offers a restart shows the button; it runs the restart.
    DeviceSession::ActionWarning restartable{"W-1", "Inner Screen Stayed Off", "Restart it.", false, true};
    int restarts = 0;
    // The view is tried out by itself with a warning made by hand, since the engine's refusals
    // above offer no restart. The counter shows that the button runs the callback it was given,
    // once.
    ActionWarningView offering(restartable, [&] { ++restarts; });
    ASSERT_TRUE(offering.restartButton());
    EXPECT_EQ(offering.restartButton()->text(), QStringLiteral("Restart Simulator"));
    offering.restartButton()->click();
    EXPECT_EQ(restarts, 1);
}

TEST_F(DeviceControlBarTest, FoldButtonsAskTheSessionForPresetsTheHingeIsNotAt) {
    BarRig rig(realDevice("DUO-REAL", "iPhone"), FoldPosture::book);
    auto* fold = rig.member<FoldButtons>();
    ASSERT_TRUE(fold);
    EXPECT_TRUE(fold->isSelected(FoldPosture::book));
    EXPECT_TRUE(fold->button(FoldPosture::book)->isChecked());
    EXPECT_FALSE(fold->button(FoldPosture::open)->isChecked());

    // The device is half open already: no request.
    QTest::mouseClick(fold->button(FoldPosture::book), Qt::LeftButton);
    // Lets a wrongly sent request come through before its absence is checked; without this the
    // check could pass merely by being early.
    runEvents();
    EXPECT_FALSE(rig.session->hingeRequest().get());
    EXPECT_TRUE(fold->button(FoldPosture::book)->isChecked());

    // Another preset is asked for, and shows as chosen before the device
    // reports it.
    QTest::mouseClick(fold->button(FoldPosture::open), Qt::LeftButton);
    // The request is there as soon as the click returns, and the buttons follow the request, not
    // the posture. The engine still reports book at this point, yet open is the one that shows as
    // chosen.
    ASSERT_TRUE(rig.session->hingeRequest().get());
    EXPECT_EQ(*rig.session->hingeRequest().get(), HingePosition::preset(FoldPosture::open));
    EXPECT_TRUE(fold->isSelected(FoldPosture::open));
    EXPECT_TRUE(fold->button(FoldPosture::open)->isChecked());
    EXPECT_FALSE(fold->button(FoldPosture::book)->isChecked());
    EXPECT_TRUE(rig.sawCall("fold open"));

    // Not a simulator: pointing at the buttons never raises the slider.
    fold->setHoveringButtons(true);
    // Waiting until the hover delay has run out gives the check below its meaning: the view is
    // then in its showing state, and on a real device there is still no visible slider.
    ASSERT_TRUE(runEventsUntil([&] { return fold->showsSlider(); }));
    EXPECT_TRUE(fold->hingeSlider() == nullptr || !fold->hingeSlider()->isVisible());
}

TEST_F(DeviceControlBarTest, PostureIconsTurnWithTheDrawingTheShortWay) {
    BarRig rig(realDevice("DUO-REAL", "iPhone"), FoldPosture::closed);
    // With reduced motion the icon takes its angle without passing through the ones between, so
    // each step can be compared with an exact number of degrees.
    rig.session->reducesMotion = [] { return true; };
    auto* fold = rig.member<FoldButtons>();
    ASSERT_TRUE(fold);
    // The angle keeps adding up instead of starting over: from 270, turn 0 is reached at 360, a
    // quarter further on, not by going back to 0. From 360, turn 3 is 270, a quarter back. From
    // 270, turn 1 would be as far at 450 as at 90, and the lower one is taken.
    const struct {
        std::int64_t turns;
        double degrees;
    } steps[] = {{0, 0}, {1, 90}, {2, 180}, {3, 270}, {0, 360}, {3, 270},
                 {1, 90}};  // a half turn not known to go clockwise goes back
    for (const auto& step : steps) {
        // Changing the engine's value alone tells nobody; updateGeometry makes the session read it
        // again, and the icon follows through the events.
        rig.engine->bodyTurns = step.turns;
        rig.session->updateGeometry();
        EXPECT_TRUE(runEventsUntil([&] { return fold->symbolDegrees() == step.degrees; }))
            << step.turns << " " << fold->symbolDegrees().value_or(-1);
    }
}

TEST_F(DeviceControlBarTest, TheHingeSliderComesWithThePointerAndSwingsOrFollows) {
    BarRig rig(foldableSimulator(), FoldPosture::book);
    auto* fold = rig.member<FoldButtons>();
    ASSERT_TRUE(fold);

    fold->setHoveringButtons(true);
    EXPECT_FALSE(fold->showsSlider());  // a moment later, not at once
    // The slider may not exist until it is first shown, so the condition checks the pointer before
    // its visibility.
    ASSERT_TRUE(runEventsUntil([&] { return fold->hingeSlider() && fold->hingeSlider()->isVisible(); }));
    auto* slider = fold->hingeSlider();
    EXPECT_EQ(slider->angleLabel()->text(), QStringLiteral("130°"));
    // It rises into its place on a quick spring.
    const int risingFrom = slider->y();
    ASSERT_TRUE(runEventsUntil([&] { return !fold->isSliderRising(); }));
    // Widget coordinates grow downwards, so rising by the distance means that y gets smaller by
    // it.
    EXPECT_EQ(slider->y(), risingFrom - FoldButtons::sliderRiseDistance);

    // From the buttons onto the slider, and a drag: it stays.
    fold->setHoveringSlider(true);
    // The slider is marked as hovered before the buttons are left, so there is no moment at which
    // neither has the pointer. The drag begins before the slider is left for the same reason.
    fold->setHoveringButtons(false);
    fold->setDragging(true);
    fold->setHoveringSlider(false);
    // Waits longer than the hide delay. A slider that ignored the drag would be gone by now,
    // whereas a shorter wait would prove nothing.
    QTest::qWait(FoldButtons::hideDelayMs + 200);
    EXPECT_TRUE(fold->showsSlider());

    // From 130 to 150 follows the drag; then a jump to 10 swings.
    slider->slider()->setValue(150);
    // The hinge stood at 130, so 150 is 20 degrees away and still counts as following the drag:
    // the request is a plain angle. From 150 to 10 it is 140 degrees, which is beyond that limit
    // and becomes a swing.
    ASSERT_TRUE(rig.session->hingeRequest().get());
    EXPECT_EQ(*rig.session->hingeRequest().get(), HingePosition::angle(150));
    EXPECT_TRUE(rig.sawCall("hinge 150"));
    slider->slider()->setValue(10);
    EXPECT_EQ(*rig.session->hingeRequest().get(), HingePosition::swing(10));

    // The drag ends with the pointer gone: the slider leaves.
    fold->setDragging(false);
    // The end of the drag starts the hide delay rather than hiding at once, which leaves time to
    // come back to the slider.
    EXPECT_TRUE(fold->showsSlider());
    EXPECT_TRUE(runEventsUntil([&] { return !fold->showsSlider() && !slider->isVisible(); }));
}

TEST_F(DeviceControlBarTest, HingeValuesSwingBeyondTwentyDegreesAndStayInRange) {
    // The value is brought into 0 to 180 before it is compared with the current angle: 190 from
    // 100 becomes 180, 80 degrees away, a swing; 190 at 180 becomes 180, no change, so no request.
    // The limit of 20 is still an angle: 120 from 100 follows, 121 swings. With no known angle
    // there is nothing to swing from, and a value that isn't a number asks for nothing.
    const struct {
        double value;
        std::optional<double> current;
        std::optional<HingePosition> wanted;
    } cases[] = {
        {150, 10, HingePosition::swing(150)},
        {110, 100, HingePosition::angle(110)},
        {120, 100, HingePosition::angle(120)},
        {121, 100, HingePosition::swing(121)},
        {190, 100, HingePosition::swing(180)},
        {-5, 10, HingePosition::angle(0)},
        {180, 180, std::nullopt},
        {190, 180, std::nullopt},
        {90, std::nullopt, HingePosition::angle(90)},
        {std::nan(""), 10, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HingeSlider::request(c.value, c.current), c.wanted) << c.value;
}

TEST_F(DeviceControlBarTest, TheRotationMenuOffersTheEnginesTurnsAndTurnsTheDevice) {
    BarRig rig(iPhoneSimulator());
    // Set after the bar was built, in an order of its own, so the menu has to take the turns from
    // the engine when it is filled and may not sort them.
    rig.engine->turns = {DeviceOrientation::landscapeRight, DeviceOrientation::portrait,
                         DeviceOrientation::landscapeLeft};
    auto* rotate = rig.member<RotateMenu>();
    ASSERT_TRUE(rotate);
    EXPECT_EQ(rotate->toolTip(),
              QStringLiteral("Rotate a quarter turn to the left (Ctrl+Left). iOS keeps a turn only while the device lies flat."));

    // The items in the engine's order, the current one checked.
    QMenu menu;
    OrientationItems::fill(&menu, rig.session);
    EXPECT_EQ(menuTexts(&menu), (QStringList{"Landscape Right", "Portrait", "Landscape Left"}));
    // The checked item is worked out from this turn count, so it is pinned to 0, upright, before
    // the check marks are read.
    ASSERT_EQ(rig.session->orientationTurns().get(), 0);
    EXPECT_TRUE(menuItem(&menu, "Portrait")->isChecked());
    EXPECT_FALSE(menuItem(&menu, "Landscape Right")->isChecked());

    // Turns modulo four, the interface's turns without the device's own.
    const struct {
        std::int64_t turns;
        DeviceOrientation orientation;
    } turnCases[] = {{0, DeviceOrientation::portrait},
                     {1, DeviceOrientation::landscapeRight},
                     {2, DeviceOrientation::portraitUpsideDown},
                     {3, DeviceOrientation::landscapeLeft},
                     {5, DeviceOrientation::landscapeRight},
                     {-1, DeviceOrientation::landscapeLeft}};
    // The count may run past a full turn or below zero: 5 leaves 1 and means landscape right, and
    // -1 is the same as 3, landscape left. A plain remainder in C++ would give -1 for the latter,
    // so negative counts need the extra step.
    for (const auto& c : turnCases) EXPECT_EQ(OrientationItems::orientation(c.turns), c.orientation) << c.turns;

    // Choosing the checked item turns to it again; another item turns there.
    menuItem(&menu, "Landscape Left")->trigger();
    EXPECT_TRUE(rig.sawCall("rotate landscape_left"));
    // Emptied because the next check may wait for the same "rotate landscape_left" line, which the
    // menu item has just left behind.
    rig.engine->clear();
    // A click on the control steps left through the engine's orientations.
    auto from = rig.session->deviceTurns().get();
    // The device's own turn comes first and the interface's is the fallback. The expected
    // orientation is then worked out from that start, one step to the left through the engine's
    // list, instead of being assumed.
    if (!from) from = rig.session->orientationTurns().get();
    const auto left = nextOrientation(from.value_or(0), -1, rig.engine->turns);
    rotate->click();
    EXPECT_TRUE(rig.sawCall("rotate " + std::string(rawValue(left))));
}

TEST_F(DeviceControlBarTest, AFoldableSimulatorTurnsRight) {
    BarRig rig(foldableSimulator(), FoldPosture::open);
    auto* rotate = rig.member<RotateMenu>();
    ASSERT_TRUE(rotate);
    // A foldable simulator turns the other way from the plain one in the test above, so its help,
    // its shortcut and its step all have to say right: one click from upright asks for landscape
    // right.
    EXPECT_TRUE(rotate->turnsRight());
    EXPECT_EQ(rotate->toolTip(), QStringLiteral("Rotate right (Ctrl+Right)"));
    rotate->click();
    EXPECT_TRUE(rig.sawCall("rotate landscape_right"));
}

TEST_F(DeviceControlBarTest, TheRecordButtonFollowsTheModelsRecording) {
    // The movies go to the desktop's Videos folder, which the help names.
    TempDir videos;
    // Set before the rig, as the button's help names this folder. The movie itself still goes to
    // the rig's own folder, because BarRig replaces recordingURL.
    ScopedEnv videosFolder{"XDG_VIDEOS_DIR", (videos / "Filme").string()};
    BarRig rig(iPhoneSimulator());
    auto* record = rig.member<RecordButton>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->accessibleName(), QStringLiteral("Record"));
    EXPECT_EQ(record->toolTip().toStdString(),
              "Record the screen to " + (videos / "Filme" / "Tolvane").string() + " (Ctrl+Alt+R)");
    EXPECT_EQ(record->elapsedText(), QString());
    EXPECT_EQ(record->width(), 34);

    // A QPointer turns null when its widget is deleted. That is how the check further down notices
    // a shown row that was rebuilt when the recording began, which would pull the button away
    // under the pointer.
    const QPointer<RecordButton> shown = record;
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(rig.model->media().recordingStarted(rig.session->udid));
    // The narrow row gains its record button; the shown row stays as it is.
    ASSERT_TRUE(runEventsUntil([&] { return rig.bar->row(2)->findChild<RecordButton*>() != nullptr; }));
    ASSERT_TRUE(shown);
    EXPECT_EQ(rig.member<RecordButton>(), shown.data());
    EXPECT_EQ(record->accessibleName(), QStringLiteral("Stop Recording"));
    EXPECT_EQ(record->toolTip(), QStringLiteral("Stop recording and show the movie"));
    // Accepts 0:00 to 0:09, since the time that has passed while the events ran isn't known
    // exactly.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^0:0\\d$")).match(record->elapsedText()).hasMatch());
    EXPECT_GT(record->width(), 34);  // room for the time

    // The narrow row keeps a running recording's button, and its menu says
    // the recording can be stopped.
    rig.bar->resize(rig.bar->row(2)->sizeHint().width(), 38);
    ASSERT_TRUE(runEventsUntil([&] { return rig.bar->variant() == 2; }));
    ASSERT_TRUE(runEventsUntil([&] { return rig.member<RecordButton>() != nullptr; }));
    // Looked up again after the resize: the earlier pointer belongs to the widest row, which is
    // hidden now.
    auto* narrowRecord = rig.member<RecordButton>();
    ASSERT_TRUE(narrowRecord);
    auto* more = rig.member<DeviceActionsMenu>();
    // The items are brought up to date by hand, because the test reads the menu without opening
    // it.
    more->rebuild();
    EXPECT_TRUE(menuItem(more->itemsMenu(), "Stop Recording"));

    QTest::mouseClick(narrowRecord, Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.model->media().recordingStarted(rig.session->udid); }));
    // The narrow row has a record button just for as long as a recording runs; once it is over,
    // the menu is the one place to start the next.
    EXPECT_TRUE(runEventsUntil([&] { return rig.member<RecordButton>() == nullptr; }));
    // Fetched anew, since the row was changed when its record button left and the old pointer may
    // not be its menu any more.
    more = rig.member<DeviceActionsMenu>();
    more->rebuild();
    EXPECT_TRUE(menuItem(more->itemsMenu(), "Record Screen"));

    // Elapsed time in minutes and seconds, never below zero.
    const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
    // Parts of a second are cut off, not rounded: 999 ms is still 0:00 and 7,400 ms is 0:07.
    // 750,000 ms are 750 seconds, twelve minutes and thirty seconds. A start that lies 900 ms in
    // the future, as after a clock change, shows 0:00 and no minus sign.
    const struct {
        std::chrono::milliseconds since;
        const char* text;
    } times[] = {{std::chrono::milliseconds(-900), "0:00"},
                 {std::chrono::milliseconds(999), "0:00"},
                 {std::chrono::milliseconds(7'400), "0:07"},
                 {std::chrono::milliseconds(750'000), "12:30"}};
    for (const auto& t : times) EXPECT_EQ(RecordButton::elapsed(t0, t0 + t.since), t.text);
}

namespace {

// Records a moment of the device's screen and stops, and waits for the
// notice that no file manager showed the movie; the movie's path.
std::filesystem::path recordUntilTheNotice(BarRig& rig) {
    // Has to be set before the recording is stopped, because the stop is what asks the file
    // manager; with the rig's default answer the notice wouldn't come.
    rig.fileManagerAnswers = false;
    auto* record = rig.member<RecordButton>();
    EXPECT_TRUE(record);
    // GoogleTest's ASSERT macros work in functions that return nothing, so this helper notes the
    // failure with EXPECT and then leaves by itself with an empty path. The same goes for the
    // number of recorders below.
    if (!record) return {};
    QTest::mouseClick(record, Qt::LeftButton);
    const auto started = rig.model->media().recorders().get();
    EXPECT_EQ(started.size(), 1u);
    if (started.size() != 1) return {};
    // The path is taken while the recording runs, as the recorder leaves the model's list once it
    // is stopped.
    const auto movie = started.at(rig.session->udid).recorder->url();
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 120;
    picture->height = 80;
    // Four bytes for each pixel: 120 times 80 times 4 makes 38,400. The frame is displayed between
    // the start and the stop, so that the movie has a picture to hold.
    picture->pixels.assign(std::size_t(120 * 80 * 4), 90);
    rig.engine->picture->display(picture);
    QTest::mouseClick(rig.member<RecordButton>(), Qt::LeftButton);
    // Given up to 30 seconds, since the notice comes after the movie has been finished and
    // written, which can take a while on a busy machine.
    EXPECT_TRUE(runEventsUntil([&] { return rig.bar->warningPopover() != nullptr; }, std::chrono::seconds(30)));
    return movie;
}

}  // namespace

// Where no file manager answers, stopping the recording says over the bar
// where the movie was saved, with its path, which the user can select.
TEST_F(DeviceControlBarTest, AStoppedRecordingThatNoFileManagerShowsSaysWhereTheMovieIs) {
    BarRig rig(iPhoneSimulator());
    const auto movie = recordUntilTheNotice(rig);
    ASSERT_TRUE(rig.bar->warningPopover());
    auto* view = rig.bar->warningPopover()->findChild<ActionWarningView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Recording Saved"));
    // The expected sentence uses the same form of the path as the application shows, so it holds
    // wherever the temporary folder lies.
    EXPECT_EQ(view->messageLabel()->text().toStdString(),
              "The movie is at " + paths::shown(movie) + ". No file manager answered to show it.");
    // As plain text a path with angle brackets or ampersands appears as it is; with automatic
    // detection a label could read it as markup. The selection flag is what lets the user copy the
    // path.
    EXPECT_EQ(view->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view->messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(rig.bar->warningPopover()->isVisible());
    EXPECT_TRUE(std::filesystem::exists(movie));
    runEvents();
    // Leaves a picture of the notice among the test's artifacts to look at. Nothing is checked on
    // it, so a failed save doesn't fail the test.
    rig.bar->warningPopover()->grab().save(
        QString::fromStdString(artifactPath("recording-saved-notice.png").string()));
}

// A right-to-left override in the device's name, or in the folder the movie
// went to, reverses nothing of the notice's sentence around the path, as
// drawn and as a screen reader reads it; the device's name gives the movie's
// file name no override.
TEST_F(DeviceControlBarTest, AnOverrideInTheMoviesPathReordersNothingOfTheNotice) {
    struct Case {
        const char* what;
        std::string deviceName;
        std::string folder;
    };
    // The two places are treated differently. The device's name goes into the file name, where the
    // override must not arrive at all. The folder exists under its own name, so the override stays
    // in the path and the sentence has to keep it from reaching the words that follow.
    const std::vector<Case> cases{
        {"in the device's name", "iPhone \u202E71 enohPi", "Movies"},
        {"in the folder", "iPhone 17", "\u202Eseivom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = iPhoneSimulator();
        device.name = c.deviceName;
        BarRig rig(device);
        const auto movies = rig.dir.path() / c.folder;
        // Replaces the hook that BarRig set, so that the movie goes to this case's folder; it has
        // to happen before the recording starts, when the path is chosen.
        rig.model->media().recordingURL = [movies](const DeviceRecord& shown, RecordingFormat format) {
            return ScreenRecorder::defaultURL(shown.name, format, std::chrono::system_clock::now(), movies);
        };
        const auto movie = recordUntilTheNotice(rig);
        ASSERT_TRUE(rig.bar->warningPopover());
        // Checks the file name alone, as the folder in the second case rightly contains the
        // character.
        EXPECT_EQ(movie.filename().string().find("\u202E"), std::string::npos) << movie;
        auto* view = rig.bar->warningPopover()->findChild<ActionWarningView*>();
        ASSERT_TRUE(view);
        const QString after = QStringLiteral(". No file manager answered to show it.");
        // The label and the accessible description are set separately, so both are checked: the
        // beginning as text, and the closing sentence by where it would be drawn with the label's
        // own font.
        for (const QString& sentence : {view->messageLabel()->text(), view->accessibleDescription()}) {
            EXPECT_TRUE(sentence.startsWith(QStringLiteral("The movie is at "))) << sentence.toStdString();
            EXPECT_TRUE(drawnInOrderAfterTheRest(sentence, after, view->messageLabel()->font()))
                << sentence.toStdString();
        }
    }
}

TEST_F(DeviceControlBarTest, TheActionsMenuListsTheDevicesSectionsAndRunsThem) {
    // The texts are in the notation of menuTexts. Capture adds its items at the top and leaves out
    // what a device can't do: the foldable gets Rotate and Fold, the TV neither. The Android
    // emulator differs from the phone by a divider and Shake at the end.
    const struct {
        const char* kind;
        DeviceRecord record;
        std::optional<FoldPosture> posture;
        bool includesCapture;
        QStringList texts;
    } cases[] = {
        {"TV", realDevice("TV-1", "AppleTV"), std::nullopt, false,
         {"[Remote]", "Up", "Down", "Left", "Right", "Select", "Menu (Back)", "Play/Pause", "[System]",
          "App Switcher", "Control Center"}},
        {"headset", realDevice("VISION-1", "RealityDevice"), std::nullopt, false,
         {"[Buttons]", "Digital Crown", "|", "Inspect Web Views…"}},
        {"Android phone", androidPhone(), std::nullopt, false,
         {"[System]", "Notifications", "Quick Settings", "[Buttons]", "Volume Up", "Volume Down", "Mute",
          "Assistant", "Power"}},
        {"Android emulator", androidEmulator(), std::nullopt, false,
         {"[System]", "Notifications", "Quick Settings", "[Buttons]", "Volume Up", "Volume Down", "Mute",
          "Assistant", "Power", "|", "Shake"}},
        {"watch", realDevice("WATCH-1", "Watch"), std::nullopt, false,
         {"[System]", "Control Center", "Notification Center", "Spotlight Search", "[Buttons]",
          "Turn Digital Crown Up", "Turn Digital Crown Down", "Siri", "Lock"}},
        {"foldable, narrow", foldableSimulator(), FoldPosture::book, true,
         {"Save Screenshot", "Record Screen", "Rotate >", "Fold >", "|", "[System]", "Control Center",
          "Notification Center", "Spotlight Search", "[Buttons]", "Volume Up", "Volume Down", "Mute", "Siri", "Lock",
          "|", "Shake", "|", "Inspect Web Views…"}},
        {"TV, narrow", realDevice("TV-2", "AppleTV"), std::nullopt, true,
         {"Save Screenshot", "Record Screen", "|", "[Remote]", "Up", "Down", "Left", "Right", "Select",
          "Menu (Back)", "Play/Pause", "[System]", "App Switcher", "Control Center"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        BarRig rig(c.record, c.posture);
        // The menu is made directly with the wanted flag, which tests the narrow form without
        // squeezing the bar until it switches rows.
        DeviceActionsMenu menu(shareService(rig.model, &AppModel::media), rig.session, c.includesCapture);
        EXPECT_EQ(menuTexts(menu.itemsMenu()), c.texts);
    }

    // Items drive the engine as device actions: the remote's arrows swipe,
    // a refusal becomes the bar's warning.
    BarRig tv(realDevice("TV-3", "AppleTV"));
    auto* more = tv.member<DeviceActionsMenu>();
    more->rebuild();
    menuItem(more->itemsMenu(), "Up")->trigger();
    // An arrow of the remote has no button of its own on the engine; Up is sent as a short swipe,
    // from 0.4 to 0.6 in height at the middle of the width.
    EXPECT_TRUE(tv.sawCall("swipe 0.5,0.4 0.5,0.6"));
    tv.engine->refuse("press select");
    menuItem(more->itemsMenu(), "Select")->trigger();
    ASSERT_TRUE(runEventsUntil([&] { return tv.bar->warningPopover() != nullptr; }));
    EXPECT_EQ(tv.bar->warningPopover()->findChild<ActionWarningView*>()->titleLabel()->text(),
              QStringLiteral("Couldn't press Select on the remote"));
    // Up and Select are both counted, although the engine refused Select: the feature counts the
    // attempt, not its success.
    EXPECT_EQ(tv.features, (std::vector<std::string>{"tv_remote", "tv_remote"}));

    // The fold picker asks for a preset the hinge isn't at, and only then.
    BarRig duo(foldableSimulator(), FoldPosture::book);
    DeviceActionsMenu narrow(shareService(duo.model, &AppModel::media), duo.session, true);
    auto* foldMenu = menuItem(narrow.itemsMenu(), "Fold")->menu();
    ASSERT_TRUE(foldMenu);
    EXPECT_TRUE(menuItem(foldMenu, "Half Open")->isChecked());
    // Half Open is the book posture the device is already in, so choosing it leaves the request
    // empty. Closed is a different preset and sets one, which shows that the first result wasn't
    // just a dead menu.
    menuItem(foldMenu, "Half Open")->trigger();
    EXPECT_FALSE(duo.session->hingeRequest().get());
    menuItem(foldMenu, "Closed")->trigger();
    ASSERT_TRUE(duo.session->hingeRequest().get());
    EXPECT_EQ(*duo.session->hingeRequest().get(), HingePosition::preset(FoldPosture::closed));
}

TEST_F(DeviceControlBarTest, TheStatusChipSumsUpTheMirror) {
    BarRig rig(iPhoneSimulator());
    auto status = [&](EngineStatus::Phase phase, bool inputReady, const std::string& path, bool slow = false) {
        EngineStatus next(phase, "Waiting for the picture", inputReady, path, "");
        next.slowWiFi = slow;
        // Tells the session directly and then waits until it holds this very status, because the
        // texts are read from the session and would otherwise describe the previous one.
        rig.engine->onStatusChange()(next);
        runEventsUntil([&] { return rig.session->status().get() == next; });
    };
    // One fixed moment is passed to each reading, so the four-second rule below can be tested to
    // the second without waiting.
    const auto now = std::chrono::system_clock::now();

    status(EngineStatus::Phase::streaming, true, "Shared memory");
    auto text = MirrorStatusText::of(*rig.session, now);
    EXPECT_EQ(text.status, "Live");
    EXPECT_EQ(text.accessibleLabel, "Live");
    EXPECT_EQ(text.help, "Show the stream's and the device's details");
    // One line each for the state with its frame rate, the kind of device, the way the picture
    // comes, and the input. In the next case the path is empty, and its line is left out instead
    // of standing blank.
    EXPECT_EQ(text.summary, "Live · 0 fps\niOS Simulator\nShared memory\nInput ready");

    // The picture flows but input doesn't reach the device.
    status(EngineStatus::Phase::streaming, false, "");
    text = MirrorStatusText::of(*rig.session, now);
    EXPECT_TRUE(text.inputBlocked);
    EXPECT_EQ(text.accessibleLabel, rig.session->statusText());
    EXPECT_EQ(text.summary, rig.session->statusText() + "\niOS Simulator\nInput unavailable");

    // Slow Wi-Fi while live: the chip says so, and opens its notice once.
    status(EngineStatus::Phase::streaming, true, "Wi-Fi", true);
    text = MirrorStatusText::of(*rig.session, now);
    EXPECT_EQ(text.accessibleLabel, "Live, slow Wi-Fi");
    EXPECT_EQ(text.help, "Slow Wi-Fi: mirroring in lower quality. Show the stream's and the device's details");
    auto* chip = rig.bar->row(0)->findChild<MirrorStatusChip*>();
    // The window is made active and that is waited for first, so that the notice, which comes up
    // unasked, has an active window to open over.
    rig.bar->activateWindow();
    ASSERT_TRUE(runEventsUntil([&] { return rig.bar->isActiveWindow(); }));
    ASSERT_TRUE(runEventsUntil([&] { return chip->popover() == MirrorStatusChip::Popover::slowWiFi; }));
    // Kept on the session rather than the chip, which is what makes the notice appear once per
    // session.
    EXPECT_TRUE(rig.session->slowWiFiAlerted);
    // Dismissed, it doesn't come back for this session; a click shows the
    // details instead.
    chip->popoverWindow()->close();
    ASSERT_TRUE(runEventsUntil([&] { return !chip->popover(); }));
    // Goes back to normal Wi-Fi and then to slow again, so that the session sees a new change to
    // slow. Repeating the same status would not show whether the notice is held back.
    status(EngineStatus::Phase::streaming, true, "Wi-Fi");
    status(EngineStatus::Phase::streaming, true, "Wi-Fi", true);
    runEvents();
    EXPECT_FALSE(chip->popover());
    // The click opens the details even though the Wi-Fi is slow, and a second click closes them
    // again.
    chip->click();
    EXPECT_EQ(chip->popover(), MirrorStatusChip::Popover::details);
    chip->click();
    EXPECT_FALSE(chip->popover());

    // An agent acting on the device shows for four seconds after its action.
    rig.session->setLastAgentAction(now);
    // The mark lasts for less than four seconds: three seconds after the action it is on, at
    // exactly four it is off. The summary is compared by its first 20 characters, up to the blank
    // after "driving", since what follows isn't part of this check.
    EXPECT_TRUE(MirrorStatusText::of(*rig.session, now + std::chrono::seconds(3)).agentDriving);
    EXPECT_EQ(MirrorStatusText::of(*rig.session, now + std::chrono::seconds(3)).accessibleLabel, "Agent is driving");
    EXPECT_FALSE(MirrorStatusText::of(*rig.session, now + std::chrono::seconds(4)).agentDriving);
    EXPECT_EQ(MirrorStatusText::of(*rig.session, now + std::chrono::seconds(3)).summary.substr(0, 20),
              "An agent is driving ");
}

TEST_F(DeviceControlBarTest, TheChipGlidesToItsNewWidthWhenTheAgentsMarkComesAndGoes) {
    BarRig rig(iPhoneSimulator());
    auto status = [&](EngineStatus::Phase phase, bool inputReady, const std::string& path,
                      bool slow = false) {
        EngineStatus next(phase, "Waiting for the picture", inputReady, path, "");
        next.slowWiFi = slow;
        rig.engine->onStatusChange()(next);
        runEventsUntil([&] { return rig.session->status().get() == next; });
    };
    status(EngineStatus::Phase::streaming, true, "USB");
    auto* chip = rig.bar->row(0)->findChild<MirrorStatusChip*>();
    ASSERT_TRUE(chip && chip->showsText());
    ASSERT_TRUE(runEventsUntil([&] { return chip->isVisible(); }));
    // The width at rest with the short text, taken once the chip is visible. The glide below has
    // to start from here.
    const int live = chip->width();
    // The agent acts: "Agent is driving" is wider than "Live".
    rig.session->setLastAgentAction(std::chrono::system_clock::now());
    // The size hint gives the new width at once, while width() still lags behind during the glide.
    // That difference is what the next checks rely on, so no events may run before them.
    const int wide = chip->sizeHint().width();
    ASSERT_GT(wide, live);
    EXPECT_TRUE(chip->isResizing());
    EXPECT_LT(chip->width(), wide) << "not at once";
    ASSERT_TRUE(runEventsUntil([&] { return !chip->isResizing(); }));
    EXPECT_EQ(chip->width(), wide);
    // A change that isn't the agent's mark takes its width at once.
    status(EngineStatus::Phase::connecting, false, "USB");
    // The status helper has run events by now, so the chip has already had the chance to begin a
    // glide. Its width must equal its hint all the same, since a new status isn't meant to glide.
    EXPECT_FALSE(chip->isResizing());
    EXPECT_EQ(chip->width(), chip->sizeHint().width());
}

TEST_F(DeviceControlBarTest, BarButtonsTakeTheirGroupsAxis) {
    BarGroup row(Qt::Horizontal);
    BarGroup column(Qt::Vertical);
    auto* across = new BarButton("Home", "house", "Home", {});
    auto* down = new BarButton("Home", "house", "Home", {});
    row.add(across);
    column.add(down);
    // Both buttons were made with the same arguments, so the difference comes from the group they
    // were added to: 34 by 28 in a row, 28 square in a column. The group itself is 38 thick across
    // its axis either way.
    EXPECT_EQ(across->size(), QSize(34, 28));
    EXPECT_EQ(down->size(), QSize(28, 28));
    EXPECT_EQ(row.height(), 38);
    EXPECT_EQ(column.width(), 38);
}

TEST_F(DeviceControlBarTest, EverySymbolOfTheBarAndItsMenuIsDrawn) {
    // These names are listed by hand because the controls that draw them don't take them from
    // ControlBarItems. The loop below adds those of the navigation and menu items for several
    // kinds of device; a name that comes twice is simply checked twice. A new symbol used outside
    // ControlBarItems has to be added here.
    std::vector<std::string> symbols{"camera.viewfinder", "record.circle", "stop.circle", "stop.circle.fill",
                                     "rotate.left", "rotate.right", "ellipsis", "safari", "sparkles",
                                     "hand.raised.slash", "wifi.exclamationmark", "info.circle.fill",
                                     "exclamationmark.triangle.fill", "iphone.duo", "iphone.duo.open.landscape",
                                     "iphone.duo.open.partial.landscape"};
    for (const auto& record : {iPhoneSimulator(), androidPhone(), androidEmulator(), realDevice("W", "Watch"),
                               realDevice("T", "AppleTV"), realDevice("V", "RealityDevice")}) {
        for (const auto& item : ControlBarItems::navigation(record)) symbols.push_back(item.symbol);
        for (const auto& section : ControlBarItems::actionSections(record))
            for (const auto& item : section.items) symbols.push_back(item.symbol);
    }
    for (const auto& symbol : symbols) {
        // Two checks, since a name can be known and still yield no picture; the pixmap proves that
        // something can be drawn at 16 by 16.
        EXPECT_TRUE(Icons::known(symbol)) << symbol;
        EXPECT_FALSE(Icons::symbol(symbol, Qt::black).pixmap(16, 16).isNull()) << symbol;
    }
}

TEST_F(DeviceControlBarTest, TheScreenshotButtonSavesThePictureAndCopiesIt) {
    BarRig rig(iPhoneSimulator());
    auto pasteboard = std::make_shared<MemoryPasteboard>();
    // The general pasteboard is shared by the whole process, so the test's own is put in before
    // the click and taken out at the end; otherwise later tests would go on writing to it.
    HostPasteboard::setGeneral(pasteboard);
    const auto desktop = rig.dir / "Desktop";
    std::filesystem::create_directories(desktop);
    int shutters = 0;
    // These hooks keep the test off the user's desktop and silent: the picture goes to a temporary
    // folder, and the shutter sound becomes a count.
    rig.bar->desktopFolder = [desktop] { return desktop; };
    rig.bar->playShutterSound = [&] { ++shutters; };

    auto picture = std::make_shared<RGBAImage>();
    picture->width = 30;
    picture->height = 60;
    picture->pixels.assign(std::size_t(30 * 60 * 4), 200);
    // The frame is displayed from another thread, as a mirror would deliver it, and joined, so it
    // is complete before the test goes on. The picture is 30 by 60 with four bytes a pixel, 7,200
    // in all.
    EndingThread([&] { rig.engine->picture->display(picture); }).join();
    rig.session->updateGeometry();
    // The session learns the size through events after updateGeometry. Waiting for 30 by 60 makes
    // sure there is a picture before the click asks for one.
    ASSERT_TRUE(runEventsUntil([&] { return rig.session->frameSize().get() == Size{30, 60}; }));

    QTest::mouseClick(rig.button("Screenshot"), Qt::LeftButton);
    // The saved path is set when the work is done, so the file, the pasteboard and the shutter
    // count can be checked right after it without waiting again.
    ASSERT_TRUE(runEventsUntil([&] { return rig.session->savedScreenshot().get().has_value(); }));
    const std::filesystem::path saved = rig.session->savedScreenshot().get()->path;
    EXPECT_EQ(saved.parent_path(), desktop);
    EXPECT_EQ(saved.extension(), ".png");
    EXPECT_TRUE(std::filesystem::exists(saved));
    ASSERT_TRUE(pasteboard->image());
    EXPECT_EQ(pasteboard->image()->width, 30);
    EXPECT_EQ(shutters, 1);
    HostPasteboard::setGeneral(nullptr);
}

// The screenshot button's help names where the picture goes in words: the
// desktop folder, else the pictures folder, else the home folder, never a
// bare "~".
TEST_F(DeviceControlBarTest, TheScreenshotHelpNamesItsFolderInWords) {
    TempDir home;
    ScopedEnv homeFolder{"HOME", home.path().string()};
    ScopedEnv desktopFolder{"XDG_DESKTOP_DIR", (home / "Desktop").string()};
    ScopedEnv picturesFolder{"XDG_PICTURES_DIR", (home / "Pictures").string()};
    struct Case {
        const char* made;  // the folder made before the bar, none: none
        const char* words;
    };
    // The order of the cases matters, because folders made for one stay for the next. First
    // neither exists, then Pictures alone, and at last both, which shows that the desktop is
    // preferred over the pictures folder and not merely found.
    for (const Case c : {Case{nullptr, "your home folder"}, Case{"Pictures", "the Pictures folder"},
                         Case{"Desktop", "the Desktop"}}) {
        if (c.made) std::filesystem::create_directories(home / c.made);
        // A new rig for each case, built after the folder is made, so that the bar's help is
        // worked out from the folders that exist by then.
        BarRig rig(iPhoneSimulator());
        ASSERT_TRUE(rig.button("Screenshot"));
        EXPECT_EQ(rig.button("Screenshot")->toolTip().toStdString(),
                  std::string("Save a screenshot to ") + c.words + " and copy it (Ctrl+S)");
    }
}
