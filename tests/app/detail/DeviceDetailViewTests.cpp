// The device detail view over a real app model and session: the banner in
// the middle follows the status phase (the progress banner lets clicks
// through to the mirror), each window keeps its own zoom (fitted kept as
// 0) and gets it back, a streaming iPhone's apps that use the camera or
// microphone bring up the sensor warning whose buttons stop the mirror or
// dismiss it, a saved screenshot brings up its card, the window is titled
// after the device, and only a window with an inspector gets the toggle.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "DetailRig.h"
#include "XvfbDisplay.h"
#include "common/PaneToggle.h"
#include "common/SceneStorage.h"
#include "detail/AttentionBanner.h"
#include "detail/DeviceDetailView.h"
#include "detail/ProgressBanner.h"
#include "detail/ScreenshotSavedBanner.h"
#include "detail/SensorMirroringWarning.h"
#include "mirror/MirrorCanvas.h"
#include "mirror/MirrorZoom.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Phase = EngineStatus::Phase;

struct DetailViewFixture : ::testing::Test {
    void SetUp() override { qtApplication(); }

    std::unique_ptr<DeviceDetailView> makeView(DetailRig& rig, const std::string& window = "test") {
        auto view = std::make_unique<DeviceDetailView>(rig.model, rig.session, rig.openWindow(),
                                                       std::make_shared<SceneStorage>(rig.defaults, window));
        view->resize(700, 800);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
    static bool inside(const QWidget* widget, const QWidget* ancestor) {
        for (auto* at = widget; at; at = at->parentWidget())
            if (at == ancestor) return true;
        return false;
    }
};

TEST_F(DetailViewFixture, TheBannerInTheMiddleFollowsTheStatusPhase) {
    enum class Banner { none, progress, attention };
    struct Case {
        EngineStatus status;
        Banner banner;
    };
    const DeviceRecord phone = detailIPhone();
    const DeviceIssue locked = DeviceIssue(DeviceIssue::Case::locked);
    const std::vector<Case> cases{
        {detailStatus(Phase::preparing, "Preparing the mirror…"), Banner::progress},
        {detailStatus(Phase::connecting, "Connecting over USB…"), Banner::progress},
        {detailStatus(Phase::needsAttention, "Locked", locked), Banner::attention},
        {detailStatus(Phase::failed, "The tunnel closed"), Banner::attention},
        {detailStatus(Phase::streaming, "Live"), Banner::none},
        {detailStatus(Phase::stopped, "Stopped"), Banner::none},
    };
    DetailRig rig(phone);
    auto view = makeView(rig);
    EXPECT_FALSE(view->progressBanner());
    EXPECT_FALSE(view->attentionBanner());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.status.phase)) + ": " + c.status.message);
        ASSERT_TRUE(rig.report(c.status));
        runEvents();
        auto* progress = view->progressBanner();
        auto* attention = view->attentionBanner();
        EXPECT_EQ(progress != nullptr, c.banner == Banner::progress);
        EXPECT_EQ(attention != nullptr, c.banner == Banner::attention);
        if (progress) {
            EXPECT_EQ(progress->message().toStdString(), c.status.message);
            // Centred over the part of the mirror the bars leave free, and
            // what lies under it for the mouse is the mirror.
            const QPoint middle = progress->geometry().center();
            EXPECT_NEAR(middle.x(), (view->width() - DeviceDetailView::controlInset) / 2, 2);
            EXPECT_NEAR(middle.y(), (view->height() - DeviceDetailView::controlInset) / 2, 2);
            EXPECT_TRUE(inside(view->childAt(middle), view->mirror())) << view->childAt(middle);
        }
        if (attention) {
            const DeviceIssue issue = c.status.issue.value_or(DeviceIssue::unknown(c.status.message));
            EXPECT_EQ(attention->symbol(), issue.symbolName());
            // A trouble without an issue reads as the unknown issue's title
            // and hint for the device; its message is the detail.
            const DeviceIssue worded = issue.isUnknown() ? DeviceIssue::unknown({}) : issue;
            EXPECT_EQ(attention->title().toStdString(), worded.title(phone).localized);
            EXPECT_EQ(attention->hint().toStdString(), worded.hint(phone).localized);
            EXPECT_EQ(attention->detail().toStdString(), issue.isUnknown() ? c.status.message : "");
            EXPECT_TRUE(inside(view->childAt(attention->geometry().center()), attention));
        }
    }
}

