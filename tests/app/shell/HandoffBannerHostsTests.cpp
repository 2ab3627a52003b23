// An agent's hand-off shows wherever the window shows its device, not only
// over a mirror: the main window's detail column on the View Screen
// placeholder, a virtual device's start view, the connecting view and the
// issue view, and a device's own window while its device has no session.
// The banner lies at the top, above the view, takes the click of its
// "I'm Done", which ends the request, and follows the selection.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "ShellFixture.h"
#include "agent/HandoffBanner.h"
#include "agent/HandoffBannerOverlay.h"
#include "agent/HandoffBanners.h"
#include "android/ADB.h"
#include "appmodel/AndroidSDKService.h"
#include "devices/AndroidPhone.h"
#include "shell/ContentView.h"
#include "shell/DeviceWindow.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

DeviceRecord androidPhoneIn(std::string udid, AndroidPhone::State state) {
    AndroidPhone phone;
    phone.id = udid;
    phone.links = {{true, udid, state}};
    DeviceRecord record{udid, "Pixel " + udid};
    record.androidPhone = phone;
    return record;
}

struct HandoffBannerHostsFixture : ShellFixture {
    void SetUp() override {
        ShellFixture::SetUp();
        // No adb here: the version check of a phone finds nothing.
        model->androidSDK().locateSDK = [] { return AndroidSDK{}; };
    }

    HandoffRequest handOff(const DeviceRecord& device, const std::string& reason) {
        return model->handoff()->request(device, reason, std::nullopt, std::nullopt, true);
    }
    bool isPending(const Uuid& id) {
        for (const auto& request : model->handoff()->pending())
            if (request.id == id) return true;
        return false;
    }

    // The banner the host shows for the request, once it is on screen at
    // the top of the host and takes the clicks on its button; none as soon
    // as it shows wrong: the column away from the top, or under a view of
    // the host where its button is.
    static HandoffBanner* shownBanner(HandoffBannerOverlay* overlay, QWidget* host, const Uuid& id) {
        HandoffBanners* banners = nullptr;
        HandoffBanner* banner = nullptr;  // the request's, its button showing
        QPoint middle;
        const auto look = [&] {
            banners = overlay->banners();
            banner = nullptr;
            if (!banners || !banners->isVisible()) return;
            for (auto* each : banners->banners())
                if (each->request().id == id && each->isVisible() && each->doneButton()->isVisible())
                    banner = each;
            if (banner) middle = banner->doneButton()->mapTo(host, banner->doneButton()->rect().center());
        };
        // The host's view that takes the button's clicks, stacked over the
        // column. (While the column's layout is still to come, its mask may
        // leave the button's place to a view under it, which is no fault.)
        const auto coveredBy = [&]() -> QWidget* {
            QWidget* at = host->childAt(middle);
            while (at && at->parentWidget() != host) at = at->parentWidget();
            if (!at || at == banners) return nullptr;
            return host->children().indexOf(at) > host->children().indexOf(banners) ? at : nullptr;
        };
        const bool shown = runEventsUnless(
            [&] {
                return banner && banners->geometry().top() == HandoffBanners::topMargin &&
                       host->childAt(middle) == banner->doneButton();
            },
            "the banner shows away from the top of the host or under a view the host shows",
            [&] {
                look();
                return banner && (banners->geometry().top() != HandoffBanners::topMargin || coveredBy());
            });
        EXPECT_TRUE(shown) << (banners ? banners->geometry().top() : -1);
        return shown ? banner : nullptr;
    }
};

}  // namespace

