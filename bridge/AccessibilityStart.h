#pragma once
// The session's side of the device's remote accessibility service: starting
// the accessibility task for the live connection, and the restarter of the
// device's accessibility daemon for when the service stops answering.
#include <cstdint>
#include <string>
#include <vector>

#include "AccessibilityTask.h"

namespace tolvane::bridge {
class Callbacks;
}

namespace tolvane::bridge::session {

struct Tunnel;

inline constexpr const char* remoteAxService = "com.apple.accessibility.axAuditDaemon.remoteAXService";

// Starts the accessibility task on the session's runtime; returns at once.
ax::AxHandle startAccessibility(asio::any_io_executor executor, const Tunnel& tunnel, const ax::Restarter& restarter,
                                const Callbacks& callbacks);
// The restarter of one attempt, with no restart yet.
ax::Restarter accessibilityRestarter(const Tunnel& tunnel);

// Passes an accessibility answer to the session's reply callback.
ax::ReplyFunction replyFunction(const Callbacks& callbacks);

// A new connection to the remote accessibility service; throws StepFailure.
quellink::Awaitable<quellink::OwnedStream> connectAccessibility(const Tunnel& tunnel);
// "axauditd [812, 815]", or "it wasn't running" when none was ended.
std::string restartedText(const std::vector<std::int64_t>& pids);

}  // namespace tolvane::bridge::session
