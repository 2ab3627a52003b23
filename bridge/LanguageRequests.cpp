#include "LanguageRequests.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "InstrumentsRequests.h"
#include "LockdownRequests.h"
#include "RequestStep.h"
#include "StepFailure.h"
#include "foundation/JsonMembers.h"
#include "foundation/Text.h"
#include "protocols/quellink/InstallationProxyClient.h"
#include "protocols/quellink/LockdownClient.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::requests {

namespace {

constexpr const char* internationalDomain = "com.apple.international";
constexpr auto browseLimit = std::chrono::seconds(8);

bool declaresUse(const PlistDictionary& entry, const char* key) {
    const PropertyList* value = entry.find(key);
    if (!value || !value->string()) return false;
    return !text::trimmed(*value->string()).empty();
}

// One refused write ends the request with its refusal's text.
quellink::Awaitable<void> writeInternational(quellink::LockdownClient& lockdown, const std::string& key,
                                             const std::string& value) {
    std::exception_ptr refused;
    try {
        co_await lockdown.setValue(key, PropertyList(value), std::string(internationalDomain));
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) throw StepFailure(setRefusal(key, value, refused));
}

// The device's language; none when it can't be read.
quellink::Awaitable<std::optional<std::string>> currentLanguage(quellink::LockdownClient& lockdown) {
    try {
        PropertyList value = co_await lockdown.getValue(std::string("Language"), std::string(internationalDomain));
        co_return value.string() ? std::optional<std::string>(*value.string()) : std::nullopt;
    } catch (...) {
        libraryDiagnostic(std::current_exception());
        co_return std::nullopt;
    }
}

quellink::Awaitable<std::vector<PropertyList>> browseApps(const session::Tunnel& connection,
                                                          PlistDictionary options) {
    Link link = connection.link;
    auto proxy = co_await namedStep("installation proxy: ",
                                    connection.rsd.connect<quellink::InstallationProxyClient>(link));
    co_return co_await namedStep("installation proxy: ", proxy.browse(std::move(options)));
}

}  // namespace

std::string setRefusal(const std::string& key, const std::string& value, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const quellink::QuellinkError& error) {
        const std::string& text = error.text();
        if (error.kind() == quellink::QuellinkError::Kind::UnknownErrorType &&
            (text == "SetProhibited" || text.rfind("SetProhibited (", 0) == 0))
            return "the device doesn't take " + key + " " + value + " (it takes only the values it lists)";
    } catch (...) {
    }
    return "lockdown refused " + key + " " + value + ": " + libraryDiagnostic(failure);
}

PlistDictionary privacyBrowseOptions(const std::vector<std::string>& bundleIds) {
    PropertyList::Array ids(bundleIds.begin(), bundleIds.end());
    PropertyList::Array attributes{PropertyList("CFBundleIdentifier"),
                                   PropertyList("NSMicrophoneUsageDescription"),
                                   PropertyList("NSCameraUsageDescription")};
    return PlistDictionary{{"ApplicationType", PropertyList("Any")},
                           {"BundleIDs", PropertyList(std::move(ids))},
                           {"ReturnAttributes", PropertyList(std::move(attributes))}};
}

nlohmann::json privacyUsageJson(const std::vector<PropertyList>& entries,
                                const std::vector<std::string>& bundleIds) {
    nlohmann::json out = nlohmann::json::object();
    for (const PropertyList& entry : entries) {
        const PlistDictionary* app = entry.dictionary();
        const PropertyList* id = app ? app->find("CFBundleIdentifier") : nullptr;
        if (!id || !id->string() ||
            std::find(bundleIds.begin(), bundleIds.end(), *id->string()) == bundleIds.end())
            continue;
        out[*id->string()] = {{"camera", declaresUse(*app, "NSCameraUsageDescription")},
                              {"microphone", declaresUse(*app, "NSMicrophoneUsageDescription")}};
    }
    return out;
}

