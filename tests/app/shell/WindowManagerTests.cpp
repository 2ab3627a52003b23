// The window manager: one window per identifier or value, an open one
// brought forward rather than doubled, and the restorable windows open at a
// quit back at the next launch with their frames.
#include <gtest/gtest.h>

#include <set>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <nlohmann/json.hpp>

#include "QtTestSupport.h"
#include "foundation/UserDefaults.h"
#include "shell/WindowManager.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct WindowManagerFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    int made = 0;

    void SetUp() override { qtApplication(); }

    void declareScenes(WindowManager& windows) {
        auto make = [this](const QString& value) {
            ++made;
            auto* window = new QWidget;
            window->setObjectName(value);
            return window;
        };
        windows.declare({QStringLiteral("main"), false, QStringLiteral("Tolvane"), QSize(1280, 900), true, make, {}, {}});
        windows.declare({QString(), true, QStringLiteral("Device"), QSize(700, 980), true, make, {}, {}});
        windows.declare({QStringLiteral("about"), false, QStringLiteral("About Tolvane"), {}, false,
                         make, {}, {}});
        windows.declare({QStringLiteral("document"), true, QStringLiteral("Document"), {}, true, make,
                         QStringLiteral("THIRD_PARTY_NOTICES"), {}});
    }
};

}  // namespace

