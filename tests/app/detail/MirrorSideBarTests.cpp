// The side bar over a real session and zoom: the zoom buttons step along
// the ladder from the scale in use and switch off at its ends, "Open in New
// Window" asks for the device's window and leaves while it has one, and the
// "More" menu's items by kind of device, with the copy item putting the
// device's identifier on the pasteboard.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DetailRig.h"
#include "detail/BarButton.h"
#include "detail/MirrorSideBar.h"
#include "detail/SessionMenu.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "foundation/UserDefaults.h"
#include "mirror/MirrorZoom.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Drives a real side bar through clicks and menu triggers, then reads the effects back from the
// objects around it. Each test makes its own rig and zoom and hands them to makeBar, which wires
// the bar to the rig's model, session and window opener and shows it. What the bar does then
// appears in the zoom's scale, the rig's lists of opened windows and used features, the
// pasteboard, the defaults or the model's sets of devices. Some of these change during the click
// itself, while others are waited for by running events. The rig is declared before the bar, so
// the bar is destroyed first.
struct SideBarFixture : ::testing::Test {
    void SetUp() override { qtApplication(); }

    // Returns only once the window is exposed, since the tests click its buttons and ask whether
    // they are visible. The exposure check is an EXPECT because gtest's ASSERT macros can't be
    // used in a function that returns a value.
    std::unique_ptr<MirrorSideBar> makeBar(DetailRig& rig, const std::shared_ptr<MirrorZoom>& zoom) {
        // Made as the detail view makes it, on the rig's model.
        auto model = rig.model;
        auto bar = std::make_unique<MirrorSideBar>(
            MirrorSideBar::Needs{model->detachedUDIDs, model->detachedChanged,
                                 [model](const std::string& feature) {
                                     // Looked up at call time, so a handler put on the model after
                                     // the bar was made is still the one called.
                                     if (model->featureUsed) model->featureUsed(feature);
                                 },
                                 rig.openWindow()},
            new SessionMenu(model, rig.session, rig.openWindow()), rig.session, zoom);
        bar->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        return bar;
    }
    // Separators come out as "—", so an expected list fixes the grouping of the items as well as
    // their order.
    static std::vector<std::string> titles(QMenu* menu) {
        std::vector<std::string> out;
        for (auto* action : menu->actions())
            out.push_back(action->isSeparator() ? "—" : action->text().toStdString());
        return out;
    }
    // The title must match exactly, including the single "…" character. A missing item records a
    // failure without ending the test and gives null.
    static QAction* item(QMenu* menu, const QString& title) {
        for (auto* action : menu->actions())
            if (action->text() == title) return action;
        ADD_FAILURE() << "no item " << title.toStdString();
        return nullptr;
    }
};

