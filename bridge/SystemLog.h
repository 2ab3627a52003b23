#pragma once
// The device task "syslog": records the device's system log through its
// syslog relay for a number of seconds, handing the lines over in batches
// as progress events {"lines": [...]} (at most one per 250 ms, only with
// lines) and answering the lines still pending at the deadline.
#include <chrono>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::bridge::files {

// The recording time a request asks for: "seconds" as a number, 5 when it is
// missing or no number, clamped to 1 ... 600.
std::chrono::duration<double> syslogDuration(const nlohmann::json& request);

// How often pending lines are handed over.
inline constexpr std::chrono::milliseconds syslogBatchInterval{250};

}  // namespace tolvane::bridge::files
