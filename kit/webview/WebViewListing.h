#pragma once
// What a device's web inspector answers: the inspectable pages and the apps
// that didn't answer, the value a script evaluated to, and the refusal of a
// device whose Web Inspector setting is off.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/WebViewTarget.h"

namespace tolvane {

struct WebViewListing {
    struct App {
        std::string appID;
        std::optional<std::string> name;      // never empty
        std::optional<std::string> bundleID;  // never empty
        bool operator==(const App&) const = default;
    };

    std::vector<WebViewTarget> targets;
    std::vector<App> notAnswering;  // their web views are missing from targets

    bool operator==(const WebViewListing&) const = default;
};

struct WebViewValue {
    std::string type = "undefined";
    std::optional<nlohmann::json> value;  // a JSON null stays a present null
    std::optional<std::string> description;
    bool thrown = false;

    bool operator==(const WebViewValue&) const = default;
};

// The device's Web Inspector setting is off. Its own type, so that callers
// tell it apart from every other failure; the message is the same in every
// language.
class WebInspectorOff : public std::exception {
public:
    explicit WebInspectorOff(std::string device);
    const std::string& device() const { return device_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string device_;
    std::string message_;
};

}  // namespace tolvane
