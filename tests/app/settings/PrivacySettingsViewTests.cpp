// The Privacy pane over a real analytics recorder and the app's crash-report
// choice: both boxes show what is stored when the pane appears, turning
// analytics off drops what was queued for good, and the crash-report choice
// is stored and reported as a setting change only while analytics is on.
#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>

#include <mutex>

#include "SettingsRig.h"
#include "analytics/Analytics.h"
#include "analytics/AnalyticsEvent.h"
#include "diagnostics/Diagnostics.h"
#include "headless/CrashReports.h"
#include "platform/URLLoading.h"
#include "settings/PrivacySettingsView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// SetUp builds the recorder over the rig's settings store, with a transport that keeps each batch
// body in sent and answers 200, so nothing leaves the process. A test stores any earlier choices,
// then calls open(), which ties a new model to that recorder and store and shows the pane. Clicks
// then go through the real boxes, and the effect is read from the store, the recorder and, after
// flush(), the joined bodies from allSent().
struct PrivacyPaneFixture : ::testing::Test {
    SettingsRig rig;
    std::mutex sentMutex;
    std::vector<std::string> sent;  // the bodies of the batches posted
    std::shared_ptr<Analytics> analytics;
    std::unique_ptr<PrivacySettingsView> pane;

    void SetUp() override {
        analytics = Analytics::create(
            rig.defaults, rig.dir.path() / "analytics-pending.json",
            [this](const URLRequest& request) {
                // Pairs with the lock in allSent(), so a batch may be posted from another thread
                // while a test reads the bodies.
                std::lock_guard lock(sentMutex);
                sent.emplace_back(request.body ? *request.body : std::string());
                return URLLoading::Response{200, {}};
            },
            [] { return std::chrono::system_clock::now(); });
        analytics->start({"http://127.0.0.1:9/batch", "development", "1.0", "1", "Debian 12", "x86_64"},
                         false);
    }

    void open() {
        auto model = rig.make();
        model->reportUsage(analytics);
        // Ties the model's choice to the store the tests read, under the key
        // "crashReportsEnabled".
        connectCrashReports(model->sharesCrashReports, model->setSharesCrashReports, rig.defaults);
        model->writeDiagnostics = Diagnostics::writer(model);
        pane = std::make_unique<PrivacySettingsView>(model);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    std::string allSent() {
        std::lock_guard lock(sentMutex);
        std::string all;
        for (const auto& body : sent) all += body;
        return all;
    }
    // gtest calls this before the fixture's members are destroyed, so the pane is gone before the
    // rig shuts the model down.
    void TearDown() override { pane.reset(); }
};

TEST_F(PrivacyPaneFixture, AFreshInstallationShowsBothTicked) {
    open();
    EXPECT_TRUE(pane->analytics()->isChecked());
    EXPECT_TRUE(pane->crashReports()->isChecked());
}

TEST_F(PrivacyPaneFixture, StoredChoicesShowWhenThePaneAppears) {
    rig.defaults->set("analyticsEnabled", false);
    rig.defaults->set("crashReportsEnabled", "no");  // not a Boolean: counts as on
    open();
    EXPECT_FALSE(pane->analytics()->isChecked());
    EXPECT_TRUE(pane->crashReports()->isChecked());
}

TEST_F(PrivacyPaneFixture, TurningAnalyticsOffDropsWhatWasQueuedForGood) {
    open();
    // Not flushed, so the event is still queued when the box is clicked.
    analytics->track(AnalyticsEvent::featureUsed(AnalyticsFeature::settings));
    // Put there by hand, so that the later check proves a removal and can't pass because no ID was
    // ever written.
    rig.defaults->set("analyticsInstallationID", "7B6F2D8C-0000-4000-8000-000000000000");
    clickSettingsControl(pane->analytics());
    EXPECT_FALSE(analytics->isEnabled());
    EXPECT_EQ(rig.defaults->boolean("analyticsEnabled"), false);
    EXPECT_FALSE(rig.defaults->contains("analyticsInstallationID"));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "analytics-pending.json"));
    // Off: nothing is recorded, not even the crash-report change.
    clickSettingsControl(pane->crashReports());
    // Must follow the crash-report click, which has to fall in the time analytics is off.
    clickSettingsControl(pane->analytics());
    EXPECT_TRUE(analytics->isEnabled());
    EXPECT_TRUE(pane->analytics()->isChecked());
    // This event has to arrive: without it the two searches that expect nothing would also pass on
    // an empty text.
    analytics->track(AnalyticsEvent::featureUsed(AnalyticsFeature::clearBuildCache));
    analytics->flush();
    const std::string all = allSent();
    EXPECT_EQ(all.find("\"settings\""), std::string::npos) << all;
    EXPECT_EQ(all.find("crash_reports"), std::string::npos) << all;
    EXPECT_NE(all.find("clear_build_cache"), std::string::npos) << all;
}

TEST_F(PrivacyPaneFixture, TheCrashReportChoiceIsStoredAndReportedOnce) {
    open();
    clickSettingsControl(pane->crashReports());
    EXPECT_EQ(rig.defaults->boolean("crashReportsEnabled"), false);
    EXPECT_FALSE(crashReportsChoice(*rig.defaults));
    EXPECT_FALSE(pane->crashReports()->isChecked());
    // The change waits in the recorder's queue until it is flushed; only then do the bodies hold
    // it.
    analytics->flush();
    const std::string all = allSent();
    EXPECT_NE(all.find("crash_reports"), std::string::npos) << all;
    EXPECT_NE(all.find("\"off\""), std::string::npos) << all;
    clickSettingsControl(pane->crashReports());
    EXPECT_EQ(rig.defaults->boolean("crashReportsEnabled"), true);
}

TEST_F(PrivacyPaneFixture, TheLinksOpenTheServiceAndThePolicy) {
    open();
    EXPECT_EQ(pane->serviceLink()->accessibleName(), "Powered by Sentry");
    clickSettingsControl(pane->serviceLink());
    clickSettingsControl(pane->privacyPolicy());
    // The rig's openURL writes addresses down instead of opening a browser, so the list also shows
    // the order of the clicks.
    EXPECT_EQ(rig.opened,
              (std::vector<std::string>{"https://sentry.io", "https://vantorel.com/tolvane/privacy"}));
}

}  // namespace
