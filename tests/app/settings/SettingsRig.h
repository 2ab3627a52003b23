#pragma once
// A real app model for the Settings window's panes: settings in memory,
// every file it writes (the MCP endpoint file, builds, data) in a folder of
// the test's own, the MCP server's and the live stream's ports held for it,
// and the usage events it reports written down.
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HeldPort.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "WindowTestModel.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"

namespace tolvane::testing {

struct SettingsRig {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir.path() / "support" / "mcp.json").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    ScopedEnv launchd{"TOLVANE_SIM_LAUNCHD_ROOT", (dir.path() / "launchd").string()};
    ScopedEnv builds{"TOLVANE_BUILDS_DIR", (dir.path() / "builds").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    HeldPort mcpPort;
    HeldPort livePort;
    std::vector<std::pair<std::string, nlohmann::json>> settingEvents;
    std::vector<std::string> features;
    std::vector<std::string> opened;
    std::shared_ptr<AppModel> model;

    SettingsRig() {
        qtApplication();
        defaults->set("mcpPort", mcpPort.port());
        defaults->set("liveStreamPort", livePort.port());
    }

    // Made once the test has stored what the model reads at set-up.
    std::shared_ptr<AppModel> make() {
        model = windowTestModel(defaults);
        model->settingChanged = [this](const std::string& name, const nlohmann::json& value) {
            settingEvents.emplace_back(name, value);
        };
        model->featureUsed = [this](const std::string& name) { features.push_back(name); };
        model->openURL = [this](const std::string& address) { opened.push_back(address); };
        return model;
    }

    std::shared_ptr<AppModel> started() {
        if (!model) make();
        model->start();
        return model;
    }

    ~SettingsRig() {
        if (model) {
            bool stopped = false;
            model->shutDown([&] { stopped = true; });
            runEventsUntil([&] { return stopped; }, std::chrono::seconds(20));
            model.reset();
        }
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }
};

// A click on a button or checkbox, as the user makes it.
inline void clickSettingsControl(QAbstractButton* button) {
    // A checkbox reacts on its box and its words, not on the row's empty end.
    const QPoint at =
        qobject_cast<QCheckBox*>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

}  // namespace tolvane::testing
