// The Advanced pane over a started app model: the live-stream switch starts
// the real server on its loopback port, the dependent controls follow it,
// New Links restarts the server with a new token, and the build cache is
// measured and emptied in a folder of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <stdexcept>

#include "LoopbackListener.h"
#include "SettingsRig.h"
#include "build/BuildRunner.h"
#include "livestream/LiveStreamServer.h"
#include "settings/AdvancedSettingsView.h"
#include "settings/SettingsRow.h"
#include "appmodel/ScreenMediaService.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Drives the Advanced pane by clicking its real widgets, then checks both the widgets and the
// model or stored defaults behind them. open() builds the pane over the rig's model, so a test
// that needs a setting in place writes it to rig.defaults first. The server's start, the measuring
// of the cache and its clearing end later than the call that begins them. Each test therefore
// acts, runs the event loop until a condition holds, and only then checks the rest.
struct AdvancedPaneFixture : ::testing::Test {
    SettingsRig rig;
    std::unique_ptr<AdvancedSettingsView> pane;

    // A failed ASSERT in here returns from open() alone, not from the test that called it, and it
    // needs a function returning void.
    void open() {
        if (!rig.model) rig.started();
        pane = std::make_unique<AdvancedSettingsView>(rig.model);
        pane->resize(700, 600);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    // Runs before the fixture's members are destroyed, so the pane is gone while the rig and its
    // model are still whole.
    void TearDown() override { pane.reset(); }
};

TEST_F(AdvancedPaneFixture, WithTheStreamOffItsControlsAreDisabled) {
    open();
    EXPECT_FALSE(pane->liveStream()->isChecked());
    EXPECT_FALSE(pane->onNetwork()->isEnabled());
    EXPECT_FALSE(pane->openInBrowser()->isEnabled());
    // New Links doesn't follow the switch: the token it replaces is read from the model, not from
    // a running server.
    EXPECT_TRUE(pane->newLinks()->isEnabled());
    EXPECT_EQ(pane->linksRow()->detail(),
              "Each device's page plays its screen; add index.m3u8 for any HLS player.");
}

TEST_F(AdvancedPaneFixture, TheSwitchStartsTheServerAndNewLinksReplacesItsToken) {
    open();
    clickSettingsControl(pane->liveStream());
    EXPECT_EQ(rig.defaults->boolean("liveStream"), true);
    ASSERT_TRUE(rig.model->media().liveStreamServer());
    // The server object is there right after the click, but its port may answer only later.
    ASSERT_TRUE(runEventsUntil([&] { return loopbackPortAnswers(rig.livePort.port()); }));
    EXPECT_TRUE(pane->onNetwork()->isEnabled());
    EXPECT_TRUE(pane->openInBrowser()->isEnabled());
    EXPECT_EQ(pane->linksRow()->detail().toStdString(),
              "On http://127.0.0.1:" + rig.livePort.text() + ". New Links makes the old ones stop working.");
    EXPECT_EQ(rig.settingEvents.back().first, "live_stream");

    const std::string old = rig.model->liveStreamToken().get();
    // Taken before the click: comparing the server objects shows that another server was made, not
    // that the token was changed in the old one.
    const auto oldServer = rig.model->media().liveStreamServer();
    clickSettingsControl(pane->newLinks());
    EXPECT_NE(rig.model->liveStreamToken().get(), old);
    EXPECT_EQ(rig.defaults->string("liveStreamToken"), rig.model->liveStreamToken().get());
    ASSERT_TRUE(rig.model->media().liveStreamServer());
    EXPECT_NE(rig.model->media().liveStreamServer(), oldServer);
    EXPECT_EQ(rig.model->media().liveStreamServer()->token(), rig.model->liveStreamToken().get());
    EXPECT_TRUE(runEventsUntil([&] { return loopbackPortAnswers(rig.livePort.port()); }));

    clickSettingsControl(pane->onNetwork());
    EXPECT_EQ(rig.defaults->boolean("liveStreamOnNetwork"), true);
    clickSettingsControl(pane->liveStream());
    EXPECT_FALSE(rig.model->media().liveStreamServer());
    EXPECT_FALSE(pane->onNetwork()->isEnabled());
    EXPECT_TRUE(pane->onNetwork()->isChecked()) << "kept while the stream is off";
}

TEST_F(AdvancedPaneFixture, AServerThatCantStartShowsWhyAndOnlyNewLinksStaysUsable) {
    // Occupies a port until the test ends. It goes into the defaults before open(), so it is the
    // port the server tries and can't take.
    TakenLoopbackPort taken;
    rig.defaults->set("liveStreamPort", taken.port);
    open();
    clickSettingsControl(pane->liveStream());
    ASSERT_TRUE(runEventsUntil([&] { return rig.model->media().liveStreamFailure().get().has_value(); }));
    // The row may follow the model on a later turn of the event loop, so it has its own wait. The
    // failure can be dereferenced here because the wait before made sure there is one.
    EXPECT_TRUE(runEventsUntil([&] {
        return pane->linksRow()->detail().toStdString() ==
               rig.model->media().liveStreamFailure().get()->localized;
    }));
    EXPECT_FALSE(pane->openInBrowser()->isEnabled());
    EXPECT_TRUE(pane->newLinks()->isEnabled());
    // Unlike Open in Browser, this box doesn't need a running server.
    EXPECT_TRUE(pane->onNetwork()->isEnabled());
}

TEST_F(AdvancedPaneFixture, AnEmptyCacheCantBeClearedAndAFullOneEmpties) {
    open();
    // usage() has no value until the first measurement is in, so the size and the button mean
    // nothing before that.
    ASSERT_TRUE(runEventsUntil([&] { return pane->usage().has_value(); }));
    EXPECT_EQ(pane->cacheSize()->text(), "Empty");
    EXPECT_FALSE(pane->clearCache()->isEnabled());
    EXPECT_TRUE(pane->cacheSpinner()->isHidden());

    const auto project =
        BuildRunner::projectBuildFolder((rig.dir.path() / "Shop" / "Shop.xcodeproj").string());
    std::filesystem::create_directories(project / "Build");
    writeFile(project / "Build" / "app.bin", std::string(50000, 'x'));
    BuildCache::markUsed(project, std::chrono::system_clock::now());
    pane->measure();
    // The first measurement may still be in usage(), so waiting for just a value could end at once
    // on the old one; a count of 1 can only come from the new one.
    ASSERT_TRUE(runEventsUntil([&] { return pane->usage() && pane->usage()->projects == 1; }));
    EXPECT_NE(pane->cacheSize()->text(), "Empty");
    ASSERT_TRUE(pane->clearCache()->isEnabled());
    clickSettingsControl(pane->clearCache());
    // Clearing isn't over when the click is: the button stays off meanwhile, and the event loop
    // brings the end.
    EXPECT_TRUE(pane->clearing());
    EXPECT_FALSE(pane->clearCache()->isEnabled());
    ASSERT_TRUE(runEventsUntil([&] { return !pane->clearing(); }));
    EXPECT_EQ(pane->usage()->projects, 0);
    EXPECT_EQ(pane->cacheSize()->text(), "Empty");
    EXPECT_FALSE(std::filesystem::exists(project));
    EXPECT_EQ(rig.features, std::vector<std::string>{"clear_build_cache"});
}

}  // namespace
