#pragma once
// The memory of one agent (one MCP client): its name, the device its sessions
// work on, and the last element listing and view hierarchy it received per
// device. It outlives single calls and single sessions; the agent of the
// running tool call is bound as a task-local value (current()).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"

namespace tolvane {

struct ViewHierarchySnapshot;

class MCPAgent {
public:
    struct State {
        std::optional<std::string> device;  // UDID used when a call names no device
        Clock::Instant lastUsed;            // monotonic: an idle limit counts from it
        std::optional<std::string> name;    // set once
    };
    using Listings = std::map<std::string, AccessibilityTree>;
    // Kept without pictures; shared, never changed once stored.
    using ViewSnapshots = std::map<std::string, std::shared_ptr<const ViewHierarchySnapshot>>;

    // No device, no name, empty memories, last used now.
    MCPAgent();
    // Fresh state, but the very listing and view memories of `sharing`, so
    // what is remembered through either is seen through both.
    explicit MCPAgent(const MCPAgent& sharing);
    MCPAgent& operator=(const MCPAgent&) = delete;

    Protected<State> state;
    // Values the traces of this agent's calls (approval summary, activity
    // row) show as "***", longest first. Set before the agent's first call
    // and left alone after it.
    std::vector<std::string> hiddenValues;
    const std::shared_ptr<Protected<Listings>> listed;
    const std::shared_ptr<Protected<ViewSnapshots>> read;

    // How much of a name people are shown, in the log and the activity
    // pane: characters as they see them (grapheme clusters).
    static constexpr std::size_t shownNameLimit = 40;
    // How much of an announced name is kept, in the same characters: a
    // client may announce megabytes, which would stay with its agent for a
    // day and go whole to everything that reads the name.
    static constexpr std::size_t keptNameLimit = 256;

    std::optional<std::string> clientName() const;
    std::optional<std::string> deviceUDID() const;
    void setDeviceUDID(std::optional<std::string> udid);
    Clock::Instant lastUsed() const;
    void markUsed();  // lastUsed = now on the shared clock's monotonic reading

    std::optional<AccessibilityTree> listing(const std::string& udid) const;
    std::shared_ptr<const ViewHierarchySnapshot> viewSnapshot(const std::string& udid) const;

    // The agent bound to the running call and to every task it starts, or
    // nullptr.
    static std::shared_ptr<MCPAgent> current();
    template <class F>
    static decltype(auto) withCurrent(std::shared_ptr<MCPAgent> agent, F&& body) {
        return binding().withValue(std::move(agent), std::forward<F>(body));
    }

    // The name the command-line tool's calls go by.
    static constexpr std::string_view commandLineName = "tolvane-cli";
    // The per-request agent of the command-line tool: shares the memories of
    // its long-lived agent, is named "tolvane-cli" and works on `device`.
    static std::shared_ptr<MCPAgent> forCommandLine(const MCPAgent& longLived, std::optional<std::string> device);

private:
    static const TaskLocal<std::shared_ptr<MCPAgent>>& binding();
};

// The agents of a server by client key: the value of the client header of the
// request that opened a session, or the session id when it had none.
using MCPAgentMap = std::map<std::string, std::shared_ptr<MCPAgent>>;

// The agent stored under `key`, or a new one stored under it; either way it
// is marked used. Call with the map's lock held.
std::shared_ptr<MCPAgent> agentForKey(MCPAgentMap& agents, const std::string& key);

// Drops the agents last used before `cutoff`. Call with the map's lock held.
void dropAgentsUnusedSince(MCPAgentMap& agents, Clock::Instant cutoff);

// Gives `agent` the name it announced, cut to keptNameLimit characters and
// trimmed of Unicode white space, unless it is empty, is the stdio bridge's
// own name or the agent is already named (the first name stays). A newly
// named agent is logged, its name cut to shownNameLimit characters, and
// reported to `onConnected` as it is kept.
// Answers whether the name was taken.
bool noteAgentName(std::string_view name, MCPAgent& agent,
                   const std::function<void(const std::string&)>& onConnected = {});

}  // namespace tolvane
