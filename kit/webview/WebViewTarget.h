#pragma once
// A page, script context or worker that the Web Inspector can attach to, in
// one app on a device; its short text id, and its address as texts show it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "foundation/EnumTable.h"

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

    // The kind of a listing's WIRType name (compared exactly); other for
    // any other name.
    static Kind kindOf(std::string_view wirType);

    // "412.3" for page 3 of "PID:412"; "com.example.app.2" for page 2 of an
    // app id without the prefix.
    static std::string id(std::string_view appID, std::int64_t pageID);
    std::string id() const { return id(appID, pageID); }

    // A text id back into its app id and page number: white space trimmed,
    // split at the last "."; an all-digit app part becomes "PID:<digits>".
    // Nothing for a text that isn't an id.
    static std::optional<std::pair<std::string, std::int64_t>> parse(std::string_view text);

    // The address without user, password, query and fragment ("?…" marks a
    // cut query or fragment); a text that isn't a URL with scheme and host
    // is cut by hand to 40 characters. Nothing for no or an empty text.
    static std::optional<std::string> address(const std::optional<std::string>& url);
    std::optional<std::string> address() const { return address(url); }

    // A page of a listing ("app", "id", "type", "title", "url", "in_use"),
    // named after its app in `apps` (app objects by id; a proxy app stands
    // for its host). Nothing when "app" is no text or "id" no number.
    static std::optional<WebViewTarget> fromPage(const nlohmann::json& page, const nlohmann::json& apps);
};

template <>
struct EnumTraits<WebViewTarget::Kind> {
    using E = WebViewTarget::Kind;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::page, "page"},
        {E::jsContext, "JSContext"},
        {E::serviceWorker, "service worker"},
        {E::other, "other"},
    }}};
};

}  // namespace tolvane
