#include "CrashReports.h"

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
    if (trimmed.empty() || trimmed.find("$(") != std::string::npos) return std::nullopt;
    // scheme "://" host, the host not empty.
    static const text::Regex withHost(R"([A-Za-z][A-Za-z0-9+.\-]*://([^/?#@]*@)?[^/?#:@\s]+.*)");
    if (!withHost.matches(trimmed)) return std::nullopt;
    return trimmed;
}

void setCrashReportsEnabled(UserDefaults& defaults, bool enabled) {
    defaults.set("crashReportsEnabled", enabled);
    applyCrashReportChoice(defaults);
}

void applyCrashReportChoice(const UserDefaults& defaults) {
    // Without an address there is no client to start or close.
    if (!crashReportsChoice(defaults) || !crashReportEndpoint(crashReportsBuildEntry)) return;
}

}  // namespace tolvane
