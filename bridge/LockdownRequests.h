#pragma once
// The requests answered by lockdown over the request's link (its RSD
// service "com.apple.mobile.lockdown.remote.trusted"): the passcode lock
// ("lock_state"), AssistiveTouch ("set_assistive_touch") and the current
// language ("language"). Each lockdown step, connection included, has 3
// seconds ("lockdown didn't answer"); failures are StepFailure texts
// ("lockdown: " or "lockdown SetValue: " and the library error).
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "protocols/quellink/Async.h"

namespace tolvane {
class PropertyList;
}

namespace tolvane::quellink {
class LockdownClient;
}

namespace tolvane::bridge::requests {

// Lockdown over the request's link, with no bound of its own; throws
// StepFailure ("lockdown: " and the library error).
quellink::Awaitable<quellink::LockdownClient> connectLockdown(const session::Tunnel& connection);

// {"locked": bool} from "PasswordProtected".
quellink::Awaitable<nlohmann::json> lockState(const session::Tunnel& connection);
// Needs "on", a boolean; writes "AssistiveTouchEnabledByiTunes" in
// "com.apple.Accessibility" as the integer 1 or 0; {}.
quellink::Awaitable<nlohmann::json> setAssistiveTouch(const session::Tunnel& connection, const nlohmann::json& request);
// {"language": text or null} from "Language" in "com.apple.international".
quellink::Awaitable<nlohmann::json> language(const session::Tunnel& connection);
// {"language","languages","locale","locales"} of the domain
// "com.apple.international", with "restarted" when that is given.
nlohmann::json languageJson(const PropertyList& domain, std::optional<bool> restarted = std::nullopt);
// The language object of the device's "com.apple.international"; the read
// has no bound of its own.
quellink::Awaitable<nlohmann::json> getLanguage(const session::Tunnel& connection);

}  // namespace tolvane::bridge::requests