TEST_F(HandoffBannerHostsFixture, TheMainWindowShowsTheSelectedDevicesHandOffOverEveryViewWithoutAMirror) {
    const auto registry = model->registry();
    registry->store(readyPhone("PHONE-VIEW", "Desk iPhone"));
    registry->store(simulator("SIM-START", SimulatorState::shutdown));
    registry->store(androidPhoneIn("PIXEL-ISSUE", AndroidPhone::State::unauthorized));
    registry->store(androidPhoneIn("PIXEL-CONNECTING", AndroidPhone::State::connecting));
    auto* main = qobject_cast<MainWindow*>(windows().open("main"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    auto* content = main->content();
    auto* detail = content->detail();

    struct Case {
        const char* udid;
        DetailRoute::Detail route;
    };
    for (const auto& c : {Case{"PHONE-VIEW", DetailRoute::Detail::viewScreen},
                          Case{"SIM-START", DetailRoute::Detail::startView},
                          Case{"PIXEL-ISSUE", DetailRoute::Detail::issue},
                          Case{"PIXEL-CONNECTING", DetailRoute::Detail::connecting}}) {
        SCOPED_TRACE(c.udid);
        model->select(std::string(c.udid));
        ASSERT_TRUE(runEventsUntil([&] { return content->route() == c.route; }));
        const auto device = *registry->device(c.udid);
        const auto request = handOff(device, std::string("Unlock ") + c.udid);
        auto* banner = shownBanner(content->handoffBanners(), detail, request.id);
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->doneButton()->text(), "I'm Done");
        // The user does the step and says so: the click ends the request,
        // and the banner goes with it, as the click is taken.
        QTest::mouseClick(banner->doneButton(), Qt::LeftButton);
        EXPECT_FALSE(isPending(request.id));
        EXPECT_TRUE(content->handoffBanners()->banners()->isHidden());
    }

    // Another device's request shows only once that device is selected.
    const auto other = handOff(*registry->device("PIXEL-ISSUE"), "Allow USB debugging");
    runEvents();
    EXPECT_TRUE(content->handoffBanners()->banners()->isHidden());
    model->select(std::string("PIXEL-ISSUE"));
    EXPECT_TRUE(shownBanner(content->handoffBanners(), detail, other.id));
}

TEST_F(HandoffBannerHostsFixture, ADeviceWindowWithoutASessionShowsItsDevicesHandOffAndTheMainWindowNone) {
    const auto registry = model->registry();
    registry->store(readyPhone("PHONE-OWN", "Own iPhone"));
    auto* main = qobject_cast<MainWindow*>(windows().open("main"));
    ASSERT_TRUE(main);
    model->select(std::string("PHONE-OWN"));
    auto* window = qobject_cast<DeviceWindow*>(windows().openValue("PHONE-OWN"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(runEventsUntil([&] { return window->content() == DetailRoute::WindowContent::viewScreen; }));
    ASSERT_TRUE(runEventsUntil([&] { return main->content()->route() == DetailRoute::Detail::detached; }));

    const auto request = handOff(*registry->device("PHONE-OWN"), "Enter the passcode on the phone");
    auto* banner = shownBanner(window->handoffBanners(), window, request.id);
    ASSERT_TRUE(banner);
    // The main window's placeholder points at the device's own window,
    // which carries the banner.
    EXPECT_FALSE(main->content()->handoffBanners()->banners());
    QTest::mouseClick(banner->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(isPending(request.id));
}

// The host builds a new view while a banner shows (the next view of the
// device's route): the view comes in under the banner, which still takes
// the click of its "I'm Done", also when nothing else moves or resizes.
TEST_F(HandoffBannerHostsFixture, ABannerStaysOnTopOfAViewTheHostShowsAfterIt) {
    const DeviceRecord phone = readyPhone("PHONE-ROUTE", "Route iPhone");
    model->registry()->store(phone);
    RoutedContent host;
    host.setFixedSize(700, 500);
    // Views that fill the host and take clicks everywhere.
    const auto view = [](const char* title) {
        return [title] {
            auto* button = new QPushButton(QString::fromLatin1(title));
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            return button;
        };
    };
    host.show(QStringLiteral("first"), view("First view"));
    auto* overlay = new HandoffBannerOverlay(
        {model->handoff(), model->actForUser(), model->defaults(), [](const QString&, const QString&) {}},
        &host);
    overlay->follow(phone.udid.text());
    host.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto request = handOff(phone, "Unlock the phone");
    ASSERT_TRUE(shownBanner(overlay, &host, request.id));

    ASSERT_TRUE(host.show(QStringLiteral("second"), view("Second view")));
    runEvents();
    auto* banner = shownBanner(overlay, &host, request.id);
    ASSERT_TRUE(banner);
    QTest::mouseClick(banner->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(isPending(request.id));
}
