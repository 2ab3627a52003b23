// Where no file manager shows a stopped recording's movie, the window that
// shows the device says where the movie is, however the recording was
// stopped: the control bar's button or its actions menu, the Device menu's
// item, or its key from a device's own window. Judged by the popover the
// user sees over that window's control bar and what a screen reader reads
// in it.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <filesystem>
#include <memory>
#include <string>

#include "ScriptedEngine.h"
#include "ShellFixture.h"
#include "XvfbDisplay.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/ScreenMediaService.h"
#include "common/FocusedValues.h"
#include "detail/ActionWarningView.h"
#include "detail/DeviceActionsMenu.h"
#include "detail/DeviceControlBar.h"
#include "detail/DeviceDetailView.h"
#include "detail/RecordButton.h"
#include "foundation/Paths.h"
#include "support/ImageSurface.h"
#include "media/ScreenRecorder.h"
#include "shell/DeviceCommands.h"
#include "shell/MainWindow.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A live mirror whose still screen gives a recording its first picture
// when asked for one, as a device's engine does.
class SavedMovieEngine : public ScriptedEngine {
  public:
    using ScriptedEngine::ScriptedEngine;

    // Hands out the same object refreshPicture() draws on, so a caller that took the surface early
    // still gets the picture displayed later.
    std::shared_ptr<MirrorSurface> surface() const override { return pictures; }
    // The answer is constant: the engine reports streaming whenever it is asked, so a test has no
    // connecting phase to wait through.
    EngineStatus status() const override {
        return EngineStatus(EngineStatus::Phase::streaming, "Live", true, "test", "high");
    }
    void refreshPicture() override {
        auto picture = std::make_shared<RGBAImage>();
        picture->width = 120;
        picture->height = 240;
        // Four bytes a pixel, 120 × 240 × 4 = 115,200 in all, each set to 90: a uniform picture,
        // since only its arrival matters here, not its content.
        picture->pixels.assign(std::size_t(120 * 240 * 4), 90);
        pictures->display(picture);
    }

    // Initialized in place because the constructors are inherited and none here could set it;
    // surface() relies on it never being null.
    std::shared_ptr<tolvane::testing::ImageSurface> pictures = std::make_shared<tolvane::testing::ImageSurface>();
};

enum class RecordingWindow { mainWindow, deviceWindow };
// One value serves both to start and to stop, since toggle() is called twice with it and works a
// control that does either.
enum class RecordingStop { recordButton, actionsMenu, deviceMenuItem, deviceMenuKey };

struct RecordingSavedFixture : ShellFixture {
    void SetUp() override {
        ShellFixture::SetUp();
        // Set before show() starts any mirroring, so the sessions made for the test's phones run
        // on the engine above.
        model->engineFactory = [](const DeviceRecord& device) {
            return std::make_shared<SavedMovieEngine>(device);
        };
        // The folder is copied into the function below, which runs when a recording starts, long
        // after this local is gone.
        const auto movies = dir / "Movies";
        model->media().recordingURL = [movies](const DeviceRecord& device, RecordingFormat format) {
            return ScreenRecorder::defaultURL(device.name, format, std::chrono::system_clock::now(), movies);
        };
        // The desktop has no file manager that answers.
        model->showInFileManager = [](const std::filesystem::path&) { return false; };
        // The cast gives null for a window of another class. A failed ASSERT in SetUp() skips the
        // test's body, but TearDown() still runs.
        main = qobject_cast<MainWindow*>(windows().open("main"));
        ASSERT_TRUE(main);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        commands = main->findChild<DeviceCommands*>();
        ASSERT_TRUE(commands);
    }
    void TearDown() override {
        // Sessions are stopped while the model that lists them is still there, before the base
        // fixture takes its own things down.
        for (auto& [udid, session] : model->sessions()) session->stop();
        ShellFixture::TearDown();
    }

    // The window that shows the device's mirror, made the front one, and
    // its detail view.
    std::pair<QWidget*, DeviceDetailView*> show(const std::string& udid, RecordingWindow place) {
        QWidget* window = main;
        if (place == RecordingWindow::deviceWindow) {
            window = windows().openValue(QString::fromStdString(udid));
            EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        } else {
            model->select(udid);
        }
        model->startMirroring(udid);
        DeviceDetailView* detail = nullptr;
        // The main window serves more than one case, so a visible view is not enough: its session
        // must be the one the model holds for this device. The count comes before at(), which
        // throws for a device with no session yet.
        EXPECT_TRUE(runEventsUntil([&] {
            for (auto* view : window->findChildren<DeviceDetailView*>())
                if (view->isVisible() && view->controlBar() && model->sessions().count(udid) &&
                    view->session() == model->sessions().at(udid))
                    detail = view;
            return detail != nullptr;
        }));
        // A fatal assertion cannot leave a function that returns a value, so a view that never
        // appeared is handed back as null, and the test's ASSERT_TRUE(detail) stops there.
        if (!detail) return {window, nullptr};
        QApplication::setActiveWindow(window);
        window->activateWindow();
        // Activation takes effect through events. Waiting for the focused session to be this one
        // keeps a menu item or key from being sent while another device still has the focus.
        EXPECT_TRUE(runEventsUntil([&] { return focusedValues().deviceSession == detail->session(); }));
        return {window, detail};
    }