TEST_F(SideBarFixture, TheZoomButtonsStepAlongTheLadderAndStopAtItsEnds) {
    enum class Button { in, actual, fit, out };
    struct Case {
        // Empty means zoom to fit, where fitScale is the scale in use: with 0.6, in goes to 0.67
        // and out to 0.5.
        std::optional<double> scale;
        double fitScale;
        Button pressed;
        std::optional<double> after;
    };
    // Two rows sit a hair off a round scale and must not spend the press on closing that gap:
    // 0.3295 goes in to 0.5, not 0.33, and 1.5005 goes out to 1.25, not 1.5.
    const std::vector<Case> cases{
        {std::nullopt, 0.6, Button::in, 0.67},
        {std::nullopt, 0.6, Button::out, 0.5},
        {0.33, 1, Button::in, 0.5},
        {0.33, 1, Button::out, 0.25},
        {0.3295, 1, Button::in, 0.5},
        {1.0, 1, Button::in, 1.25},
        {1.0, 1, Button::fit, std::nullopt},
        {std::nullopt, 1.0, Button::actual, 1.0},
        {1.5005, 1, Button::out, 1.25},
        {0.75, 1, Button::actual, 1.0},
    };
    DetailRig rig;
    auto zoom = std::make_shared<MirrorZoom>();
    auto bar = makeBar(rig, zoom);
    // Maps the table's enum to the live button, which lets the cases be written before a bar
    // exists.
    auto button = [&](Button which) -> BarButton* {
        switch (which) {
            case Button::in:
                return bar->zoomInButton();
            case Button::actual:
                return bar->actualSizeButton();
            case Button::fit:
                return bar->zoomToFitButton();
            case Button::out:
                return bar->zoomOutButton();
        }
        return nullptr;
    };
    // One bar and one zoom serve all rows, so each row sets both the fit scale and the scale and
    // inherits nothing from the row before.
    for (const auto& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.scale.value_or(-1)) + " fit " + std::to_string(c.fitScale));
        zoom->setFitScale(c.fitScale);
        zoom->setScale(c.scale);
        runEvents();
        // Qt drops clicks on a disabled button, so without this check a wrong enabled state would
        // show up only as a wrong scale.
        ASSERT_TRUE(button(c.pressed)->isEnabled());
        QTest::mouseClick(button(c.pressed), Qt::LeftButton);
        // The scale is read straight after the click, with no events run between, and both sides
        // must agree on being empty before either is dereferenced.
        ASSERT_EQ(zoom->scale().has_value(), c.after.has_value());
        if (c.after) {
            EXPECT_DOUBLE_EQ(*zoom->scale(), *c.after);
        }
    }

    // Which buttons are off where.
    struct Limits {
        std::optional<double> scale;
        double fitScale;
        bool in, actual, fit, out;
    };
    // The last row and the 1.0 row show the same size but differ in buttons: a chosen 1.0 turns
    // "Actual Size" off, while a fit that happens to be 1.0 turns "Zoom to Fit" off instead.
    const std::vector<Limits> limits{
        {2.0, 1, false, true, true, true},
        {0.25, 1, true, true, true, false},
        {1.0, 1, true, false, true, true},
        {std::nullopt, 0.6, true, true, false, true},
        {std::nullopt, 1.0, true, true, false, true},
    };
    for (const auto& l : limits) {
        SCOPED_TRACE("at " + std::to_string(l.scale.value_or(-1)) + " fit " + std::to_string(l.fitScale));
        zoom->setFitScale(l.fitScale);
        zoom->setScale(l.scale);
        runEvents();
        EXPECT_EQ(bar->zoomInButton()->isEnabled(), l.in);
        EXPECT_EQ(bar->actualSizeButton()->isEnabled(), l.actual);
        EXPECT_EQ(bar->zoomToFitButton()->isEnabled(), l.fit);
        EXPECT_EQ(bar->zoomOutButton()->isEnabled(), l.out);
    }
    // Stepping out from 0.33 to the end switches "Zoom Out" off.
    zoom->setScale(0.33);
    // The last row above left this button on, so the click can follow without running events
    // first.
    QTest::mouseClick(bar->zoomOutButton(), Qt::LeftButton);
    runEvents();
    EXPECT_EQ(zoom->scale(), 0.25);
    EXPECT_FALSE(bar->zoomOutButton()->isEnabled());
    // The help names the View menu's keys as the desktop writes them.
    EXPECT_EQ(bar->zoomOutButton()->toolTip(), "Zoom Out (Ctrl+-)");
    EXPECT_EQ(bar->zoomInButton()->toolTip(),
              "Zoom In (Ctrl+=). Zoomed in, scroll beside the device, or hold Ctrl while scrolling or dragging, to "
              "move around.");
    EXPECT_EQ(bar->actualSizeButton()->toolTip(), "Actual Size: one device point per screen point (Ctrl+0)");
    EXPECT_EQ(bar->zoomToFitButton()->toolTip(), "Zoom to Fit (Ctrl+9)");
}

TEST_F(SideBarFixture, OpenInNewWindowAsksForTheDevicesWindowAndLeavesWhileItHasOne) {
    DetailRig rig;
    auto bar = makeBar(rig, std::make_shared<MirrorZoom>());
    auto* button = bar->openInNewWindowButton();
    EXPECT_EQ(button->toolTip(), "Open Detail iPhone in its own window (Ctrl+Alt+N)");
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0].first, deviceWindowScene);
    EXPECT_EQ(rig.opened[0].second.toStdString(), rig.session->udid);
    EXPECT_EQ(rig.features, std::vector<std::string>{"open_in_new_window"});

    // The test sets the detached state by hand, in place of a window opening and closing. The
    // button follows through events, hence the waits.
    rig.model->setDetached(rig.session->udid, true);
    ASSERT_TRUE(runEventsUntil([&] { return !button->isVisible(); }));
    rig.model->setDetached(rig.session->udid, false);
    ASSERT_TRUE(runEventsUntil([&] { return button->isVisible(); }));
}