// What the connection reported is for whoever debugs it: the banner says
// what it means for the user and keeps the report under "Details", a
// toggle that a screen reader finds, opens and then reads the report in.
TEST_F(DetailViewFixture, TheAttentionBannerKeepsAConnectionsOwnWordsUnderDetails) {
    const DeviceRecord phone = detailIPhone();
    const std::string report = "Wi-Fi: no RSD answered on CoreDevice's tunnel (0 closed)";
    DetailRig rig(phone);
    auto view = makeView(rig);
    ASSERT_TRUE(rig.report(detailStatus(Phase::failed, report)));
    ASSERT_TRUE(runEventsUntil([&] { return view->attentionBanner() != nullptr; }));
    auto* banner = view->attentionBanner();
    runEvents();

    EXPECT_EQ(banner->title(), "Can't Connect to Detail iPhone");
    EXPECT_EQ(banner->hint().toStdString(), DeviceIssue::unknown({}).hint(phone).localized);
    EXPECT_EQ(banner->hint().indexOf(QStringLiteral("RSD")), -1);
    auto* toggle = banner->detailsToggle();
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_FALSE(banner->showsDetail());
    EXPECT_EQ(banner->detail().toStdString(), report);
    view->grab().save(QString::fromStdString(artifactPath("attention-details-closed.png").string()));

    // What a screen reader is told: the banner by its title and hint, the
    // toggle as a checkable button named "Details" that it can press.
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(banner);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text(QAccessible::Name), banner->title());
    EXPECT_EQ(heard->text(QAccessible::Description), banner->hint());
    QAccessibleInterface* details = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->text(QAccessible::Name), "Details");
    EXPECT_TRUE(details->state().checkable);
    EXPECT_FALSE(details->state().checked);
    ASSERT_TRUE(details->actionInterface());
    details->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(runEventsUntil([&] { return banner->showsDetail(); }));
    EXPECT_TRUE(details->state().checked);
    auto* shown = banner->findChild<QLabel*>(QStringLiteral("attentionDetail"));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(shown);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->state().invisible);
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(), report);
    runEvents();
    view->grab().save(QString::fromStdString(artifactPath("attention-details-open.png").string()));

    // Another report starts closed; an issue of its own has no details.
    ASSERT_TRUE(rig.report(detailStatus(Phase::failed, "The tunnel closed")));
    ASSERT_TRUE(runEventsUntil([&] { return banner->detail() == "The tunnel closed"; }));
    EXPECT_FALSE(banner->showsDetail());
    ASSERT_TRUE(rig.report(detailStatus(Phase::needsAttention, "Locked", DeviceIssue(DeviceIssue::Case::locked))));
    ASSERT_TRUE(runEventsUntil([&] { return view->attentionBanner() && view->attentionBanner()->detail().isEmpty(); }));
    EXPECT_FALSE(view->attentionBanner()->detailsToggle()->isVisible());
}

TEST_F(DetailViewFixture, EachWindowKeepsItsZoomAndAFittedOneIsKeptAsZero) {
    DetailRig rig;
    SceneStorage storage(rig.defaults, "test");
    SceneStorage other(rig.defaults, "other");
    {
        auto view = makeView(rig);
        // A first window is fitted and stores nothing until the user zooms.
        EXPECT_EQ(view->zoom()->scale(), std::nullopt);
        EXPECT_EQ(storage.number(DeviceDetailView::zoomKey), std::nullopt);
        EXPECT_TRUE(rig.features.empty());
        view->zoom()->setScale(1.5);
        runEvents();
        EXPECT_EQ(storage.number(DeviceDetailView::zoomKey), 1.5);
        EXPECT_EQ(rig.features, std::vector<std::string>{"zoom"});
    }
    {
        // Opened again, the window comes back at its zoom, without counting
        // a use; another window keeps its own.
        auto view = makeView(rig);
        auto elsewhere = makeView(rig, "other");
        EXPECT_EQ(view->zoom()->scale(), 1.5);
        EXPECT_EQ(elsewhere->zoom()->scale(), std::nullopt);
        EXPECT_EQ(rig.features.size(), 1u);
        EXPECT_EQ(other.number(DeviceDetailView::zoomKey), std::nullopt);
        // The mirror and the menus use that same zoom.
        EXPECT_EQ(view->mirror()->zoom(), view->zoom());
        FocusedValues values;
        view->publishFocusedValues(values);
        EXPECT_EQ(values.mirrorZoom, view->zoom());
        EXPECT_EQ(values.deviceSession, rig.session);

        view->zoom()->setScale(std::nullopt);
        runEvents();
        EXPECT_EQ(storage.number(DeviceDetailView::zoomKey), 0.0);
    }
    auto view = makeView(rig);
    EXPECT_EQ(view->zoom()->scale(), std::nullopt);
}