    // Starts or stops the recording of the device the window shows, the
    // way the user chose.
    void toggle(RecordingStop how, QWidget* window, DeviceControlBar* bar) {
        // A failed ASSERT in here leaves only toggle(), not the test, which then stops at its own
        // next wait on recordingStarted().
        switch (how) {
            case RecordingStop::recordButton: {
                // The button is looked up in the row the bar uses at its present width, since a
                // row for another width is not what the user sees.
                auto* button = bar->row(bar->variant())->findChild<RecordButton*>();
                ASSERT_TRUE(button);
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
            case RecordingStop::actionsMenu: {
                // The narrowest row's menu carries the capture items.
                window->resize(bar->row(2)->sizeHint().width() + 40, window->height());
                // The bar changes rows only once the resize has been handled. On the second call
                // the window already has this width, so the wait ends at once.
                ASSERT_TRUE(runEventsUntil([&] { return bar->variant() == 2; }));
                auto* more = bar->row(2)->findChild<DeviceActionsMenu*>();
                ASSERT_TRUE(more && more->includesCapture());
                // The menu is never opened here, so its items are rebuilt by hand before they are
                // read; the search below accepts the wording for starting as well as for stopping.
                more->rebuild();
                QAction* item = nullptr;
                for (QAction* action : more->itemsMenu()->actions())
                    if (action->text() == "Record Screen" || action->text() == "Stop Recording")
                        item = action;
                ASSERT_TRUE(item);
                item->trigger();
                return;
            }
            case RecordingStop::deviceMenuItem: {
                // Sends by hand the signal a menu gives before it opens, so whatever brings its
                // items up to date runs before the item is checked.
                Q_EMIT commands->menu()->aboutToShow();
                QAction* item = commands->control(DeviceControl::recording);
                ASSERT_TRUE(item && item->isEnabled());
                item->trigger();
                return;
            }
            case RecordingStop::deviceMenuKey:
                // The key goes to the window itself, not to the menu or its action, so the
                // shortcut has to be found from there, as when a user types it.
                QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
                return;
        }
    }

    MainWindow* main = nullptr;
    DeviceCommands* commands = nullptr;
};

}  // namespace

TEST_F(RecordingSavedFixture, EveryWayToStopARecordingEndsInTheWindowSayingWhereTheMovieIs) {
    // Five of the eight pairs of window and way; the key is tried only from a device's own window,
    // where the main window is not in front.
    const struct {
        const char* name;
        RecordingWindow place;
        RecordingStop how;
    } cases[] = {
        {"the control bar's button", RecordingWindow::mainWindow, RecordingStop::recordButton},
        {"the Device menu's item", RecordingWindow::mainWindow, RecordingStop::deviceMenuItem},
        {"the Device menu's key in a device window", RecordingWindow::deviceWindow,
         RecordingStop::deviceMenuKey},
        {"the control bar's button in a device window", RecordingWindow::deviceWindow,
         RecordingStop::recordButton},
        {"the control bar's actions menu in a device window", RecordingWindow::deviceWindow,
         RecordingStop::actionsMenu},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own phone, PHONE-REC-1 for the first, so no session or recording of an
        // earlier case can satisfy its waits.
        const std::string udid = "PHONE-REC-" + std::to_string(++n);
        model->registry()->store(readyPhone(udid, "Desk iPhone " + std::to_string(n)));
        auto [window, detail] = show(udid, c.place);
        ASSERT_TRUE(detail);
        auto* bar = detail->controlBar();

        toggle(c.how, window, bar);
        ASSERT_TRUE(runEventsUntil([&] { return model->media().recordingStarted(udid).has_value(); }));
        // Read while the recording runs, because the recorder may no longer be listed after the
        // stop and the path is needed to judge the notice.
        const auto movie = model->media().recorders().get().at(udid).recorder->url();
        toggle(c.how, window, bar);
        ASSERT_TRUE(runEventsUntil([&] { return !model->media().recordingStarted(udid); }));

        // The end of the recording and the notice are separate events, so the popover gets its
        // own, longer wait.
        ASSERT_TRUE(
            runEventsUntil([&] { return bar->warningPopover() && bar->warningPopover()->isVisible(); },
                           std::chrono::seconds(30)));
        auto* notice = bar->warningPopover()->findChild<ActionWarningView*>();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->titleLabel()->text(), QStringLiteral("Recording Saved"));
        // Built from the recorder's own path rather than from the notice, so a notice that names
        // another file fails, on screen or as read aloud.
        const std::string where =
            "The movie is at " + paths::shown(movie) + ". No file manager answered to show it.";
        EXPECT_EQ(notice->messageLabel()->text().toStdString(), where);
        QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(notice->messageLabel());
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->text(QAccessible::Name).toStdString(), where);
        EXPECT_TRUE(std::filesystem::exists(movie));
        runEvents();
        bar->warningPopover()->grab().save(
            QString::fromStdString(artifactPath("recording-saved-" + std::to_string(n) + ".png").string()));

        // The popover must be gone before the next case, or a notice left over in a shared window
        // could be taken for the new one.
        bar->warningPopover()->close();
        ASSERT_TRUE(runEventsUntil([&] { return !bar->warningPopover(); }));
        if (c.place == RecordingWindow::deviceWindow) {
            window->close();
            // Closing is finished only when the model no longer counts the device as detached; the
            // next case starts after that.
            ASSERT_TRUE(runEventsUntil([&] { return !model->detachedUDIDs.count(udid); }));
        }
    }
}
