#include "mcp/MCPSession.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "foundation/Uuid.h"
#include "mcp/MCPAgent.h"

namespace tolvane {

bool MCPSessionUsage::isUsedUp() const {
    return state.read([&](const Counters& c) { return c.inFlight == 0 && c.bytes >= budget; });
}

std::int64_t mcpOutputSize(const MCPProtocolCallResult& result) {
    std::int64_t size = 0;
    // Images already hold their Base64 text, the form in which they are sent.
    for (const auto& item : result.content) size += static_cast<std::int64_t>(item.text.size());
    return size;
}

MCPProtocolCallResult runSessionToolCall(MCPSessionUsage& usage, const std::shared_ptr<MCPAgent>& agent,
                                         const std::function<MCPProtocolCallResult()>& call) {
    usage.state.write([](MCPSessionUsage::Counters& c) { ++c.inFlight; });
    struct Release {
        MCPSessionUsage& usage;
        std::int64_t bytes = 0;
        ~Release() {
            const auto now = Clock::shared()->monotonic();
            usage.state.write([&](MCPSessionUsage::Counters& c) {
                --c.inFlight;
                c.bytes += bytes;
                c.lastEnded = now;
            });
        }
    } release{usage};
    if (agent) agent->markUsed();
    auto result = MCPAgent::withCurrent(agent, call);
    release.bytes = mcpOutputSize(result);
    return result;
}

std::optional<SessionStore::Entry> SessionStore::entry(const std::string& id,
                                                      std::shared_ptr<const std::atomic<bool>> connection) {
    auto now = Clock::shared()->monotonic();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    it->second.lastUsed = now;
    if (connection) {
        // Closed connections are forgotten as new ones come, so a client
        // that connects afresh for every request keeps only its open ones.
        auto& connections = it->second.connections;
        std::erase_if(connections, [&](const auto& held) { return !held->load() || held == connection; });
        connections.push_back(std::move(connection));
    }
    return it->second;
}

void SessionStore::insert(Entry entry, const std::string& id) {
    insertWithin(std::move(entry), id, std::numeric_limits<std::size_t>::max());
}

namespace {

bool sessionCallRunning(const SessionStore::Entry& entry) {
    return entry.usage &&
           entry.usage->state.read([](const MCPSessionUsage::Counters& c) { return c.inFlight >= 1; });
}

// When the entry was last in use: its last request, or the end of its last
// call when that came later.
Clock::Instant lastActive(const SessionStore::Entry& entry) {
    if (!entry.usage) return entry.lastUsed;
    const auto ended = entry.usage->state.read([](const MCPSessionUsage::Counters& c) { return c.lastEnded; });
    return ended && *ended > entry.lastUsed ? *ended : entry.lastUsed;
}

// Whether a tool call of the entry has ever ended: a session that only
// opened (a job that initializes and leaves without a word) has none.
bool sessionMadeACall(const SessionStore::Entry& entry) {
    return entry.usage &&
           entry.usage->state.read([](const MCPSessionUsage::Counters& c) { return c.lastEnded.has_value(); });
}

// Whether a connection the entry's requests came on is still open.
bool sessionClientConnected(const SessionStore::Entry& entry) {
    return std::ranges::any_of(entry.connections, [](const auto& open) { return open->load(); });
}

// The entry that gives way at the limit, of those with no call running: one
// whose client has gone before any whose client is still connected, so that
// jobs that make a call or two and leave push out each other, not an agent
// thinking between two calls; within those, one that never made a call, idle
// longest, before any that did, so that clients opening sessions by the
// hundred and leaving them push out each other; then the one idle longest.
template <class Entries>
auto idleLongest(Entries& entries) {
    auto chosen = entries.end();
    std::tuple<bool, bool, Clock::Instant> chosenRank;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (sessionCallRunning(it->second)) continue;
        const std::tuple rank{sessionClientConnected(it->second), sessionMadeACall(it->second),
                              lastActive(it->second)};
        if (chosen == entries.end() || rank < chosenRank) {
            chosen = it;
            chosenRank = rank;
        }
    }
    return chosen;
}

}  // namespace

SessionStore::Insertion SessionStore::insertWithin(Entry entry, const std::string& id, std::size_t limit) {
    std::lock_guard guard(mutex_);
    Insertion insertion;
    if (entries_.size() >= limit && !entries_.contains(id)) {
        const auto giving = idleLongest(entries_);
        if (giving == entries_.end()) return insertion;
        insertion.gaveWay = std::move(giving->second);
        entries_.erase(giving);
    }
    entries_.insert_or_assign(id, std::move(entry));
    insertion.stored = true;
    return insertion;
}

bool SessionStore::hasRoomWithin(std::size_t limit) const {
    std::lock_guard guard(mutex_);
    return entries_.size() < limit || idleLongest(entries_) != entries_.end();
}

std::optional<SessionStore::Entry> SessionStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto node = entries_.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

std::int64_t SessionStore::toolCallsRunning() const {
    std::lock_guard lock(mutex_);
    std::int64_t running = 0;
    for (const auto& [id, entry] : entries_)
        if (entry.usage) running += entry.usage->state.read([](const MCPSessionUsage::Counters& c) { return c.inFlight; });
    return running;
}

std::vector<SessionStore::Entry> SessionStore::removeExpired(std::chrono::seconds idleFor) {
    auto cutoff = Clock::shared()->monotonic() - idleFor;
    std::vector<Entry> removed;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (lastActive(it->second) < cutoff && !sessionCallRunning(it->second)) {
            removed.push_back(std::move(it->second));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<SessionStore::Entry> SessionStore::removeAll() {
    std::lock_guard lock(mutex_);
    std::vector<Entry> removed;
    removed.reserve(entries_.size());
    for (auto& [id, entry] : entries_) removed.push_back(std::move(entry));
    entries_.clear();
    return removed;
}

std::size_t SessionStore::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::string makeSessionID() { return Uuid::random().string(); }

}  // namespace tolvane
