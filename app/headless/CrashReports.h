#pragma once
// Whether crashes are reported: the user's choice and the build's report
// address. This build names no address, so no crash-reporting client ever
// starts; the choice is still kept for the settings that agents read.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

class UserDefaults;

// "crashReportsEnabled"; on when nothing or no Boolean is stored.
bool crashReportsChoice(const UserDefaults& defaults);
// The address a build names, when it is a usable one: trimmed, no
// unexpanded build variable ("$("), and a URL with a host.
std::optional<std::string> crashReportEndpoint(std::optional<std::string_view> entry);
// Stores the choice, then applies it.
void setCrashReportsEnabled(UserDefaults& defaults, bool enabled);
// Points the hooks at the crash-report choice kept in `defaults`, to read
// and to change (the settings agents see); both launches hand the model's
// hooks.
void connectCrashReports(std::function<bool()>& shares, std::function<void(bool)>& setShares,
                         const std::shared_ptr<UserDefaults>& defaults);
// Starts the client when the choice is on and the build names an address;
// closes it otherwise.
void applyCrashReportChoice(const UserDefaults& defaults);

// What the client may send of a crash event (the crash-reporting wire form:
// "user", "server_name", "request", "contexts", "tags"): the user only by
// its identifier, no server name, no HTTP request, no device-app hash in the
// "app" context and no "app.device" tag.
nlohmann::json scrubCrashEvent(nlohmann::json event);
// The client's last look at an event before it goes: none while the choice
// is off (events held from before it was turned off are dropped), else the
// event scrubbed.
std::optional<nlohmann::json> crashEventToSend(const UserDefaults& defaults, nlohmann::json event);

}  // namespace tolvane