TEST_F(SideBarFixture, TheMoreMenuByKindOfDeviceCopiesItsIdentifier) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9_API_35";
    emulator.name = "Pixel 9";
    AndroidPhone phone("PHONE-ID", {{true, "SERIAL-77", AndroidPhone::State::online}});
    phone.model = "Pixel 9";
    SimulatorInfo simulator;
    simulator.udid = DeviceIdentifier("SIM-UDID");
    simulator.name = "Sim iPhone";
    simulator.productFamily = "iPhone";
    DeviceRecord tv("TV-UDID", "Living Room");
    tv.deviceClass = "AppleTV";
    struct Case {
        DeviceRecord record;
        std::vector<std::string> items;
    };
    // The copy item must stay second to last in each list, because the loop below finds it by
    // position.
    const std::vector<Case> cases{
        {detailIPhone(), {"Reconnect", "Stop Mirroring", "—", "Connection Settings…", "—", "Copy UDID", "Live Stream"}},
        {tv, {"Reconnect", "Stop Mirroring", "—", "Connection Settings…", "—", "Copy UDID", "Live Stream"}},
        {DeviceRecord(simulator), {"Reconnect", "Stop Mirroring", "—", "Copy UDID", "Live Stream"}},
        {DeviceRecord(emulator), {"Reconnect", "Stop Mirroring", "—", "Copy AVD Name", "Live Stream"}},
        {DeviceRecord(phone), {"Reconnect", "Stop Mirroring", "—", "Copy Serial Number", "Live Stream"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.name);
        // A fresh rig for each device keeps the pasteboard check exact: one string, from this
        // row's copy alone.
        DetailRig rig(c.record);
        auto bar = makeBar(rig, std::make_shared<MirrorZoom>());
        auto* more = bar->sessionMenu();
        EXPECT_EQ(more->accessibleName(), "More");
        EXPECT_EQ(more->toolTip(), "More");
        QMenu* menu = more->menu();
        EXPECT_EQ(titles(menu), c.items);
        // For the iPhone's seven entries this is index 5, "Copy UDID"; for the simulator's five it
        // is index 3.
        if (auto* copy = item(menu, QString::fromStdString(c.items[c.items.size() - 2]))) copy->trigger();
        // The live stream's own submenu, for this device.
        ASSERT_TRUE(item(menu, "Live Stream") && item(menu, "Live Stream")->menu());
        EXPECT_EQ(rig.pasteboard->strings, std::vector<std::string>{c.record.udid.text()});
    }
}

TEST_F(SideBarFixture, TheMoreMenusItemsActOnTheModel) {
    DetailRig rig;
    auto bar = makeBar(rig, std::make_shared<MirrorZoom>());
    const std::string udid = rig.session->udid;
    QMenu* menu = bar->sessionMenu()->menu();
    item(menu, "Stop Mirroring")->trigger();
    // Read with no events run, so the stop has to take effect within the trigger itself.
    EXPECT_TRUE(rig.model->stoppedUDIDs().get().count(udid));
    EXPECT_EQ(rig.features, std::vector<std::string>{"stop_mirroring"});
    // Reconnecting ends the stop.
    item(bar->sessionMenu()->menu(), "Reconnect")->trigger();
    EXPECT_FALSE(rig.model->stoppedUDIDs().get().count(udid));

    item(bar->sessionMenu()->menu(), "Connection Settings…")->trigger();
    // A count of one also shows that stopping and reconnecting opened no window.
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0].first, "settings");
    // The pane isn't part of the window request checked above; it is left in the defaults under
    // its key.
    EXPECT_EQ(rig.defaults->string(settingsPaneKey), "general");
}

}  // namespace
