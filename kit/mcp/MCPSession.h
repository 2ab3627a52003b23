#pragma once
// The sessions of the MCP server: one per client, keyed by the session id the
// client repeats in "Mcp-Session-Id", each with its protocol server, its HTTP
// transport, its byte budget of tool output and the time it was last used.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "mcp/MCPProtocolTypes.h"

namespace tolvane {

class MCPAgent;
class MCPProtocolServer;
class StreamableHTTPTransport;

// Budget and counters of one session, shared by its store entry and its
// tools/call handler. The counters never go back.
class MCPSessionUsage {
public:
    struct Counters {
        std::int64_t inFlight = 0;  // tool calls running now
        std::int64_t bytes = 0;     // tool output answered so far
        // When the last call ended: a session that just finished a long
        // call is in use, however long ago that call started. On the
        // monotonic clock, as every idle limit: setting the wall clock
        // expires nothing.
        std::optional<Clock::Instant> lastEnded;
    };
    explicit MCPSessionUsage(std::int64_t budget) : budget(budget) {}

    const std::int64_t budget;
    Protected<Counters> state;

    // No call runs and the answered output has reached the budget. While a
    // call runs the session is never used up.
    bool isUsedUp() const;
};

// Bytes a result costs against the budget: UTF-8 bytes of texts and the
// Base64 length of images, the form in which they are sent.
std::int64_t mcpOutputSize(const MCPProtocolCallResult& result);

// Runs one tool call of a session: counts it in flight, marks the agent used,
// binds it as the current agent while `call` runs, then adds the size of the
// answer to the session's output. The counter is released when `call` throws.
MCPProtocolCallResult runSessionToolCall(MCPSessionUsage& usage, const std::shared_ptr<MCPAgent>& agent,
                                         const std::function<MCPProtocolCallResult()>& call);

// Sessions by id. Every operation runs alone; none waits for a session.
class SessionStore {
public:
    struct Entry {
        std::shared_ptr<MCPProtocolServer> server;
        std::shared_ptr<StreamableHTTPTransport> transport;
        std::shared_ptr<MCPSessionUsage> usage;
        Clock::Instant lastUsed;  // monotonic
        // The open flags of the connections its requests came on (see
        // HTTPConnection::servedConnectionOpen): its client is connected
        // while one of them is open.
        std::vector<std::shared_ptr<const std::atomic<bool>>> connections = {};
    };

    // Renews the entry's lastUsed, notes the connection its request came on
    // (when given) and answers a copy of it. An entry counts as used last
    // when a request came or a call ended, whichever is later.
    std::optional<Entry> entry(const std::string& id,
                               std::shared_ptr<const std::atomic<bool>> connection = nullptr);
    // Stores the entry as given, replacing any under the id.
    void insert(Entry entry, const std::string& id);
    // Stores the entry when fewer than `limit` entries are held. At the
    // limit an entry with no call running gives way to it (an agent that
    // crashed or a one-shot job never ends its session, and must not lock
    // every other agent out until it expires): one whose client is no
    // longer connected before one whose client is, and within each, of
    // those that never made a tool call the one idle longest, else the one
    // idle longest; with every entry busy nothing is stored.
    struct Insertion {
        bool stored = false;
        std::optional<Entry> gaveWay;  // to be disconnected by the caller
    };
    Insertion insertWithin(Entry entry, const std::string& id, std::size_t limit);
    // Whether insertWithin would store an entry now.
    bool hasRoomWithin(std::size_t limit) const;
    std::optional<Entry> remove(const std::string& id);
    // Removes the entries idle for longer than `idleFor` with no call running.
    std::vector<Entry> removeExpired(std::chrono::seconds idleFor);
    std::vector<Entry> removeAll();
    std::size_t count() const;
    // Tool calls running now in every session held.
    std::int64_t toolCallsRunning() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// A new session id: the text of a new random UUID, upper-case.
std::string makeSessionID();

}  // namespace tolvane
