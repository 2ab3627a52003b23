// The app model as the CLI server's host: the MCP server's state and switch,
// the gate, the activity log and the devices off the list as the
// command-line tool sees them.
#include "appmodel/AppModel.h"

#include <nlohmann/json.hpp>

#include "appmodel/AppAgentHost.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ToolCallService.h"
#include "cli/CLIHost.h"
#include "cli/CLIResponse.h"
#include "cliserver/CLIServer.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPEndpointFile.h"
#include "registry/RemovedDevice.h"

namespace tolvane {

// Reaches the model weakly: a request under way may outlive the model.
class AppModelCLIHost final : public CLIHost {
  public:
    explicit AppModelCLIHost(std::weak_ptr<AppModel*> model) : model_(std::move(model)) {}

    std::shared_ptr<AgentHost> agentHost() override { return model().agentHost_; }
    std::optional<std::string> authorizeToolCall(const ApprovalQuestion& question) override {
        return AppModel::authorizeWeakly(model_, question, true);
    }
    void record(const MCPActivity& row) override {
        if (auto self = model_.lock()) (*self)->toolCalls().recordMade(row);
    }
    CLIMCPStatus mcpStatus() override { return model().mcp_->mcpStatus(); }
    void setMCPEnabled(bool enabled) override {
        if (auto self = model_.lock()) (*self)->mcp_->setMCPEnabled(enabled);
    }
    std::vector<FlowRecordedCall> recordedCalls() override {
        auto self = model_.lock();
        return self ? (*self)->toolCalls().recordedCalls() : std::vector<FlowRecordedCall>{};
    }
    CLIToolResult addBack(const std::string& device) override {
        CLIToolResult result;
        if (device.empty()) {
            auto& removal = model().removal();
            result.text = removal.offTheListSentence("tolvane-cli devices add-back <name or UDID> puts one back.");
            auto devices = nlohmann::json::array();
            for (const auto& entry : removal.offTheList())
                devices.push_back({{"name", entry.name}, {"udid", entry.udid.text()}});
            result.data = nlohmann::json{{"devices", std::move(devices)}}.dump();
            return result;
        }
        const auto entry = model().removal().addBack(device);
        result.text = DeviceRemovalService::addedBackSentence(entry.name);
        result.device = CLIToolResult::Device{entry.name, entry.udid.text()};
        return result;
    }

  private:
    AppModel& model() {
        auto self = model_.lock();
        if (!self) throw TolvaneError("Tolvane is quitting.");
        return **self;
    }
    std::weak_ptr<AppModel*> model_;
};

void AppModel::startCLIServer() {
    if (commandLine_) return;
    // The server holds its host weakly: the model keeps it for the run.
    commandLineHost_ = std::make_shared<AppModelCLIHost>(self_);
    auto server = std::make_shared<CLIServer>(commandLineHost_, CLIBundle::main(), isHeadless);
    server->start();
    commandLine_ = std::move(server);
}

}  // namespace tolvane