PlistDictionary urlHandlerBrowseOptions() {
    return PlistDictionary{{"ApplicationType", PropertyList("Any")},
                           {"ReturnAttributes",
                            PropertyList(PropertyList::Array{PropertyList("CFBundleIdentifier"),
                                                             PropertyList("CFBundleURLTypes")})}};
}

nlohmann::json urlHandlerJson(const std::vector<PropertyList>& entries, const std::string& scheme) {
    const auto lower = [](std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(scheme);
    for (const PropertyList& entry : entries) {
        const PlistDictionary* app = entry.dictionary();
        const PropertyList* id = app ? app->find("CFBundleIdentifier") : nullptr;
        const PropertyList* types = app ? app->find("CFBundleURLTypes") : nullptr;
        if (!id || !id->string() || id->string()->empty() || !types || !types->array()) continue;
        for (const PropertyList& type : *types->array()) {
            const PropertyList* schemes = type.dictionary() ? type.dictionary()->find("CFBundleURLSchemes") : nullptr;
            if (!schemes || !schemes->array()) continue;
            for (const PropertyList& each : *schemes->array())
                if (each.string() && lower(*each.string()) == wanted) return {{"bundle_id", *id->string()}};
        }
    }
    return {{"bundle_id", nullptr}};
}

quellink::Awaitable<nlohmann::json> setLanguage(const session::Tunnel& connection,
                                                const nlohmann::json& request) {
    const std::optional<std::string> language = jsonmember::text(request, "language");
    const std::optional<std::string> locale = jsonmember::text(request, "locale");
    if (!language && !locale) throw StepFailure("give 'language' or 'locale'");

    const std::optional<std::uint32_t> springboard = co_await springboardPid(connection);
    quellink::LockdownClient lockdown = co_await connectLockdown(connection);
    // Unknown: a given language then counts as a change.
    const std::optional<std::string> current = co_await currentLanguage(lockdown);
    const bool change = language && current != language;

    if (language) co_await writeInternational(lockdown, "Language", *language);
    if (locale) co_await writeInternational(lockdown, "Locale", *locale);

    bool restarted = false;
    if (change) restarted = co_await waitForNewSpringboard(connection, springboard);

    quellink::LockdownClient again = co_await connectLockdown(connection);
    const PropertyList domain =
        co_await namedStep("lockdown: ", again.getValue(std::nullopt, std::string(internationalDomain)));
    co_return languageJson(domain, restarted);
}

quellink::Awaitable<nlohmann::json> privacyUsage(const session::Tunnel& connection,
                                                 const nlohmann::json& request) {
    const auto found = request.is_object() ? request.find("bundle_ids") : request.end();
    if (found == request.end() || !found->is_array()) throw StepFailure("privacy_usage needs bundle_ids");
    std::vector<std::string> bundleIds;
    for (const auto& item : *found)
        if (item.is_string()) bundleIds.push_back(item.get<std::string>());
    if (bundleIds.empty()) co_return nlohmann::json::object();

    std::optional<std::vector<PropertyList>> entries =
        co_await quellink::withTimeout(browseApps(connection, privacyBrowseOptions(bundleIds)), browseLimit);
    if (!entries) throw StepFailure("the installation proxy didn't answer");
    co_return privacyUsageJson(*entries, bundleIds);
}

quellink::Awaitable<nlohmann::json> urlHandler(const session::Tunnel& connection, const nlohmann::json& request) {
    const std::optional<std::string> scheme = jsonmember::text(request, "scheme");
    if (!scheme || scheme->empty()) throw StepFailure("url_handler needs a scheme");
    std::optional<std::vector<PropertyList>> entries =
        co_await quellink::withTimeout(browseApps(connection, urlHandlerBrowseOptions()), browseLimit);
    if (!entries) throw StepFailure("the installation proxy didn't answer");
    co_return urlHandlerJson(*entries, *scheme);
}

}  // namespace tolvane::bridge::requests
