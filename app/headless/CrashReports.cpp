/*
 * Keeps the user's crash-report choice and decides what a crash event may contain. The choice
 * lives in the user defaults and is read afresh each time, so a change counts from the next event
 * on. An event passes the choice first and is then stripped of identifying fields. The model
 * reaches the same choice through two hooks.
 */
#include "headless/CrashReports.h"

#include <nlohmann/json.hpp>

#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

// The address compiled into this build: none.
constexpr std::optional<std::string_view> crashReportsBuildEntry = std::nullopt;

}  // namespace

bool crashReportsChoice(const UserDefaults& defaults) {
    return defaults.boolean("crashReportsEnabled").value_or(true);
}

std::optional<std::string> crashReportEndpoint(std::optional<std::string_view> entry) {
    if (!entry) return std::nullopt;
    const std::string trimmed = text::trimmed(*entry);
    // A "$(" left in the text means a build variable was never filled in, so the entry counts as
    // no address.
    if (trimmed.empty() || trimmed.find("$(") != std::string::npos) return std::nullopt;
    // scheme "://" host, the host not empty.
    static const text::Regex withHost(R"([A-Za-z][A-Za-z0-9+.\-]*://([^/?#@]*@)?[^/?#:@\s]+.*)");
    if (!withHost.matches(trimmed)) return std::nullopt;
    return trimmed;
}

void setCrashReportsEnabled(UserDefaults& defaults, bool enabled) {
    // Stored first, because applying reads the choice back from the defaults.
    defaults.set("crashReportsEnabled", enabled);
    applyCrashReportChoice(defaults);
}

void applyCrashReportChoice(const UserDefaults& defaults) {
    // Without an address there is no client to start or close.
    if (!crashReportsChoice(defaults) || !crashReportEndpoint(crashReportsBuildEntry)) return;
}

nlohmann::json scrubCrashEvent(nlohmann::json event) {
    if (!event.is_object()) return event;
    const auto user = event.find("user");
    // The user is rebuilt from the id rather than stripped field by field, so a field added later
    // is dropped too: id, email and name become id alone. Without an id the whole entry goes.
    if (user != event.end() && user->is_object() && user->contains("id"))
        *user = nlohmann::json{{"id", (*user)["id"]}};
    else
        event.erase("user");
    event.erase("server_name");
    event.erase("request");
    if (auto contexts = event.find("contexts"); contexts != event.end() && contexts->is_object())
        if (auto app = contexts->find("app"); app != contexts->end() && app->is_object()) app->erase("device_app_hash");
    if (auto tags = event.find("tags"); tags != event.end() && tags->is_object()) tags->erase("app.device");
    return event;
}

std::optional<nlohmann::json> crashEventToSend(const UserDefaults& defaults, nlohmann::json event) {
    if (!crashReportsChoice(defaults)) return std::nullopt;
    return scrubCrashEvent(std::move(event));
}

void connectCrashReports(std::function<bool()>& shares, std::function<void(bool)>& setShares,
                         const std::shared_ptr<UserDefaults>& defaults) {
    // The hooks hold the defaults weakly and so don't keep them alive. Once they are gone, reading
    // gives true, the same as when nothing is stored, and a change is ignored.
    std::weak_ptr<UserDefaults> weakDefaults = defaults;
    shares = [weakDefaults] {
        auto defaults = weakDefaults.lock();
        return defaults ? crashReportsChoice(*defaults) : true;
    };
    setShares = [weakDefaults](bool on) {
        if (auto defaults = weakDefaults.lock()) setCrashReportsEnabled(*defaults, on);
    };
}

}  // namespace tolvane
