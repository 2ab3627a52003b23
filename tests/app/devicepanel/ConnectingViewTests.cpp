// The connecting view and its slow-connecting hint on a manual clock: the
// hint stays empty for 10 seconds of one device's connecting, then offers
// "Reconnect", which reconnects once a press and keeps the hint; another
// device starts the wait again, and a hint that goes stops waiting.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "ScopedManualClock.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "devicepanel/ConnectingView.h"
#include "devicepanel/SlowConnectingHint.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

struct ConnectingFixture : ::testing::Test {
    ScopedManualClock clock;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::vector<std::string> features;

    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
    }

    // The hint's reconnect, as the window hands it in: the model's.
    std::function<void(const std::string&)> reconnect() {
        return [model = model](const std::string& udid) { model->reconnect(udid); };
    }

    // Moves the clock on once the hint's wait sleeps, and lets its end reach
    // the view.
    void passConnecting(std::chrono::nanoseconds by) {
        ASSERT_TRUE(clock->waitForSleepers(1));
        clock->advance(by);
    }
};

}  // namespace

TEST_F(ConnectingFixture, ReconnectIsOfferedOnlyAfterTenSeconds) {
    ConnectingView view(reconnect(), DeviceRecord{"00008110-00CONNECT0000001", "Zoë's \"Test\" 電話"});
    view.show();
    runEvents();
    EXPECT_EQ(view.message()->text(), QString::fromUtf8("Connecting to Zoë's \"Test\" 電話…"));
    EXPECT_TRUE(view.windowTitle().startsWith(QString::fromUtf8("Zoë's \"Test\" 電話")));
    auto* hint = view.hint();
    EXPECT_FALSE(hint->slow());
    EXPECT_FALSE(hint->reconnectButton()->isVisible());

    passConnecting(9900ms);
    runEvents();
    EXPECT_FALSE(hint->slow());
    EXPECT_FALSE(hint->text()->isVisible());
    clock->advance(100ms);
    ASSERT_TRUE(runEventsUntil([&] { return hint->slow(); }));
    EXPECT_TRUE(hint->text()->isVisible());
    EXPECT_EQ(hint->text()->text(), "This is taking longer than usual.");
    ASSERT_TRUE(hint->reconnectButton()->isVisible());
    EXPECT_EQ(hint->reconnectButton()->text(), "Reconnect");

    // Each press reconnects; the hint stays and waits no more.
    for (int press = 0; press < 3; ++press) QTest::mouseClick(hint->reconnectButton(), Qt::LeftButton);
    runEvents();
    EXPECT_EQ(features, (std::vector<std::string>{"reconnect", "reconnect", "reconnect"}));
    EXPECT_TRUE(hint->slow());
    EXPECT_EQ(clock->sleepers(), 0);
}

TEST_F(ConnectingFixture, AnotherDeviceWaitsItsOwnTenSeconds) {
    ConnectingView view(reconnect(), DeviceRecord{"FIRST", "First"});
    view.show();
    passConnecting(9s);
    runEvents();

    view.setDevice(DeviceRecord{"SECOND", "Second"});
    EXPECT_EQ(view.message()->text(), "Connecting to Second…");
    EXPECT_EQ(view.hint()->udid(), "SECOND");
    // The first wait's end (a second on) changes nothing.
    passConnecting(1s);
    runEvents();
    EXPECT_FALSE(view.hint()->slow());
    clock->advance(8900ms);
    runEvents();
    EXPECT_FALSE(view.hint()->slow());
    clock->advance(100ms);
    ASSERT_TRUE(runEventsUntil([&] { return view.hint()->slow(); }));

    // The same device again starts nothing new.
    view.setDevice(DeviceRecord{"SECOND", "Second, renamed"});
    EXPECT_TRUE(view.hint()->slow());
    EXPECT_EQ(view.message()->text(), "Connecting to Second, renamed…");
}

TEST_F(ConnectingFixture, AHintThatGoesStopsWaitingAndStartsAfreshWhenBack) {
    SlowConnectingHint hint(reconnect(), "GONE");
    hint.show();
    passConnecting(5s);
    hint.hide();
    ASSERT_TRUE(runEventsUntil([&] { return clock->sleepers() == 0; }, 5s));
    clock->advance(10s);
    runEvents();
    EXPECT_FALSE(hint.slow());

    hint.show();
    passConnecting(9s);
    runEvents();
    EXPECT_FALSE(hint.slow());
    clock->advance(1s);
    ASSERT_TRUE(runEventsUntil([&] { return hint.slow(); }));
}