TEST_F(DetailViewFixture, AStreamingIPhonesAppThatUsesASensorBringsUpTheWarning) {
    struct Case {
        SensorUsage usage;
        std::string symbol;
    };
    const std::vector<Case> cases{
        {SensorUsage::microphone, "mic.fill"},
        {SensorUsage::camera, "camera.fill"},
        {SensorUsage::microphone.unionWith(SensorUsage::camera), "mic.fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol + " for " + std::to_string(c.usage.rawValue));
        EXPECT_EQ(SensorMirroringWarning::symbolFor(c.usage), c.symbol);
    }

    DetailRig rig;
    DeviceCtl::AppInfo app;
    app.bundleID = "com.example.recorder";
    app.name = "Recorder";
    app.path = "/var/containers/Bundle/Application/AAAA/Recorder.app";
    app.isDeveloperApp = true;
    rig.engine->apps = [app] { return std::vector<DeviceCtl::AppInfo>{app}; };
    rig.engine->sensors = [](const std::vector<std::string>&) {
        return std::optional<std::map<std::string, SensorUsage>>(
            std::map<std::string, SensorUsage>{{"com.example.recorder", SensorUsage::microphone}});
    };
    rig.engine->setRunning({RunningApp{
        7, "", "/private/var/containers/Bundle/Application/AAAA/Recorder.app/Recorder", "Running"}});
    auto view = makeView(rig);
    ASSERT_TRUE(rig.report(detailStatus(Phase::connecting, "Connecting…")));
    runEvents();
    EXPECT_FALSE(view->sensorWarning());
    // The watch starts on the turn to streaming.
    ASSERT_TRUE(rig.report(detailStatus(Phase::streaming, "Live")));
    ASSERT_TRUE(runEventsUntil([&] { return view->sensorWarning() != nullptr; }));
    auto* card = view->sensorWarning();
    EXPECT_EQ(card->symbol(), "mic.fill");
    EXPECT_EQ(card->warning().appName, "Recorder");
    EXPECT_LT(card->geometry().top(), 20);  // at the top of the window
    EXPECT_LE(card->width(), 360);

    QTest::mouseClick(card->dismissButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return !view->sensorWarning(); }));
    EXPECT_EQ(rig.session->sensorWarning().get(), std::nullopt);
    // Dismissed, the app is not warned about again in this session: not
    // once a whole check has run since (the one after it has begun).
    const int asked = rig.engine->runningAsked();
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->runningAsked() >= asked + 2; }, std::chrono::seconds(60)));
    runEvents();
    EXPECT_FALSE(view->sensorWarning());
}

TEST_F(DetailViewFixture, StopMirroringOnTheSensorWarningStopsTheDevicesMirror) {
    DetailRig rig;
    rig.engine->setRunning({});
    auto view = makeView(rig);
    // The session tells of the warning as its check would.
    DeviceCtl::AppInfo app;
    app.bundleID = "com.example.cam";
    app.name = "Cam";
    app.path = "/var/containers/Bundle/Application/BBBB/Cam.app";
    app.isDeveloperApp = true;
    rig.engine->apps = [app] { return std::vector<DeviceCtl::AppInfo>{app}; };
    rig.engine->sensors = [](const std::vector<std::string>&) {
        return std::optional<std::map<std::string, SensorUsage>>(
            std::map<std::string, SensorUsage>{{"com.example.cam", SensorUsage::camera}});
    };
    rig.engine->setRunning(
        {RunningApp{8, "", "/private/var/containers/Bundle/Application/BBBB/Cam.app/Cam", "Running"}});
    ASSERT_TRUE(rig.report(detailStatus(Phase::streaming, "Live")));
    ASSERT_TRUE(runEventsUntil([&] { return view->sensorWarning() != nullptr; }));
    EXPECT_EQ(view->sensorWarning()->symbol(), "camera.fill");
    QTest::mouseClick(view->sensorWarning()->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return rig.model->stoppedUDIDs().get().count(rig.session->udid) > 0; }));
    EXPECT_EQ(rig.features, std::vector<std::string>{"stop_mirroring"});
}

