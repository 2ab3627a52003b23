#include "mcp/MCPEndpointHolder.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "foundation/Lock.h"
#include "platform/LoopbackURL.h"
#include "platform/ProcessList.h"

namespace tolvane {

std::string healthURL(const std::string& endpointURL) {
    auto url = LoopbackURL::parse(endpointURL);
    if (!url) return {};
    // The last path component gives way.
    auto& path = url->path;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    path = path.substr(0, path.rfind('/') + 1) + "health";
    return url->url();
}

namespace {

// The inodes of the sockets listening where the URL leads (on its port, at
// its host's address or the wildcard, IPv4 or IPv6), in order; nothing when
// the kernel can't be asked.
std::optional<std::vector<std::uint64_t>> listenersReached(const ProcessList& processes, const LoopbackURL& url) {
    std::set<std::string> reached;
    if (url.host != "[::1]") reached.insert({"127.0.0.1", "0.0.0.0", "::ffff:127.0.0.1", "::"});
    if (url.host != "127.0.0.1") reached.insert({"::1", "::"});
    return processes.listenersOn(url.port, reached);
}

// There are such sockets, and the process holds every one.
bool holdsAll(const ProcessList& processes, std::int32_t pid,
              const std::optional<std::vector<std::uint64_t>>& listeners) {
    return listeners && processes.holdsEvery(pid, *listeners);
}

}  // namespace

bool isHeldByItsApp(const MCPEndpoint& endpoint) {
    if (!endpoint.pid || *endpoint.pid <= 0) return false;
    const auto url = LoopbackURL::parse(endpoint.url);
    const auto processes = ProcessList::machine();
    return url && holdsAll(processes, *endpoint.pid, listenersReached(processes, *url));
}

std::function<bool()> heldByItsAppCheck(const MCPEndpoint& endpoint) {
    const auto url = LoopbackURL::parse(endpoint.url);
    if (!url || !endpoint.pid || *endpoint.pid <= 0) return [] { return false; };
    // A socket seen held by the app stays the app's while it listens: no
    // other process can come by it but from the app itself. The same
    // sockets listening there again need no new look at its descriptors.
    auto confirmed = std::make_shared<Protected<std::vector<std::uint64_t>>>();
    return [url = *url, pid = *endpoint.pid, confirmed] {
        const auto processes = ProcessList::machine();
        const auto listeners = listenersReached(processes, url);
        if (listeners && !listeners->empty() && *listeners == confirmed->get()) return true;
        if (!holdsAll(processes, pid, listeners)) return false;
        confirmed->set(*listeners);
        return true;
    };
}

}  // namespace tolvane
