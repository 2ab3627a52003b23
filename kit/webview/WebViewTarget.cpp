#include "webview/WebViewTarget.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "foundation/JsonMembers.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

constexpr std::string_view webViewPIDPrefix = "PID:";

bool isSchemeCharacter(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// What RFC 3986 lets stand unescaped in a URL (percent signs included, as
// the start of an escape).
bool isURLCharacter(unsigned char c) {
    if (c >= 0x80 || c <= 0x20) return false;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return false;
    default:
        return true;
    }
}

// The address with user, password, query and fragment taken out, when the
// text is a URL with a scheme and an authority (an empty host counts).
std::optional<std::string> addressOfURL(std::string_view text) {
    for (unsigned char c : text)
        if (!isURLCharacter(c)) return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeCharacter(text[i], i == 0)) return std::nullopt;
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;  // no authority, so no host
    rest.remove_prefix(2);
    const auto authorityEnd = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authorityEnd);
    auto tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    bool removed = false;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        removed = true;
    }
    const auto pathEnd = tail.find_first_of("?#");
    const auto path = tail.substr(0, pathEnd);
    const bool cut = pathEnd != std::string_view::npos;
    if (!removed && !cut) return std::string(text);
    std::string result(text.substr(0, colon + 3));
    result += authority;
    result += path;
    if (cut) result += "?\u2026";
    return result;
}

}  // namespace

WebViewTarget::Kind WebViewTarget::kindOf(std::string_view wirType) {
    if (wirType == "WIRTypeWebPage" || wirType == "WIRTypeWeb" || wirType == "WIRTypePage") return Kind::page;
    if (wirType == "WIRTypeJavaScript") return Kind::jsContext;
    if (wirType == "WIRTypeServiceWorker") return Kind::serviceWorker;
    return Kind::other;
}

std::string WebViewTarget::id(std::string_view appID, std::int64_t pageID) {
    if (appID.starts_with(webViewPIDPrefix)) appID.remove_prefix(webViewPIDPrefix.size());
    return std::string(appID) + "." + std::to_string(pageID);
}

std::optional<std::pair<std::string, std::int64_t>> WebViewTarget::parse(std::string_view given) {
    const auto trimmedText = std::string(text::trimmedSpacesAndTabs(given));
    const auto dot = trimmedText.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string_view page = std::string_view(trimmedText).substr(dot + 1);
    const std::string app = trimmedText.substr(0, dot);
    if (page.starts_with('+')) page.remove_prefix(1);
    if (page.empty() || app.empty()) return std::nullopt;
    std::int64_t pageID = 0;
    const auto [end, error] = std::from_chars(page.data(), page.data() + page.size(), pageID);
    if (error != std::errc() || end != page.data() + page.size() || pageID < 0) return std::nullopt;
    bool allDigits = true;
    for (char32_t c : text::toUTF32(app))
        if (!text::isNumeric(c)) {
            allDigits = false;
            break;
        }
    return std::pair(allDigits ? std::string(webViewPIDPrefix) + app : app, pageID);
}

std::optional<std::string> WebViewTarget::address(const std::optional<std::string>& url) {
    if (!url || url->empty()) return std::nullopt;
    if (auto parsed = addressOfURL(*url)) return parsed;
    // By hand: no query or fragment, no user or password.
    std::string shown = *url;
    const auto mark = shown.find_first_of("?#");
    const bool cut = mark != std::string::npos;
    if (cut) shown.erase(mark);
    if (const auto scheme = shown.find("://"); scheme != std::string::npos) {
        const auto start = scheme + 3;
        auto end = shown.find('/', start);
        if (end == std::string::npos) end = shown.size();
        const auto at = shown.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && at < end) shown.erase(start, at + 1 - start);
    }
    if (text::graphemeCount(shown) > 40) return text::prefixGraphemes(shown, 40) + "\u2026";
    if (cut) shown += "?\u2026";
    return shown;
}

std::optional<WebViewTarget> WebViewTarget::fromPage(const nlohmann::json& page, const nlohmann::json& apps) {
    if (!page.is_object()) return std::nullopt;
    const auto app = page.find("app");
    const auto number = page.find("id");
    if (app == page.end() || !app->is_string() || number == page.end() || !number->is_number()) return std::nullopt;
    WebViewTarget target;
    target.appID = app->get<std::string>();
    target.pageID = number->is_number_float() ? static_cast<std::int64_t>(number->get<double>())
                                              : number->get<std::int64_t>();
    static const nlohmann::json noApp = nlohmann::json::object();
    const nlohmann::json* owner = &noApp;
    if (apps.is_object()) {
        if (const auto found = apps.find(target.appID); found != apps.end()) owner = &*found;
        const auto proxy = owner->find("proxy");
        const auto host = jsonmember::filledText(*owner, "host");
        if (proxy != owner->end() && *proxy == true && host) {
            if (const auto hostApp = apps.find(*host); hostApp != apps.end()) owner = &*hostApp;
        }
    }
    const auto type = page.find("type");
    target.kind = type != page.end() && type->is_string() ? kindOf(type->get<std::string>()) : Kind::other;
    target.title = jsonmember::filledText(page, "title");
    target.url = jsonmember::filledText(page, "url");
    target.appName = jsonmember::filledText(*owner, "name");
    target.bundleID = jsonmember::filledText(*owner, "bundle_id");
    const auto inUse = page.find("in_use");
    target.inUse = inUse != page.end() && inUse->is_boolean() && inUse->get<bool>();
    return target;
}

}  // namespace tolvane
