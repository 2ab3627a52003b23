#include "native/NetworkChangeMonitor.h"

#include <arpa/inet.h>

#include <algorithm>

#include "foundation/DispatchQueue.h"
#include "platform/NetworkMonitor.h"

namespace tolvane {

namespace {

bool isIPv4(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// A host in its usual textual form: an address as the system writes it
// (so "192.168.001.1"-like spellings and upper-case IPv6 agree), anything
// else as given.
std::string usualForm(const std::string& host) {
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1 && ::inet_ntop(AF_INET, &v4, text, sizeof text)) return text;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && ::inet_ntop(AF_INET6, &v6, text, sizeof text)) return text;
    return host;
}

std::string networkKey(const std::vector<std::string>& gateways) {
    const bool anyIPv4 = std::any_of(gateways.begin(), gateways.end(), isIPv4);
    std::vector<std::string> kept;
    for (const auto& host : gateways)
        if (!anyIPv4 || isIPv4(host)) kept.push_back(usualForm(host));
    std::sort(kept.begin(), kept.end());
    std::string key;
    for (const auto& host : kept) {
        if (!key.empty()) key += ",";
        key += host;
    }
    return key;
}

}  // namespace

bool WiFiNetworkChange::record(bool satisfied, const std::vector<std::string>& gateways) {
    if (!satisfied) {
        if (network) wasDown = true;
        return false;
    }
    std::string key = networkKey(gateways);
    const bool changed = network && (wasDown || *network != key);
    network = std::move(key);
    wasDown = false;
    return changed;
}

struct NetworkChangeMonitor::State {
    WiFiNetworkChange change;  // touched only on the queue
};

NetworkChangeMonitor::NetworkChangeMonitor(std::function<void()> onChange)
    : NetworkChangeMonitor(NetworkMonitor::system("/", NetworkInterfaceType::wifi), std::move(onChange)) {}

NetworkChangeMonitor::NetworkChangeMonitor(std::unique_ptr<NetworkMonitor> monitor, std::function<void()> onChange)
    : queue_(std::make_unique<DispatchQueue>("tolvane.network-change")),
      state_(std::make_shared<State>()),
      monitor_(std::move(monitor)) {
    // The handler holds the state weakly: an update that arrives once the
    // monitor is gone does nothing.
    std::weak_ptr<State> weak = state_;
    monitor_->start(*queue_, [weak, onChange = std::move(onChange)](const NetworkPath& path) {
        auto state = weak.lock();
        if (!state) return;
        if (state->change.record(path.status == NetworkPath::Status::satisfied, path.gateways) && onChange)
            onChange();
    });
}

NetworkChangeMonitor::~NetworkChangeMonitor() {
    monitor_.reset();
    // What is still queued runs against no state; waiting for the queue
    // here means no call of the closure outlives the monitor.
    queue_->sync([this] { state_.reset(); });
    queue_.reset();
}

}  // namespace tolvane
