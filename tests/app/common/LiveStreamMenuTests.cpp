// The "Live Stream" submenu over a real app model: its items in order, the
// links it copies for its own device, opening the stream, and the
// settings item, which opens the Advanced pane or, with no Settings window
// to open, stays disabled.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QWidget>
#include <string>
#include <utility>
#include <vector>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/SharedMembers.h"
#include "approvals/HandoffCenter.h"
#include "common/LiveStreamMenu.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct LiveStreamMenuFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AppModel> model;
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();

    void SetUp() override {
        qtApplication();
        model = windowTestModel(defaults);
        HostPasteboard::setGeneral(pasteboard);
    }
    void TearDown() override {
        HostPasteboard::setGeneral(nullptr);
        // The model's check of the stream it switched on ends before it goes.
        runEventsUntil([&] {
            return model->deviceJobs().error().get().has_value() || !model->liveStreamEnabled().get();
        });
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    static QAction* item(QMenu& menu, const char* title) {
        for (QAction* action : menu.actions())
            if (action->text() == QString::fromUtf8(title)) return action;
        return nullptr;
    }
};

std::vector<std::string> titles(QMenu& menu) {
    std::vector<std::string> lines;
    for (QAction* action : menu.actions())
        lines.push_back(action->isSeparator()
                            ? "-"
                            : action->text().toStdString() + (action->isEnabled() ? "" : " [off]"));
    return lines;
}

}  // namespace

TEST_F(LiveStreamMenuFixture, OffersTheStreamsItemsAndTheSettingsOnlyWhereTheyCanOpen) {
    std::vector<std::string> opened;
    LiveStreamMenu withSettings(shareService(model, &AppModel::media), "SIM-1",
                                [&](const std::string& pane) { opened.push_back(pane); });
    EXPECT_EQ(withSettings.title(), "Live Stream");
    EXPECT_EQ(titles(withSettings),
              (std::vector<std::string>{"Open in Browser", "Copy Link", "Copy HLS Playlist Link", "-",
                                        "Live Stream Settings…"}));
    item(withSettings, "Live Stream Settings…")->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{"advanced"});

    // Opened again it is the same menu, made afresh.
    Q_EMIT withSettings.aboutToShow();
    EXPECT_EQ(titles(withSettings).size(), 5u);

    LiveStreamMenu withoutSettings(shareService(model, &AppModel::media), "SIM-1");
    EXPECT_EQ(titles(withoutSettings).back(), "Live Stream Settings… [off]");
}

TEST_F(LiveStreamMenuFixture, ItsSettingsItemOpensTheSettingsWindowOnAdvancedWhereverItWasLeft) {
    defaults->set("settingsPane", "general");
    std::vector<std::pair<QString, QString>> opened;
    LiveStreamMenu menu(shareService(model, &AppModel::media), model->defaults(), "SIM-1",
                        OpenWindowAction([&](const QString& identifier, const QString& value) {
                            // The pane is stored before the window opens and reads it.
                            EXPECT_EQ(defaults->string("settingsPane"), "advanced");
                            opened.emplace_back(identifier, value);
                        }));
    Q_EMIT menu.aboutToShow();
    ASSERT_TRUE(item(menu, "Live Stream Settings…")->isEnabled());
    item(menu, "Live Stream Settings…")->trigger();
    EXPECT_EQ(opened, (std::vector<std::pair<QString, QString>>{{QStringLiteral("settings"), QString()}}));
    EXPECT_EQ(defaults->string("settingsPane"), "advanced");

    LiveStreamMenu withoutWindows(shareService(model, &AppModel::media), model->defaults(), "SIM-1",
                                  OpenWindowAction());
    EXPECT_EQ(titles(withoutWindows).back(), "Live Stream Settings… [off]");
}

TEST_F(LiveStreamMenuFixture, CopiesItsOwnDevicesLinksAndSwitchesTheStreamOn) {
    struct Case {
        const char* item;
        bool playlist;
    };
    for (const Case& c : {Case{"Copy Link", false}, Case{"Copy HLS Playlist Link", true}}) {
        SCOPED_TRACE(c.item);
        model->setLiveStreamEnabled(false);
        LiveStreamMenu menu(shareService(model, &AppModel::media), "SIM-2");
        item(menu, c.item)->trigger();
        EXPECT_TRUE(model->liveStreamEnabled().get());
        ASSERT_TRUE(model->media().liveStreamURL("SIM-2", c.playlist));
        EXPECT_EQ(pasteboard->string(), model->media().liveStreamURL("SIM-2", c.playlist));
        EXPECT_NE(pasteboard->string(), model->media().liveStreamURL("SIM-2", !c.playlist));
        EXPECT_NE(pasteboard->string(), model->media().liveStreamURL("SIM-1", c.playlist));
    }
}

TEST_F(LiveStreamMenuFixture, OpeningInTheBrowserWaitsForTheStreamAndSaysWhenItDidntStart) {
    std::vector<std::string> browsed;
    model->openURL = [&](const std::string& link) { browsed.push_back(link); };
    LiveStreamMenu menu(shareService(model, &AppModel::media), "SIM-3");
    item(menu, "Open in Browser")->trigger();
    EXPECT_TRUE(model->liveStreamEnabled().get());
    // A model that hasn't started serves no stream: nothing opens, and the
    // user is told; no link was copied on the way.
    ASSERT_TRUE(runEventsUntil([&] { return model->deviceJobs().error().get().has_value(); }));
    EXPECT_EQ(model->deviceJobs().errorTitle().get(),
              std::optional<std::string>("Live Stream Didn’t Start"));
    EXPECT_TRUE(browsed.empty());
    EXPECT_FALSE(pasteboard->string());
}
