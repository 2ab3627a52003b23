#pragma once
// "get_pasteboard" and "set_pasteboard": the device's general pasteboard
// through its CoreDevice pasteboard service, over the request's link.
// Failures are StepFailure texts ("pasteboard: " and the library error,
// "pasteboard: the device didn't answer", "missing 'text'").
#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::requests {

// {"image": first picture type or null, "text": text or null, "types": […]},
// with "too_large": size when a promised text is over 4 MiB.
quellink::Awaitable<nlohmann::json> getPasteboard(const session::Tunnel& connection);
// Puts "text" on the pasteboard as one text item; {}.
quellink::Awaitable<nlohmann::json> setPasteboard(const session::Tunnel& connection, const nlohmann::json& request);

}  // namespace tolvane::bridge::requests
