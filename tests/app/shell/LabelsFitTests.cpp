// The windows as a person sees them at their minimum and default sizes,
// with long names and long texts: every label fits or is cut with its whole
// text reachable, and nothing (the control bar, the filter field, the
// device's picture) lies past the window's edge. A popover is seen as it
// opens: its size is not the user's to change.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QMessageBox>
#include <functional>

#include "LabelsFit.h"
#include "ShellFixture.h"
#include "StandInSimulators.h"
#include "appmodel/DeviceSession.h"
#include "canvas/DeviceCanvases.h"
#include "detail/DeviceControlBar.h"
#include "detail/DeviceDetailView.h"
#include "detail/MirrorStatusChip.h"
#include "devicedata/DeviceVitals.h"
#include "devicepanel/LiveCard.h"
#include "devicepanel/MirrorStatusPopover.h"
#include "devices/AndroidEmulator.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorCanvas.h"
#include "settings/SettingsPane.h"
#include "settings/SettingsWindow.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"
#include "sidebar/FilterField.h"
#include "sidebar/SidebarConfirmations.h"
#include "sidebar/SidebarView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string longName = "Kitchen counter test phone of the mobile team, second shelf from the top";
// As an agent may name an emulator: one word longer than any line.
const std::string unbrokenName =
    "Pixel_9_Pro_XL_API_36_Google_Play_for_the_team_test_account_with_the_long_locale_settings_and_the_"
    "proxy_of_the_office_network_on_the_second_shelf_from_the_top_of_the_kitchen_counter";
// One word of wide letters: cut to the length a question quotes, it is
// still wider than a line of a question box.
const std::string wideWord(90, 'W');

struct LabelsFitFixture : ShellFixture {
    // Virtual simulators, for a mirror that is live.
    StandInSimulators simulators;

    // Shows the window at the size and lets its layouts settle.
    void showAt(QWidget* window, QSize size) {
        window->resize(size.expandedTo(window->minimumSize()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(settleLayouts());
    }

    // Lets every layout hear of the sizes its children now want: a change
    // climbs one widget at a time, each step posted after the one before.
    static bool settleLayouts() {
        struct Requests : QObject {
            int seen = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::LayoutRequest) ++seen;
                return false;
            }
        } requests;
        QCoreApplication::instance()->installEventFilter(&requests);
        const bool settled = runEventsUntil([&] {
            requests.seen = 0;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return requests.seen == 0;
        });
        QCoreApplication::instance()->removeEventFilter(&requests);
        return settled;
    }
};

// Where the window's controls must lie whole: the filter bar under the
// sidebar, and the control bar under a device's mirror.
std::vector<std::string> controlsPastTheEdge(QWidget* window) {
    std::vector<std::string> faults;
    auto* main = qobject_cast<MainWindow*>(window);
    if (!main) return faults;
    std::vector<std::pair<std::string, QWidget*>> controls{
        {"the filter field", main->content()->sidebar()->filter()},
        {"the bug button", main->content()->sidebar()->bugReportButton()}};
    const auto pastTheEdge = [&](const std::string& name, const QRect& inWindow) {
        if (!window->rect().contains(inWindow))
            faults.push_back(name + " lies at " + std::to_string(inWindow.y()) + "…" +
                             std::to_string(inWindow.bottom()) + " in a window " + std::to_string(window->height()) +
                             " high");
    };
    auto* detail = qobject_cast<DeviceDetailView*>(main->content()->detail()->current());
    if (detail) controls.emplace_back("the control bar", detail->controlBar());
    for (const auto& [name, widget] : controls) {
        if (!widget || !widget->isVisibleTo(window)) continue;
        pastTheEdge(name, QRect(widget->mapTo(window, QPoint()), widget->size()));
    }
    // The live picture shrinks with the window rather than going under the
    // control bar or past the edge.
    if (auto* view = detail ? detail->mirror()->screenView() : nullptr; view && view->isVisibleTo(window)) {
        const Rect picture = view->pictureRect();
        const QRect inWindow = QRectF(view->mapTo(window, QPointF(picture.minX(), picture.minY())),
                                      QSizeF(picture.width(), picture.height()))
                                   .toAlignedRect()
                                   .adjusted(1, 1, -1, -1);  // a pixel of rounding
        pastTheEdge("the device's picture", inWindow);
        const int barTop = detail->controlBar()->mapTo(window, QPoint()).y();
        if (inWindow.bottom() >= barTop)
            faults.push_back("the device's picture runs under the control bar, to " +
                             std::to_string(inWindow.bottom()) + ", past " + std::to_string(barTop));
    }
    return faults;
}

