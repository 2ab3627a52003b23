#pragma once
// The device task "syslog": records the device's system log through its
// syslog relay for a number of seconds, handing the lines over in batches
// as progress events {"lines": [...]} (at most one per 250 ms, only with
// lines) and answering the lines still pending at the deadline.
#include <chrono>

#include <nlohmann/json_fwd.hpp>

#include "FileLinks.h"
#include "FileTasks.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink::syslogrelay {
class SyslogRelayClient;
}

namespace tolvane::bridge::files {

// The recording time a request asks for: "seconds" as a number, 5 when it is
// missing or no number, clamped to 1 ... 600.
std::chrono::duration<double> syslogDuration(const nlohmann::json& request);

// How often pending lines are handed over.
inline constexpr std::chrono::milliseconds syslogBatchInterval{250};

// Records from an open relay for `duration`: each batch of new lines goes
// out as the task's progress {"lines": [...]}; the result is {"lines":
// [...]} with the lines still pending at the deadline. A relay failure is
// rethrown (QuellinkError); a cancel seen at a turn of the loop fails with
// TaskFailure("cancelled").
quellink::Awaitable<nlohmann::json> recordSyslog(quellink::syslogrelay::SyslogRelayClient& relay,
                                                 std::chrono::duration<double> duration, Task& task);

// "syslog" on every link in turn: the relay opened ("syslog: …" when it
// can't be), then recorded.
quellink::Awaitable<Reply> syslog(Task& task, const Links& links, const nlohmann::json& request);

}  // namespace tolvane::bridge::files
