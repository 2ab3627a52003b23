#pragma once
// The requests answered through the device's instruments server: the
// running processes ("processes", "process"), and ending a daemon's
// processes by name (restartDaemon, in RequestHandlers.h). Each opens its
// own instruments connection over the request's link and drops it when
// done; failures are StepFailure texts naming the step.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink::dtx {
class RemoteServerClient;
struct RunningProcess;
}  // namespace tolvane::quellink::dtx

namespace tolvane::bridge::requests {

// A DTX connection to "com.apple.instruments.dtservicehub" whose capability
// announcement has been read. Throws StepFailure ("instruments: …").
quellink::Awaitable<quellink::dtx::RemoteServerClient> instruments(const session::Tunnel& connection);
// The device's processes in its order. Throws StepFailure ("instruments: ",
// "deviceinfo: ", "processes: " and the library error).
quellink::Awaitable<std::vector<quellink::dtx::RunningProcess>> runningProcesses(const session::Tunnel& connection);

// A device path or "file://" URL as a plain path: the URL's %XX escapes
// decoded (kept when that isn't UTF-8), a leading "/private" dropped.
std::string normalizePath(std::string_view path);
// [{"app","name","path","pid"}…] sorted by pid, equal pids in the device's order.
nlohmann::json processesJson(const std::vector<quellink::dtx::RunningProcess>& processes);
// {"name","path","pid"} of the first process with that pid, else {}.
nlohmann::json processJson(const std::vector<quellink::dtx::RunningProcess>& processes, std::uint32_t pid);

// The pid of the first process named exactly "SpringBoard"; nothing when
// there is none or any step fails.
quellink::Awaitable<std::optional<std::uint32_t>> springboardPid(const session::Tunnel& connection);
// Whether a SpringBoard with another pid came up: polled every 700 ms for
// 30 seconds, then 2 seconds more to settle; without an earlier pid, false
// after 14 seconds.
quellink::Awaitable<bool> waitForNewSpringboard(const session::Tunnel& connection, std::optional<std::uint32_t> earlier);

// "processes": {"processes": [...]}.
quellink::Awaitable<nlohmann::json> processes(const session::Tunnel& connection);
// "process": needs "pid", an integer from 0 to 4294967295 ("missing 'pid'").
quellink::Awaitable<nlohmann::json> process(const session::Tunnel& connection, const nlohmann::json& request);

}  // namespace tolvane::bridge::requests