TEST_F(WindowManagerFixture, EachIdentifierOrValueHasOneWindowAndAnOpenOneComesForward) {
    WindowManager windows(defaults);
    declareScenes(windows);

    QWidget* main = windows.open("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->windowTitle(), "Tolvane");
    EXPECT_EQ(main->size(), QSize(1280, 900).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
    EXPECT_EQ(windows.open("main"), main);
    EXPECT_EQ(made, 1);

    // Device windows are found by their value alone.
    QWidget* first = windows.openValue("UDID-1");
    QWidget* second = windows.openValue("UDID-2");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(windows.openValue("UDID-1"), first);
    EXPECT_EQ(windows.window(QString(), "UDID-2"), second);
    EXPECT_EQ(made, 3);

    // A document window without a name shows the acknowledgements; a
    // device window without a value shows nothing and isn't opened.
    QWidget* notices = windows.open("document");
    ASSERT_TRUE(notices);
    EXPECT_EQ(notices->objectName(), "THIRD_PARTY_NOTICES");
    EXPECT_EQ(windows.open("document", "THIRD_PARTY_NOTICES"), notices);
    EXPECT_EQ(windows.openValue(QString()), nullptr);
    EXPECT_EQ(windows.open("nowhere"), nullptr);

    // A closed window is forgotten: opening it again makes a new one.
    first->close();
    ASSERT_TRUE(runEventsUntil([&] { return !windows.window(QString(), "UDID-1"); }));
    EXPECT_EQ(windows.window(QString(), "UDID-2"), second);
    QWidget* again = windows.openValue("UDID-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(made, 5);
    for (auto& open : windows.openWindows()) delete open.widget.data();
}

TEST_F(WindowManagerFixture, RestorableWindowsOpenAtAQuitComeBackWithTheirFrames) {
    {
        WindowManager windows(defaults);
        declareScenes(windows);
        windows.open("main")->setGeometry(40, 60, 1000, 700);
        windows.openValue("UDID-1");
        windows.open("about");  // never restored
        windows.open("document", "EULA");
        windows.saveOpenWindows();
        for (auto& open : windows.openWindows()) delete open.widget.data();
    }
    made = 0;
    WindowManager windows(defaults);
    declareScenes(windows);
    EXPECT_EQ(windows.restoreOpenWindows(), 3);
    EXPECT_EQ(made, 3);
    ASSERT_TRUE(windows.window("main"));
    // Inside the screen with the frame the platform drew around the windows
    // kept (none on some).
    QMargins frame;
    if (const auto kept = defaults->object(WindowManager::windowDecorationKey))
        frame = QMargins((*kept)[0].get<int>(), (*kept)[1].get<int>(), (*kept)[2].get<int>(), (*kept)[3].get<int>());
    EXPECT_EQ(windows.window("main")->size(),
              QSize(1000, 700).boundedTo(
                  QGuiApplication::primaryScreen()->availableGeometry().marginsRemoved(frame).size()));
    EXPECT_TRUE(windows.window(QString(), "UDID-1"));
    EXPECT_TRUE(windows.window("document", "EULA"));
    EXPECT_FALSE(windows.window("about"));
    for (auto& open : windows.openWindows()) delete open.widget.data();
}

TEST_F(WindowManagerFixture, NewAndRestoredWindowsOpenOnTheMainWindowsScreenInsideItsArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    WindowManager windows(defaults);
    declareScenes(windows);
    // A settings window and a device window taller than the screen leaves.
    windows.declare({QStringLiteral("settings"), false, QStringLiteral("Settings"),
                     QSize(area.width() / 2, area.height() + 200), false,
                     [](const QString&) { return new QWidget; }, {}, {}});
    QWidget* main = windows.open("main");
    main->setGeometry(QRect(area.topLeft() + QPoint(10, 10), area.size() / 2));
    for (QWidget* window : {windows.open("settings"), windows.openValue("UDID-TALL")}) {
        ASSERT_TRUE(window);
        EXPECT_TRUE(area.contains(window->geometry())) << window->geometry().y() << "+" << window->height();
        EXPECT_EQ(window->screen(), main->screen());
    }
    // Over the main window, where there is room for it.
    EXPECT_NEAR(windows.window("settings")->geometry().center().x(), main->geometry().center().x(), 1);

    // A frame kept partly below the screen's bottom comes back inside it.
    defaults->set(WindowManager::windowFramesKey,
                  nlohmann::json{{"document/EULA", {area.left() + 20, area.bottom() - 100, 300, 400}}});
    QWidget* document = windows.open("document", "EULA");
    EXPECT_TRUE(area.contains(document->geometry())) << document->geometry().y();
    EXPECT_EQ(document->size(), QSize(300, 400).boundedTo(area.size()));
    for (auto& open : windows.openWindows()) delete open.widget.data();
}

// Restored before any of the app's windows shows, a window fits the screen
// with the title bar and borders the desktop drew around the last run's
// windows, and comes back where its frame was, not a title bar lower; a
// kept frame of the wrong shape counts as none.
TEST_F(WindowManagerFixture, ARestoredFrameFitsTheScreenWithTheTitleBarTheLastRunHad) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        nlohmann::json decoration;
        QMargins frame;
    };
    const std::vector<Case> cases{
        {"a title bar and borders", nlohmann::json::array({2, 30, 2, 2}), QMargins(2, 30, 2, 2)},
        {"none kept", nullptr, QMargins()},
        {"a negative side", nlohmann::json::array({2, -30, 2, 2}), QMargins()},
        {"three sides", nlohmann::json::array({2, 30, 2}), QMargins()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->set(WindowManager::windowDecorationKey, c.decoration);
        const QRect inside = area.marginsRemoved(c.frame);
        WindowManager windows(defaults);
        declareScenes(windows);
        // Kept partly below the screen's bottom, and taller than the screen.
        defaults->set(WindowManager::windowFramesKey,
                      nlohmann::json{{"document/EULA", {area.left() + 20, area.bottom() - 100, 300, 400}},
                                     {"document/Tall", {area.left() + 40, area.top(), 300, area.height() + 50}},
                                     {"document/Inside", {area.left() + 60, area.top() + 80, 300, 200}}});
        for (const char* value : {"EULA", "Tall"}) {
            QWidget* document = windows.open("document", value);
            ASSERT_TRUE(document);
            EXPECT_TRUE(inside.contains(document->geometry()))
                << value << ": " << document->geometry().y() << "+" << document->height() << " in "
                << inside.y() << "+" << inside.height();
        }
        QWidget* kept = windows.open("document", "Inside");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->geometry().topLeft(), area.topLeft() + QPoint(60 + c.frame.left(), 80 + c.frame.top()));
        for (auto& open : windows.openWindows()) delete open.widget.data();
    }
}

// A window the screen left out of reach (the screen shrank under it, or it
// was moved off) is fitted into the screen's available area as a restored
// one is: when the area changes, and when a command brings it up. A least
// size that grew past the screen (a large font) is cut to it.
TEST_F(WindowManagerFixture, AWindowOutOfReachIsFittedWhenTheScreenChangesOrItIsBroughtUp) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QRect at;
        QSize least;
    };
    const std::vector<Case> cases{
        {"wholly off", QRect(area.right() + 400, area.bottom() + 300, 400, 300), {}},
        {"partly off", QRect(area.right() - 100, area.top() + 50, 400, 300), {}},
        {"larger than the screen", QRect(area.left() - 50, area.top(), area.width() + 300, area.height() + 200), {}},
        {"its least size larger than the screen", QRect(area.left() + 10, area.top() + 10, 400, 300),
         QSize(area.width() + 100, area.height() + 100)},
    };
    for (const bool broughtUp : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (broughtUp ? ", brought up" : ", the screen changed"));
            WindowManager windows(defaults);
            declareScenes(windows);
            QWidget* document = windows.open("document", "EULA");
            ASSERT_TRUE(document);
            if (c.least.isValid()) document->setMinimumSize(c.least);
            document->setGeometry(c.at);
            if (broughtUp)
                ASSERT_EQ(windows.open("document", "EULA"), document);
            else
                windows.fitOpenWindows();
            EXPECT_TRUE(area.contains(document->geometry()))
                << document->geometry().x() << "," << document->geometry().y() << " "
                << document->geometry().width() << "x" << document->geometry().height();
            for (auto& open : windows.openWindows()) delete open.widget.data();
        }
    }
}

