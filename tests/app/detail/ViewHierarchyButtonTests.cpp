// The view-hierarchy capture button over a real app model, a real session
// and the app's real capture store, whose capture flow a test holds at a
// gate: the popover's progress, failure and OK, the window it opens on the
// stored snapshot, captures started elsewhere, and when the button is off.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DetailRig.h"
#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "StandardDefaults.h"
#include "XvfbDisplay.h"
#include "common/FadingLabel.h"
#include "detail/ViewHierarchyButton.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "viewcapture/ViewCaptureStore.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using testing::runEvents;
using testing::runEventsUntil;

// Holds each capture until the test lets it end, with a snapshot or a failure.
struct HierarchyButtonGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::optional<std::string> failure;

    void finish(std::optional<std::string> failing = std::nullopt) {
        std::lock_guard lock(mutex);
        failure = std::move(failing);
        open = true;
        changed.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    ViewInspectorStore::Capturer capturer() {
        return [this](DeviceEngine& engine, bool, const std::function<void(const std::string&)>& progress) {
            progress("Reading the views…");
            std::unique_lock lock(mutex);
            tolvane::testing::waitOn(changed, lock, [&] { return open; });
            if (failure) throw TolvaneError(*failure);
            ViewHierarchySnapshot snapshot;
            snapshot.appName = "Shop";
            snapshot.deviceName = engine.device().name;
            return snapshot;
        };
    }
};

class ViewHierarchyButtonTest : public ::testing::Test {
  protected:
    ViewHierarchyButtonTest() {
        testing::qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        services.viewInspector = ViewInspectorStore::create(gate.capturer());
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        engine = std::make_shared<testing::DetailEngine>(surface, testing::detailIPhone());
        session = DeviceSession::make(engine->device(), engine);
    }
    ~ViewHierarchyButtonTest() override {
        gate.finish();
        button.reset();
        runEventsUntil([&] { return model->viewInspector()->captures().empty(); });
        session->stop();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    void report(EngineStatus::Phase phase) {
        const auto status = testing::detailStatus(phase);
        if (auto callback = engine->onStatusChange()) callback(status);
        ASSERT_TRUE(runEventsUntil([&] { return session->status().get() == status; }));
    }
    void makeButton() {
        button = std::make_unique<ViewHierarchyButton>(
            model->viewInspector(),
            [this](const std::string& feature) {
                if (model->featureUsed) model->featureUsed(feature);
            },
            session,
            [this](const QString& identifier, const QString& value) {
                opened.emplace_back(identifier, value);
            });
        button->show();
    }
    QString popoverText(const char* name) const {
        if (!button->statusPopover()) return {};
        auto* label = button->statusPopover()->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    // A capture as the Device menu starts it, off the main thread.
    void captureElsewhere(std::shared_ptr<DeviceEngine> device) {
        Task<>::detached([store = model->viewInspector(), device] { store->capture(*device); });
    }

    HierarchyButtonGate gate;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<AppModel> model;
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<testing::DetailEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::unique_ptr<ViewHierarchyButton> button;
    std::vector<std::string> features;
    std::vector<std::pair<QString, QString>> opened;
};

TEST_F(ViewHierarchyButtonTest, APressShowsTheProgressAndOpensTheWindowOnTheStoredSnapshot) {
    report(EngineStatus::Phase::streaming);
    makeButton();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Inspect the app in front in 3D: its views, layout and constraints (Ctrl+Alt+I)");
    EXPECT_EQ(button->accessibleName(), "View Hierarchy");

    button->click();
    EXPECT_EQ(features, (std::vector<std::string>{"view_hierarchy"}));
    ASSERT_TRUE(button->showsStatus());
    EXPECT_EQ(popoverText("captureTitle"), "Capturing the View Hierarchy");
    ASSERT_TRUE(runEventsUntil([&] { return button->toolTip() == "Reading the views…"; }));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(popoverText("captureStatus"), "Reading the views…");

    gate.finish();
    ASSERT_TRUE(runEventsUntil([&] { return !opened.empty(); }));
    EXPECT_FALSE(button->showsStatus());
    EXPECT_EQ(opened[0].first, "viewHierarchy");
    const auto& snapshots = model->viewInspector()->snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(opened[0].second.toStdString(), snapshots.begin()->first.string());
    EXPECT_TRUE(button->isEnabled());
}

// The capture's status fades from "Starting…" to the store's next word,
// in the same label; where the desktop asks for less motion, the new word
// simply takes the old one's place.
TEST_F(ViewHierarchyButtonTest, TheStatusFadesFromTheOldWordToTheNewUnlessMotionIsReduced) {
    report(EngineStatus::Phase::streaming);
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "less motion" : "motion");
        gate.close();
        makeButton();
        button->click();
        ASSERT_TRUE(button->showsStatus());
        QPointer<FadingLabel> status = button->statusText();
        ASSERT_TRUE(status);
        status->reducesMotion = [reduced] { return reduced; };
        QStringList fadedFrom;
        QObject::connect(status, &FadingLabel::fadeStarted, status,
                         [&fadedFrom](const QString& from) { fadedFrom.push_back(from); });
        // Seen at once, before the store's status comes.
        EXPECT_EQ(status->text(), "Starting…");
        ASSERT_TRUE(runEventsUntil([&] {
            if (status && status->isFading() && status->fadeProgress() > 0.3 && status->fadeProgress() < 0.7)
                button->statusPopover()->grab().save(
                    QString::fromStdString(testing::artifactPath("capture-status-fading.png").string()));
            return status && status->text() == "Reading the views…" && !status->isFading();
        }));
        // The same label took the new word, fading in over the old one
        // unless the desktop asks for less motion.
        EXPECT_EQ(button->statusText(), status.data());
        EXPECT_EQ(fadedFrom, reduced ? QStringList() : QStringList{"Starting…"});
        EXPECT_EQ(status->fadeProgress(), 1.0);
        EXPECT_TRUE(status->fadingFrom().isEmpty());
        EXPECT_EQ(popoverText("captureStatus"), "Reading the views…");
        gate.finish();
        ASSERT_TRUE(runEventsUntil([&] { return !button->showsStatus(); }));
        ASSERT_TRUE(runEventsUntil([&] { return model->viewInspector()->captures().empty(); }));
        button.reset();
        runEvents();
    }
}

