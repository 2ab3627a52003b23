#pragma once
// A page, script context or worker that the Web Inspector can attach to, in
// one app on a device.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

struct WebViewTarget {
    enum class Kind { page, jsContext, serviceWorker, other };

    std::string appID;        // "PID:<n>" or another app id
    std::int64_t pageID = 0;
    Kind kind = Kind::page;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> appName;
    std::optional<std::string> bundleID;
    bool inUse = false;  // another inspector has it open

    bool operator==(const WebViewTarget&) const = default;
};

}  // namespace tolvane