// A least size cut for a screen that shrank comes back as the screen grows
// again, as far as the screen allows: a window cut once stayed squeezable
// below what its content needs on every larger screen after.
TEST_F(WindowManagerFixture, ALeastSizeCutForAShrunkScreenComesBackWhenItGrowsAgain) {
    QWidget window;
    window.setMinimumSize(700, 500);
    EXPECT_EQ(WindowManager::capLeastSize(&window, QSize(1024, 768)), QSize(700, 500));
    EXPECT_EQ(window.minimumSize(), QSize(700, 500));
    EXPECT_EQ(WindowManager::capLeastSize(&window, QSize(640, 480)), QSize(640, 480));
    EXPECT_EQ(window.minimumSize(), QSize(640, 480));
    EXPECT_EQ(WindowManager::capLeastSize(&window, QSize(680, 400)), QSize(680, 400));
    EXPECT_EQ(window.minimumSize(), QSize(680, 400)) << "raised as far as the room allows";
    EXPECT_EQ(WindowManager::capLeastSize(&window, QSize(1280, 800)), QSize(700, 500));
    EXPECT_EQ(window.minimumSize(), QSize(700, 500)) << "its own least size again";
    // A least size the window changes meanwhile is its own from then on.
    window.setMinimumSize(300, 200);
    EXPECT_EQ(WindowManager::capLeastSize(&window, QSize(1280, 800)), QSize(300, 200));
}

// Device windows restored without a kept frame open over the main window
// each a step down and to the right of the last, never exactly over another.
TEST_F(WindowManagerFixture, WindowsRestoredWithoutAKeptFrameDontLieOverEachOther) {
    defaults->set(WindowManager::openWindowsKey,
                  nlohmann::json::array({nlohmann::json::array({"main", ""}), nlohmann::json::array({"", "UDID-1"}),
                                         nlohmann::json::array({"", "UDID-2"}), nlohmann::json::array({"", "UDID-3"})}));
    WindowManager windows(defaults);
    declareScenes(windows);
    ASSERT_EQ(windows.restoreOpenWindows(), 4);
    std::set<std::pair<int, int>> corners;
    for (const auto& open : windows.openWindows()) {
        ASSERT_TRUE(open.widget);
        corners.insert({open.widget->x(), open.widget->y()});
    }
    EXPECT_EQ(corners.size(), 4u);
    for (auto& open : windows.openWindows()) delete open.widget.data();
}

TEST_F(WindowManagerFixture, StoredWindowListsOfTheWrongShapeRestoreNothing) {
    for (const auto& stored : {nlohmann::json("main"), nlohmann::json::array({"main"}),
                               nlohmann::json::array({nlohmann::json::array({"about", ""})}),
                               nlohmann::json::array({nlohmann::json::array({1, 2})})}) {
        defaults->set(WindowManager::openWindowsKey, stored);
        WindowManager windows(defaults);
        declareScenes(windows);
        EXPECT_EQ(windows.restoreOpenWindows(), 0) << stored.dump();
    }
}

TEST_F(WindowManagerFixture, AnOpenWindowAskedForAgainHearsOfItBeforeComingForward) {
    WindowManager windows(defaults);
    std::vector<QWidget*> reopened;
    WindowManager::Scene settings;
    settings.identifier = QStringLiteral("settings");
    settings.make = [](const QString&) { return new QWidget; };
    settings.reopened = [&](QWidget* window) { reopened.push_back(window); };
    windows.declare(std::move(settings));
    QWidget* window = windows.open("settings");
    ASSERT_TRUE(window);
    EXPECT_TRUE(reopened.empty());
    EXPECT_EQ(windows.open("settings"), window);
    EXPECT_EQ(reopened, std::vector<QWidget*>{window});
    delete window;
}

// Opened without the keyboard (for an agent's request) while the user works
// in a device's window: the main window comes minimised, to ask for
// attention from the taskbar, rather than over the window the user is in;
// asked for again, it stays as it is. (Where the keyboard goes the windowed
// tests read off the X server: the offscreen platform gives it to any window
// that shows.)
TEST_F(WindowManagerFixture, AWindowOpenedWithoutTheKeyboardComesMinimisedBesideTheUsersWindow) {
    WindowManager windows(defaults);
    declareScenes(windows);
    QWidget* device = windows.openValue("UDID-1");
    ASSERT_TRUE(device);
    ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == device; }));

    QWidget* main = windows.open("main", {}, WindowManager::Keyboard::leave);
    ASSERT_TRUE(main);
    runEvents();
    EXPECT_TRUE(main->isMinimized());
    EXPECT_EQ(windows.open("main", {}, WindowManager::Keyboard::leave), main);
    runEvents();
    EXPECT_TRUE(main->isMinimized());
    for (auto& open : windows.openWindows()) delete open.widget.data();
}
