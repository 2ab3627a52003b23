#include "mcp/MCPAgent.h"

#include <fmt/format.h>

#include "foundation/Text.h"
#include "logging/Log.h"

namespace tolvane {

MCPAgent::MCPAgent()
    : state(State{std::nullopt, Clock::shared()->monotonic(), std::nullopt}),
      listed(std::make_shared<Protected<Listings>>()),
      read(std::make_shared<Protected<ViewSnapshots>>()) {}

MCPAgent::MCPAgent(const MCPAgent& sharing)
    : state(State{std::nullopt, Clock::shared()->monotonic(), std::nullopt}), listed(sharing.listed), read(sharing.read) {}

std::optional<std::string> MCPAgent::clientName() const { return state.get(&State::name); }
std::optional<std::string> MCPAgent::deviceUDID() const { return state.get(&State::device); }
void MCPAgent::setDeviceUDID(std::optional<std::string> udid) {
    state.write([&](State& s) { s.device = std::move(udid); });
}
Clock::Instant MCPAgent::lastUsed() const { return state.get(&State::lastUsed); }
void MCPAgent::markUsed() {
    auto now = Clock::shared()->monotonic();
    state.write([&](State& s) { s.lastUsed = now; });
}

std::optional<AccessibilityTree> MCPAgent::listing(const std::string& udid) const {
    return listed->read([&](const Listings& all) -> std::optional<AccessibilityTree> {
        auto it = all.find(udid);
        if (it == all.end()) return std::nullopt;
        return it->second;
    });
}

std::shared_ptr<const ViewHierarchySnapshot> MCPAgent::viewSnapshot(const std::string& udid) const {
    return read->read([&](const ViewSnapshots& all) -> std::shared_ptr<const ViewHierarchySnapshot> {
        auto it = all.find(udid);
        return it == all.end() ? nullptr : it->second;
    });
}

const TaskLocal<std::shared_ptr<MCPAgent>>& MCPAgent::binding() {
    static const TaskLocal<std::shared_ptr<MCPAgent>> local;
    return local;
}

std::shared_ptr<MCPAgent> MCPAgent::current() {
    auto bound = binding().get();
    return bound ? *bound : nullptr;
}

std::shared_ptr<MCPAgent> MCPAgent::forCommandLine(const MCPAgent& longLived, std::optional<std::string> device) {
    auto agent = std::make_shared<MCPAgent>(longLived);
    agent->state.write([&](State& s) {
        if (!s.name) s.name = std::string(commandLineName);
        s.device = std::move(device);
    });
    return agent;
}

std::shared_ptr<MCPAgent> agentForKey(MCPAgentMap& agents, const std::string& key) {
    auto& slot = agents[key];
    if (!slot) slot = std::make_shared<MCPAgent>();
    slot->markUsed();
    return slot;
}

void dropAgentsUnusedSince(MCPAgentMap& agents, Clock::Instant cutoff) {
    std::erase_if(agents, [&](const auto& pair) { return pair.second->lastUsed() < cutoff; });
}

bool noteAgentName(std::string_view name, MCPAgent& agent, const std::function<void(const std::string&)>& onConnected) {
    // Cut before anything else reads it, so that no step costs more than
    // the kept name does.
    std::string clean = text::trimmed(text::prefixGraphemes(name, MCPAgent::keptNameLimit));
    // "tolvane" is the stdio bridge's own name and names no agent.
    if (clean.empty() || clean == "tolvane") return false;
    bool taken = agent.state.write([&](MCPAgent::State& s) {
        if (s.name) return false;
        s.name = clean;
        return true;
    });
    if (!taken) return false;
    Log::info(fmt::format("MCP agent connected: {}", text::prefixGraphemes(clean, MCPAgent::shownNameLimit)));
    if (onConnected) onConnected(clean);
    return true;
}

}  // namespace tolvane
