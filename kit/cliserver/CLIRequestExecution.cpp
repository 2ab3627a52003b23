// What the app does for each command-line request: its state, its tools,
// its MCP switch, its activity log, and any agent tool, run along the very
// road an agent's call takes.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/CLIChannel.h"
#include "cli/CLIHost.h"
#include "cli/CLIRequest.h"
#include "cliserver/CLIServer.h"
#include "devices/DeviceRecord.h"
#include "flows/FlowRunner.h"
#include "foundation/MainQueue.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "toolbase/AgentHost.h"
#include "toolfacts/ToolFacts.h"
#include "tools/ToolTable.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// Runs on the main thread and hands back what it made there.
template <class F>
auto onMainThread(F&& work) {
    std::optional<decltype(work())> made;
    MainQueue::sync([&] { made.emplace(work()); });
    return std::move(*made);
}

bool selectsDevice(const std::string& tool) {
    const auto* facts = ToolFacts::of(tool);
    return facts && facts->selectsDevice;
}

// The folder images go to, made private to this user, or why there is none:
// the exchange's own check, so a link or another user's folder is refused.
fs::path privateImageFolder() {
    const auto folder = CLIServer::imageFolder();
    CLIChannel::prepare(folder, "the image folder");
    return folder;
}

}  // namespace

fs::path CLIServer::imageFolder() {
    // The runtime folder is the user's alone; the temporary folder is shared,
    // so a name of this user's own there, which someone else can take first
    // but never make this user write into.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return fs::path(runtime) / "tolvane-cli";
    return paths::temporary() / ("tolvane-cli-" + std::to_string(::geteuid()));
}

CLIToolInfo CLIServer::toolInfo(const nlohmann::json& definition) {
    CLIToolInfo info;
    info.name = definition.value("name", std::string());
    const auto description = definition.find("description");
    if (description != definition.end() && description->is_string()) info.description = description->get<std::string>();
    const auto schema = definition.find("inputSchema");
    try {
        info.inputSchema = schema != definition.end() ? schema->dump() : "{}";
    } catch (const std::exception&) {
        info.inputSchema = "{}";
    }
    return info;
}

CLIServer::SavedImages CLIServer::saveImages(const std::vector<MCPContent>& contents, const std::string& requestID) {
    SavedImages saved;
    std::optional<fs::path> folder;
    for (const auto& content : contents) {
        if (content.kind != MCPContent::Kind::image) continue;
        try {
            if (!folder) folder = privateImageFolder();
            const auto file = *folder / (requestID + "-" + std::to_string(saved.paths.size() + 1) +
                                         (content.mimeType == "image/png" ? ".png" : ".jpg"));
            writeFileReplacing(
                file, std::string_view(reinterpret_cast<const char*>(content.data.data()), content.data.size()), 0600);
            saved.paths.push_back(file.string());
        } catch (const fs::filesystem_error& error) {
            if (!saved.failure) saved.failure = CLIChannel::sentence(error);
        } catch (const std::exception& error) {
            if (!saved.failure) saved.failure = error.what();
        }
    }
    return saved;
}

std::shared_ptr<MCPServer> CLIServer::toolServer(const std::shared_ptr<CLIHost>& host) {
    if (toolServer_) return toolServer_;
    auto server = MCPServer::create(MCPServer::defaultPort, "", "tolvane", appInfo_.version, TolvaneTools::instructions());
    if (auto agents = host->agentHost()) TolvaneTools::registerTools(server, std::move(agents));
    std::weak_ptr<CLIHost> weakHost = host_;
    // Once the app is quitting nothing more may act on its devices.
    server->toolGate = [weakHost](const ApprovalQuestion& question) -> std::optional<std::string> {
        auto live = weakHost.lock();
        if (!live) return std::string("Tolvane is quitting.");
        return live->authorizeToolCall(question);
    };
    server->onActivity = [weakHost](MCPActivity row) {
        MainQueue::post([weakHost, row = std::move(row)] {
            if (auto live = weakHost.lock()) live->record(row);
        });
    };
    toolServer_ = std::move(server);
    return toolServer_;
}