TEST_F(ViewHierarchyButtonTest, AFailureStaysUntilOKAndANewPressStartsOver) {
    report(EngineStatus::Phase::streaming);
    makeButton();
    button->click();
    gate.finish("The app in front isn't one that can be debugged.");
    ASSERT_TRUE(
        runEventsUntil([&] { return popoverText("captureTitle") == "Couldn't Capture the View Hierarchy"; }));
    EXPECT_EQ(popoverText("captureFailure"), "The app in front isn't one that can be debugged.");
    EXPECT_TRUE(opened.empty());
    auto* ok = button->statusPopover()->findChild<QPushButton*>();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    ok->click();
    EXPECT_FALSE(button->showsStatus());
    EXPECT_FALSE(model->viewInspector()->failures().contains(session->udid));

    // Fails again; clicking elsewhere closes the popover and keeps the failure.
    gate.close();
    button->click();
    gate.finish("still not");
    ASSERT_TRUE(runEventsUntil([&] { return popoverText("captureFailure") == "still not"; }));
    button->statusPopover()->hide();
    EXPECT_FALSE(button->showsStatus());
    EXPECT_EQ(model->viewInspector()->failures().at(session->udid), "still not");

    // A new press clears the old failure and shows the progress (once the
    // failed capture has ended in the store: a press while one runs starts
    // none).
    ASSERT_TRUE(runEventsUntil([&] { return !model->viewInspector()->isCapturing(session->udid); }));
    gate.close();
    button->click();
    EXPECT_TRUE(runEventsUntil([&] { return !model->viewInspector()->failures().contains(session->udid); }));
    EXPECT_TRUE(runEventsUntil([&] { return popoverText("captureTitle") == "Capturing the View Hierarchy"; }))
        << popoverText("captureTitle").toStdString();
    EXPECT_FALSE(button->isEnabled()) << "the new capture runs";
    gate.finish();
}

TEST_F(ViewHierarchyButtonTest, ACapturesLateEndLeavesTheNextPressesPopoverOpen) {
    report(EngineStatus::Phase::streaming);
    makeButton();
    // The store ends a capture before the press that started it hears of
    // it: the next press lands in between, and its capture begins before
    // the first one's word arrives.
    const auto& store = model->viewInspector();
    bool pressedAgain = false;
    Connection between = store->capturesChanged.connect([&] {
        if (pressedAgain || store->isCapturing(session->udid) || store->snapshots().empty()) return;
        pressedAgain = true;
        gate.close();
        button->click();
        runEventsUntil([&] { return store->isCapturing(session->udid); });
    });
    button->click();
    gate.finish();
    ASSERT_TRUE(runEventsUntil([&] { return !opened.empty(); })) << "the first capture's window opens";
    EXPECT_TRUE(pressedAgain);
    EXPECT_TRUE(store->isCapturing(session->udid));
    EXPECT_TRUE(button->showsStatus()) << "the running capture keeps its popover";
    EXPECT_EQ(popoverText("captureTitle"), "Capturing the View Hierarchy");
    between.disconnect();

    // The second capture's own end still closes it and opens its window.
    gate.finish();
    ASSERT_TRUE(runEventsUntil([&] { return opened.size() == 2; }));
    EXPECT_FALSE(button->showsStatus());
}

TEST_F(ViewHierarchyButtonTest, ACaptureStartedElsewhereShowsInTheButtonAndAnotherDevicesDoesNot) {
    report(EngineStatus::Phase::streaming);
    makeButton();
    auto other = std::make_shared<testing::DetailEngine>(surface, testing::detailIPhone("00008110-OTHER"));
    captureElsewhere(other);
    ASSERT_TRUE(runEventsUntil([&] { return model->viewInspector()->isCapturing("00008110-OTHER"); }));
    runEvents();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->showsStatus());

    captureElsewhere(engine);
    ASSERT_TRUE(runEventsUntil([&] { return button->showsStatus(); }));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(features.empty()) << "the menu counts its own use";
    gate.finish();
    // Success closes the popover; the window is the menu's to open.
    ASSERT_TRUE(runEventsUntil([&] { return !button->showsStatus() && button->isEnabled(); }));
    EXPECT_TRUE(opened.empty());
}

TEST_F(ViewHierarchyButtonTest, ADeviceThatTakesNoInputHasTheButtonOff) {
    report(EngineStatus::Phase::connecting);
    makeButton();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Inspect the app in front in 3D: its views, layout and constraints (Ctrl+Alt+I)");
    report(EngineStatus::Phase::streaming);
    EXPECT_TRUE(runEventsUntil([&] { return button->isEnabled(); }));
}

}  // namespace
}  // namespace tolvane
