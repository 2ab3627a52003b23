#pragma once
// What the agent surfaces' tests stand on: a real app model over in-memory
// settings, the MCP server's and the live stream's ports held for it, a
// registry with no device sources, a pasteboard that keeps what is put on
// it, the features the app would report, the windows asked for, and
// activity rows as the MCP server records them.
#include <QtCore/QString>
#include <QtWidgets/QApplication>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HeldPort.h"
#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "approvals/ActForUser.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "common/OpenWindowAction.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "mcp/MCPActivity.h"
#include "registry/DeviceRegistry.h"

namespace tolvane::testing {

class AgentKeptPasteboard : public HostPasteboard {
  public:
    void clearContents() override { strings.clear(); }
    void writeImage(std::shared_ptr<const RGBAImage>) override {}
    void writeString(const std::string& text) override { strings.push_back(text); }
    std::vector<std::string> strings;
};

// One activity row as the server records it: started `minutesAgo` before
// now, by that client, with the arguments as both the shown pairs and the
// JSON a flow keeps.
inline MCPActivity agentCall(const std::string& tool,
                             const nlohmann::json& arguments = nlohmann::json::object(),
                             std::optional<std::string> client = "claude-code", int minutesAgo = 0) {
    MCPActivity row(Uuid::random(), std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo), tool,
                    "", 42, false);
    for (const auto& [name, value] : arguments.items())
        row.arguments.push_back({name, value.is_string() ? value.get<std::string>() : value.dump()});
    row.argumentsJSON = arguments.dump();
    row.client = std::move(client);
    row.deviceName = "Agent iPhone";
    return row;
}

struct AgentPaneRig {
    AgentPaneRig() {
        qtApplication();
        // The model reads its ports once, when it is made: any copy of the
        // app on this computer listens on the default ones.
        defaults->set("mcpPort", mcpPort.port());
        defaults->set("liveStreamPort", liveStreamPort.port());
        HostPasteboard::setGeneral(pasteboard);
    }
    ~AgentPaneRig() {
        if (model) {
            if (model->started()) {
                bool stopped = false;
                model->shutDown([&] { stopped = true; });
                runEventsUntil([&] { return stopped; });
            }
            if (session) session->stop();
            model.reset();
        }
        runEvents();
        MainQueue::drain();
        HostPasteboard::setGeneral(nullptr);
        HandoffCenter::install(nullptr);
    }

    AppModel& makeModel() {
        AppModel::Services services;
        services.defaults = defaults;
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        services.registry = DeviceRegistry::create(std::move(sources));
        services.handoff = std::make_shared<HandoffCenter>();
        services.approvals = std::make_shared<ApprovalCenter>(defaults, Clock::shared());
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.agentpane-test"});
        model = std::make_shared<AppModel>(false, std::move(services));
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        return *model;
    }

    // A mirrored device's session, for the control bar and the popover.
    std::shared_ptr<DeviceSession> makeSession(const std::string& name = "Agent iPhone") {
        DeviceRecord record("00008110-AGENT", name);
        record.deviceClass = "iPhone";
        record.productType = "iPhone17,1";
        model->registry()->store(record);
        session = DeviceSession::make(record, std::make_shared<ScriptedEngine>(record));
        return session;
    }

    OpenWindowAction openWindow() {
        return [this](const QString& identifier, const QString& value) {
            opened.emplace_back(identifier, value);
        };
    }

    TempDir dir;
    // start() writes the endpoint file and looks for unfinished simulator starts.
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "support" / "mcp.json").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv launchd{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    HeldPort mcpPort;
    HeldPort liveStreamPort;
    std::shared_ptr<AgentKeptPasteboard> pasteboard = std::make_shared<AgentKeptPasteboard>();
    std::shared_ptr<AppModel> model;
    std::shared_ptr<DeviceSession> session;
    std::vector<std::string> features;
    std::vector<std::pair<QString, QString>> opened;
};

}  // namespace tolvane::testing
