#include "cli/AppStateQueries.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/AppPreferences.h"
#include "cli/CLIFailure.h"
#include "cli/CLIChannel.h"
#include "cli/CLIExchange.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Paths.h"
#include "foundation/StoredFile.h"
#include "foundation/Uuid.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPEndpointHolder.h"
#include "mcp/MCPToolList.h"
#include "platform/LoopbackURL.h"
#include "platform/URLLoading.h"
#include "cli/TargetApp.h"
#include "cli/ToolsCommand.h"

namespace tolvane {

namespace {

constexpr double askClaimTimeout = 5;
constexpr double askWaitingAfter = 4;
constexpr double healthTimeout = 1.5;

std::optional<nlohmann::json> fileObject(const std::filesystem::path& file) {
    const auto stored = StoredFile::read(file, StoredFile::settingsLimit);
    if (stored.state != StoredFile::State::read) return std::nullopt;
    auto value = readJson(stored.bytes);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// A port as a JSON integer that an int holds; 50000.0 or "50000" is none.
std::optional<int> integerPort(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(n);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) return static_cast<int>(n);
    }
    return std::nullopt;
}

int storedPort(const std::string& bundleID) {
    if (auto port = AppPreferences(bundleID).integer("mcpPort");
        port && *port >= std::numeric_limits<int>::min() && *port <= std::numeric_limits<int>::max())
        return static_cast<int>(*port);
    if (auto endpoint = fileObject(endpointFileURL())) {
        if (auto it = endpoint->find("port"); it != endpoint->end())
            if (auto port = integerPort(*it)) return *port;
    }
    return defaultMCPPort;
}

std::string loopbackURL(int port, const char* path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

// One GET of the URL with no token: answered 200 within 1.5 s.
bool answersHealth(const std::string& url) {
    if (url.empty()) return false;
    try {
        URLRequest request;
        request.url = url;
        request.timeout = healthTimeout;
        return URLLoading::load(request).status == 200;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::filesystem::path endpointFileURL() { return MCPEndpointFile::url(); }

std::filesystem::path savedToolListURL() { return MCPToolList::url(endpointFileURL()); }

std::optional<std::vector<CLIToolInfo>> readSavedToolList(const std::filesystem::path& file) {
    auto list = fileObject(file);
    if (!list) return std::nullopt;
    auto tools = list->find("tools");
    if (tools == list->end() || !tools->is_array()) return std::nullopt;
    std::vector<CLIToolInfo> result;
    for (const auto& tool : *tools) {
        if (!tool.is_object()) return std::nullopt;
        auto name = tool.find("name");
        if (name == tool.end() || !name->is_string()) continue;
        CLIToolInfo info;
        info.name = name->get<std::string>();
        if (auto description = tool.find("description"); description != tool.end() && description->is_string())
            info.description = description->get<std::string>();
        auto schema = tool.find("inputSchema");
        info.inputSchema = schema == tool.end() ? "{}" : CLIChannel::encode(*schema);
        result.push_back(std::move(info));
    }
    return result;
}

CLIRequest pingRequest() {
    return CLIRequest(CLIRequest::Command::ping, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      Uuid::random().string());
}

CLIRequest mcpSwitchRequest(bool enabled) {
    return CLIRequest(CLIRequest::Command::mcpSet, std::nullopt, std::nullopt, std::nullopt, enabled,
                      Uuid::random().string());
}

std::vector<CLIToolInfo> savedToolList() {
    const auto file = savedToolListURL();
    if (auto tools = readSavedToolList(file)) return *tools;
    throw unusableToolList(file);
}

CLIFailure unusableToolList(const std::filesystem::path& file) {
    const auto stored = StoredFile::read(file, StoredFile::settingsLimit);
    if (stored.state == StoredFile::State::missing)
        return CLIFailure(Tools::notSaved, CLIExit::unavailable, "not_running");
    // Open, the app's MCP server writes the list anew.
    const std::string what = stored.state == StoredFile::State::refused
                                 ? stored.sentence(file)
                                 : "Its saved list of tools (" + file.string() + ") is damaged.";
    return CLIFailure("Tolvane isn't running, and can't tell its tools: " + what +
                          " Open Tolvane, which saves them again: tolvane-cli app open",
                      CLIExit::unavailable, "not_running");
}

std::optional<CLIResponse> askRunningApp(CLIRequest request, double timeout) {
    std::optional<TargetApp> target;
    std::optional<AppProcess> running;
    try {
        target = TargetApp::resolve();
        running = target->runningApp();
    } catch (...) {
        return std::nullopt;
    }
    // Not running, or listening elsewhere: nothing is written and nobody is told.
    if (!running || TargetApp::exchangeMismatch(running->pid)) return std::nullopt;
    return askApp(target->bundleID, running->bundle.value_or(target->url).string(), std::move(request), timeout);
}

std::optional<CLIResponse> askApp(const std::string& bundleID, const std::string& appPath, CLIRequest request,
                                  double timeout) {
    request.app = appPath;
    try {
        CLIExchange exchange(bundleID, CLIChannel::directory());
        return exchange.send(request, askClaimTimeout, timeout, {}, askWaitingAfter, {});
    } catch (...) {
        // Not claimed, not answered, no folder, cancelled: all mean no answer.
        return std::nullopt;
    }
}

bool holdsTrue(const nlohmann::json& object, const std::string& key) {
    return jsonmember::flag(object, key).value_or(false);
}

std::filesystem::path bridgePath(const std::filesystem::path& bundleLocation) {
    return bundleLocation / "bin" / "tolvane";
}

nlohmann::json mcpStatusObject(const MCPStateSource& app, const std::optional<CLIMCPStatus>& status) {
    nlohmann::json state = nlohmann::json::object();
    int port = 0;
    const auto served = !status && app.copysServer ? app.copysServer() : std::nullopt;
    if (status) {
        state["enabled"] = status->enabled;
        state["running"] = status->running;
        state["port"] = status->port;
        state["url"] = status->url;
    } else if (served) {
        // Serving, it is on, whatever the stored switch says.
        const auto url = LoopbackURL::parse(served->url);
        state["enabled"] = true;
        state["running"] = true;
        state["port"] = url ? url->port : 0;
        state["url"] = served->url;
    } else {
        port = storedPort(app.bundleID);
        state["enabled"] =
            app.alwaysServes || AppPreferences(app.bundleID).boolean("mcpEnabled").value_or(false);
        state["running"] = false;
        state["port"] = port;
        state["url"] = loopbackURL(port, "/mcp");
    }
    state["bridge"] = bridgePath(app.bundleLocation).string();
    if (status) {
        if (status->error) state["error"] = *status->error;
    } else if (!served) {
        // Someone else's server on the port is not the app's: with no copy
        // running the port is not even asked.
        state["running"] = app.copyRuns && app.copyRuns() && isListening(port);
    }
    return state;
}

nlohmann::json mcpStatusObject(const TargetApp& target, const std::optional<CLIMCPStatus>& status) {
    return mcpStatusObject(
        MCPStateSource{target.url, target.bundleID, [&target] { return target.runningApp().has_value(); },
                       target.runsOnlyHeadless(),
                       [&target]() -> std::optional<MCPEndpoint> {
                           const auto copy = target.copyOnThisFolder();
                           return copy ? servedEndpoint(copy->first.pid) : std::nullopt;
                       }},
        status);
}

std::optional<MCPEndpoint> servedEndpoint(std::int32_t pid) {
    const auto endpoint = MCPEndpointFile::readPrivate(endpointFileURL());
    if (!endpoint || endpoint->url.empty() || endpoint->pid != pid || !isHeldByItsApp(*endpoint)) return std::nullopt;
    if (!answersHealth(healthURL(endpoint->url))) return std::nullopt;
    return endpoint;
}

bool isListening(int port) {
    if (port < 0 || port > 65535) return false;
    return answersHealth(loopbackURL(port, "/health"));
}

}  // namespace tolvane