struct Case {
    const char* name;
    // Makes what the case shows; gives the window to look at.
    std::function<QWidget*(LabelsFitFixture&)> open;
    // The window's sizes to look at it in, beside its minimum.
    QSize defaultSize;
    // Looked at only as it opened (a popover).
    bool asOpened = false;
};

QWidget* mainWindow(LabelsFitFixture& f) { return f.windows().open("main"); }
AndroidEmulatorCreator::Job downloadJob() {
    AndroidEmulatorCreator::Job job;
    job.id = "Kitchen_counter";
    job.spec.name = wideWord;
    job.bytesDone = 1'234'567'890;
    job.bytesTotal = 2'345'678'901;
    return job;
}
SidebarConfirmations* confirmations(LabelsFitFixture& f) {
    return qobject_cast<MainWindow*>(mainWindow(f))->content()->sidebar()->confirmations();
}

// The main window with the live mirror of a simulator the window selected,
// once it takes input; null if it never does.
QWidget* liveMirror(LabelsFitFixture& f) {
    const auto udid = f.simulators.create(longName);
    f.simulators.boot(udid);
    auto record = ShellFixture::simulator(udid, SimulatorState::booted);
    f.model->registry()->store(record);
    f.model->setAutoMirror(true);
    auto* window = mainWindow(f);
    f.model->select(udid);
    auto* content = qobject_cast<MainWindow*>(window)->content();
    const bool live = runEventsUntil(
        [&] {
            const auto sessions = f.model->sessions();
            const auto session = sessions.find(udid);
            return session != sessions.end() && session->second->acceptsInput() &&
                   qobject_cast<DeviceDetailView*>(content->detail()->current());
        },
        std::chrono::seconds(60));
    return live ? window : nullptr;
}

// A charging phone's battery, as the device tells it once the popover is
// open: its state and health make the card's longest line.
DeviceVitals chargingBattery() {
    DeviceVitals vitals;
    vitals.batteryLevel = 76;
    vitals.isCharging = true;
    vitals.batteryHealth = 85;
    return vitals;
}