CLIResponse CLIServer::perform(const CLIRequest& request) {
    if (request.version > CLIChannel::version)
        return CLIResponse::failure(request.id, "This tolvane-cli is newer than the Tolvane that's running (" +
                                                    appInfo_.version +
                                                    "). Quit Tolvane and open it again to finish its update.");
    const auto command = fromRawValue<CLIRequest::Command>(std::string_view(request.command));
    if (!command)
        return CLIResponse::failure(request.id, "Tolvane " + appInfo_.version + " doesn't know “" + request.command +
                                                    "”. Update Tolvane.");
    auto host = host_.lock();
    if (!host) return CLIResponse::failure(request.id, "Tolvane is quitting.");

    CLIResponse response;
    response.id = request.id;
    switch (*command) {
        case CLIRequest::Command::ping:
            response.ok = true;
            response.mcp = onMainThread([&] { return host->mcpStatus(); });
            return response;
        case CLIRequest::Command::tools: {
            const auto server = onMainThread([&] { return toolServer(host); });
            std::vector<CLIToolInfo> tools;
            for (const auto& definition : server->toolList().tools) tools.push_back(toolInfo(definition));
            response.ok = true;
            response.tools = std::move(tools);
            return response;
        }
        case CLIRequest::Command::mcpSet:
            if (!request.enabled) return CLIResponse::failure(request.id, "Say whether to turn the MCP server on or off.");
            response.ok = true;
            response.mcp = onMainThread([&] {
                host->setMCPEnabled(*request.enabled);
                return host->mcpStatus();
            });
            return response;
        case CLIRequest::Command::activity:
            response.ok = true;
            response.calls = onMainThread([&] { return host->recordedCalls(); });
            return response;
        case CLIRequest::Command::tool:
            return runTool(request, host);
        case CLIRequest::Command::addBack:
            try {
                // No name: what there is to add back.
                response.result = onMainThread([&] { return host->addBack(request.device.value_or("")); });
                response.ok = true;
            } catch (const TolvaneError& error) {
                // Answered like a failed tool call, so the tool reads its code.
                CLIToolResult refused;
                refused.text = error.message();
                refused.isError = true;
                if (error.code()) refused.errorCode = std::string(rawValue(*error.code()));
                refused.inputSent = error.inputSent();
                response.error = error.message();
                response.result = std::move(refused);
            }
            return response;
    }
    return CLIResponse::failure(request.id, "Tolvane " + appInfo_.version + " doesn't know “" + request.command +
                                                "”. Update Tolvane.");
}

CLIResponse CLIServer::runTool(const CLIRequest& request, const std::shared_ptr<CLIHost>& host) {
    if (!request.tool || request.tool->empty()) return CLIResponse::failure(request.id, "Name the tool to run.");
    const std::string& name = *request.tool;
    auto arguments = nlohmann::json::object();
    if (request.arguments && !request.arguments->empty()) {
        try {
            arguments = nlohmann::json::parse(*request.arguments);
        } catch (const std::exception&) {
            arguments = nullptr;
        }
        if (!arguments.is_object()) return CLIResponse::failure(request.id, "The arguments aren't a JSON object.");
    }

    struct Start {
        std::shared_ptr<MCPServer> server;
        std::optional<std::string> device;
    };
    const auto start = onMainThread([&] {
        Start made{toolServer(host), selectedUDID_};
        if (made.device) {
            const auto agents = host->agentHost();
            const auto devices = agents ? agents->devices() : std::vector<DeviceRecord>{};
            const bool known = std::any_of(devices.begin(), devices.end(), [&](const DeviceRecord& device) {
                return device.udid.text() == *made.device;
            });
            // The device has gone: later calls no longer mean it either.
            if (!known) {
                selectedUDID_.reset();
                made.device.reset();
            }
        }
        return made;
    });

    auto call = std::make_shared<MCPCall>(std::nullopt, true);
    auto agent = MCPAgent::forCommandLine(*screens_, start.device);
    if (request.secrets) {
        agent->hiddenValues = *request.secrets;
        // One value inside another must go whole, not leave its rest.
        longestFirst(agent->hiddenValues);
    }
    const auto outcome =
        MCPAgent::withCurrent(agent, [&] { return start.server->callTool(name, arguments, call); });
    const bool failed = outcome.error.has_value();
    const auto used = call->used.get();

    if (!failed && selectsDevice(name)) {
        auto chosen = used ? std::optional<std::string>(used->udid) : agent->deviceUDID();
        if (chosen && !chosen->empty()) MainQueue::sync([&] { selectedUDID_ = chosen; });
    }

    CLIToolResult result;
    bool firstText = true;
    for (const auto& content : outcome.content) {
        if (content.kind != MCPContent::Kind::text) continue;
        if (!firstText) result.text += "\n";
        firstText = false;
        result.text += content.text;
    }
    result.isError = failed;
    if (used) result.device = CLIToolResult::Device{used->name, used->udid};
    if (auto data = call->structured.get()) result.data = text::fromBytesLossy(std::string_view(*data));
    auto saved = saveImages(outcome.content, request.id);
    if (!saved.paths.empty()) result.images = std::move(saved.paths);
    if (saved.failure)
        result.text += (result.text.empty() ? "" : "\n") + ("Tolvane couldn't save an image. " + *saved.failure);
    if (failed) {
        result.errorCode = std::string(rawValue(outcome.error->code));
        result.inputSent = outcome.error->inputSent;
    }

    CLIResponse response;
    response.id = request.id;
    response.ok = !failed;
    if (failed) response.error = result.text;
    response.result = std::move(result);
    return response;
}

}  // namespace tolvane