TEST_F(DetailViewFixture, ASavedScreenshotShowsItsCardAboveTheControlBarUntilItIsOpened) {
    DetailRig rig;
    std::vector<std::filesystem::path> shown;
    std::mutex shownMutex;
    rig.model->showInFileManager = [&](const std::filesystem::path& file) {
        std::lock_guard lock(shownMutex);
        shown.push_back(file);
        return true;
    };
    auto view = makeView(rig);
    EXPECT_FALSE(view->screenshotBanner());
    rig.session->setSavedScreenshot(
        DeviceSession::SavedScreenshot{"SHOT-1", "/tmp/Shots/Detail iPhone 1.png", nullptr});
    ASSERT_TRUE(runEventsUntil([&] { return view->screenshotBanner() != nullptr; }));
    auto* banner = view->screenshotBanner();
    EXPECT_EQ(banner->toolTip(), "Show Detail iPhone 1.png in the file manager");
    EXPECT_EQ(banner->accessibleName(), "Screenshot Saved");
    EXPECT_GT(banner->geometry().top(), view->height() / 2);
    EXPECT_LE(banner->geometry().bottom(), view->height() - 16);

    QTest::mouseClick(banner, Qt::LeftButton, Qt::NoModifier, banner->rect().center());
    EXPECT_EQ(rig.session->savedScreenshot().get(), std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return !view->screenshotBanner(); }));
    ASSERT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(shownMutex);
        return !shown.empty();
    }));
    std::lock_guard lock(shownMutex);
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{"/tmp/Shots/Detail iPhone 1.png"});
}

TEST_F(DetailViewFixture, TheWindowIsTitledAfterTheDeviceAndOnlyAWindowWithAnInspectorGetsTheToggle) {
    DetailRig rig;
    // A main window: a toolbar and a column that holds the inspector's switch.
    QMainWindow main;
    auto* toolbar = new QToolBar(&main);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    main.addToolBar(toolbar);
    auto* column = new QWidget(&main);
    main.setCentralWidget(column);
    auto* shown = new VisibilitySwitch(true, &main);
    setInspectorSwitch(column, shown);
    auto* inMain = new DeviceDetailView(rig.model, rig.session, rig.openWindow(), nullptr, column);
    main.resize(800, 700);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    ASSERT_TRUE(inMain->inspectorToggle());
    EXPECT_EQ(toolbar->findChildren<PaneToggle*>().size(), 1);
    inMain->inspectorToggle()->click();
    EXPECT_FALSE(shown->value());
    const QString subtitle = QString::fromStdString(rig.session->device().get().subtitle());
    EXPECT_EQ(main.windowTitle(), subtitle.isEmpty() ? QStringLiteral("Detail iPhone")
                                                     : QStringLiteral("Detail iPhone — ") + subtitle);
    // Gone with the view.
    delete inMain;
    EXPECT_TRUE(toolbar->findChildren<PaneToggle*>().empty());

    // A device's own window, even one with a toolbar, has no inspector.
    QMainWindow own;
    auto* ownToolbar = new QToolBar(&own);
    ownToolbar->setObjectName(QStringLiteral("toolbar"));
    own.addToolBar(ownToolbar);
    auto* view = new DeviceDetailView(rig.model, rig.session, rig.openWindow(), nullptr);
    own.setCentralWidget(view);
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    EXPECT_FALSE(view->inspectorToggle());
    EXPECT_TRUE(own.findChildren<PaneToggle*>().empty());
}

}  // namespace
