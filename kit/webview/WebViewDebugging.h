#pragma once
// What the web view tools say and send about web pages: the script that
// measures the elements a CSS selector matches (and the record read back
// from its answer), the viewport summary, the element JSON, property names
// as CSS wants them, and the texts of a web view listing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/WebViewListing.h"

namespace tolvane {

class DeviceFiles;
struct DeviceRecord;

namespace WebViewInspection {

// What the measurement script answered for a page.
struct Measurement {
    std::optional<std::string> invalidSelector;  // the page's complaint about the selector
    std::int64_t count = 0;                       // matches in the whole page
    std::optional<std::string> title;             // absent when empty
    std::optional<std::string> url;
    nlohmann::json viewport = nlohmann::json::object();
    std::vector<nlohmann::json> elements;  // objects, at most the limit

    // Nothing for no value, a value that isn't an object, or a context
    // without a document ("notAPage"); mistyped entries read as absent.
    static std::optional<Measurement> fromScriptValue(const std::optional<nlohmann::json>& value);

    // "390×844 CSS px, scrolled 0,0, 3 device pixels per CSS pixel" (and
    // ", pinch-zoomed 1.25×" when the viewport reports a zoom).
    std::string viewportSummary() const;
    // One entry: whole numbers without fraction, others shortest; "?" when
    // missing or not a number.
    std::string viewportNumber(std::string_view key) const;

    bool operator==(const Measurement&) const = default;
};

// The JavaScript expression that measures up to `limit` elements matched by
// the selector, with the named computed styles (already in CSS form). The
// page answers {notAPage: true} outside a document, {invalidSelector} for a
// selector it refuses, else {count, title, url, viewport, elements}.
std::string measurementScript(const std::string& selector, const std::vector<std::string>& properties,
                              std::int64_t limit);

// JSON text of a value, bare strings and numbers allowed, slashes not
// escaped; "null" when it can't be written.
std::string jsonLiteral(const nlohmann::json& value);
// backgroundColor → background-color, WebkitTransform → -webkit-transform;
// custom properties ("--x") and names without capitals stay as they are.
std::string cssPropertyName(std::string_view name);
// Indented JSON, keys sorted, slashes not escaped; empty when it can't be
// written.
std::string prettyJSON(const nlohmann::json& value);

// The listing's line of a target: id, kind, app, "title", address, in use.
std::string listingLine(const WebViewTarget& target);
// "\nNot answering, …: " and the apps; empty for none.
std::string notAnsweringLine(const std::vector<WebViewListing::App>& apps);
// The answer when no web view is listed (with a filter, `otherCount` is how
// many other apps have).
std::string emptyListingMessage(const DeviceRecord& device, const std::optional<std::string>& bundleID,
                                std::int64_t otherCount);

// Whether the device's web views can be listed now (its Web Inspector is on).
bool canListWebViews(DeviceFiles& files, const DeviceRecord& device);

}  // namespace WebViewInspection

}  // namespace tolvane
