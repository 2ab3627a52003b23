#pragma once
// Error lines of the media code, which stands below the process log: the
// log installs itself as their receiver when it loads.
//
//   MediaLog::error("H.264 decode failed (-22)");
#include <functional>
#include <string_view>

namespace tolvane::MediaLog {

// Hands the line to the receiver; dropped while none is set.
void error(std::string_view line);
// Receives the lines, on whichever thread reported them.
void setErrorReceiver(std::function<void(std::string_view)> receiver);

}  // namespace tolvane::MediaLog