std::vector<Case> cases() {
    return {
        {"first launch, no devices", mainWindow, {1280, 900}},
        {"a phone and a canvas with long names",
         [](LabelsFitFixture& f) -> QWidget* {
             f.model->registry()->store(ShellFixture::readyPhone("PHONE-LONG", longName));
             auto* window = mainWindow(f);
             f.model->canvases().rename(f.model->canvases().make(), longName);
             f.model->select(std::string("PHONE-LONG"));
             return window;
         },
         {1280, 900}},
        // Each row ends in its OS version, the selected one over the
        // selection's colour.
        {"a simulator and an Android emulator in the sidebar",
         [](LabelsFitFixture& f) -> QWidget* {
             f.model->registry()->store(ShellFixture::simulator("SIM-SHUT", SimulatorState::shutdown));
             AndroidEmulator emulator;
             emulator.avdName = "Pixel_9_API_35";
             emulator.name = "Pixel 9 API 35";
             emulator.apiLevel = 35;
             emulator.osVersion = "15";
             f.model->registry()->store(DeviceRecord(emulator));
             auto* window = mainWindow(f);
             f.model->select(std::string("SIM-SHUT"));
             return window;
         },
         {1280, 900}},
        {"a simulator's live mirror", liveMirror, {1280, 900}},
        // Opened from the status chip over a live mirror in the window at its
        // least size; the battery's state and health come once it shows.
        {"the mirror's status popover",
         [](LabelsFitFixture& f) -> QWidget* {
             auto* window = liveMirror(f);
             if (!window) return nullptr;
             f.showAt(window, window->minimumSize());
             auto* detail = qobject_cast<DeviceDetailView*>(
                 qobject_cast<MainWindow*>(window)->content()->detail()->current());
             MirrorStatusChip* chip = nullptr;
             for (auto* each : detail->controlBar()->findChildren<MirrorStatusChip*>())
                 if (each->isVisibleTo(window)) chip = each;
             if (!chip) return nullptr;
             QTest::mouseClick(chip, Qt::LeftButton);
             QWidget* popup = chip->popoverWindow();
             auto* popover = popup ? popup->findChild<MirrorStatusPopover*>() : nullptr;
             if (!popover || !QTest::qWaitForWindowExposed(popup) ||
                 !runEventsUntil([&] { return !popover->readingVitals(); }))
                 return nullptr;
             popover->session()->setVitals(chargingBattery());
             const auto* detailText = qobject_cast<QLabel*>(popover->batteryCard()->detail());
             if (!runEventsUntil([&] { return detailText && detailText->text().contains("health"); }) ||
                 !LabelsFitFixture::settleLayouts())
                 return nullptr;
             return popup;
         },
         {},
         true},
        {"the Automation settings",
         [](LabelsFitFixture& f) -> QWidget* {
             auto* settings = qobject_cast<SettingsWindow*>(f.windows().open(settingsWindowScene));
             if (settings) settings->select(SettingsPane::automation);
             return settings;
         },
         {920, 800}},
        // The sidebar's questions, over the main window.
        {"the question before deleting a canvas",
         [](LabelsFitFixture& f) -> QWidget* {
             auto canvas = f.model->canvases().make();
             f.model->canvases().rename(canvas, wideWord);
             confirmations(f)->askDeleteCanvas(canvas);
             return confirmations(f)->deletingCanvas();
         },
         {}},
        {"the question before removing a device",
         [](LabelsFitFixture& f) -> QWidget* {
             confirmations(f)->askRemove(ShellFixture::readyPhone("PHONE-GONE", unbrokenName));
             return confirmations(f)->removing();
         },
         {}},
        {"the question before stopping a download",
         [](LabelsFitFixture& f) -> QWidget* {
             confirmations(f)->askCancelDownload(downloadJob());
             return confirmations(f)->cancellingDownload();
         },
         {}},
    };
}

}  // namespace

TEST_F(LabelsFitFixture, EachViewsTextsFitAtItsMinimumAndDefaultSize) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        QWidget* window = c.open(*this);
        ASSERT_TRUE(window);
        runEvents();
        // The least the window lets a person make it.
        std::vector<QSize> sizes{c.asOpened                       ? window->size()
                                 : window->minimumSize().isEmpty() ? window->minimumSizeHint()
                                                                   : window->minimumSize()};
        if (c.defaultSize.isValid()) sizes.push_back(c.defaultSize);
        for (const QSize size : sizes) {
            if (!c.asOpened) showAt(window, size);
            const std::string at = std::to_string(window->width()) + "x" + std::to_string(window->height());
            keepShot(window, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                 QStringLiteral("-") + QString::fromStdString(at));
            EXPECT_EQ(labelsThatDontFit(window), std::vector<std::string>{}) << at;
            EXPECT_EQ(controlsPastTheEdge(window), std::vector<std::string>{}) << at;
        }
        if (window != windows().window("main")) window->close();
        runEvents();
    }
}
