// The installation proxy's app entries, as a device lists them in answer
// to a browse, read for "url_handler" and "privacy_usage": the input is one
// property list (either format) whose array items are the entries. Whatever
// the entries hold, the url handler names an app that is among them and
// declares the scheme, and the privacy answer speaks only of the apps asked
// about, with a yes or no for each use.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LanguageRequests.h"
#include "fuzz/FuzzSupport.h"

namespace {

using tolvane::PlistDictionary;
using tolvane::PropertyList;

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The entry with that identifier lists the scheme in its URL types.
bool declares(const std::vector<PropertyList>& entries, const std::string& id, const std::string& scheme) {
    for (const PropertyList& entry : entries) {
        const PlistDictionary* app = entry.dictionary();
        const PropertyList* found = app ? app->find("CFBundleIdentifier") : nullptr;
        const PropertyList* types = app ? app->find("CFBundleURLTypes") : nullptr;
        if (!found || !found->string() || *found->string() != id || !types || !types->array()) continue;
        for (const PropertyList& type : *types->array()) {
            const PropertyList* schemes = type.dictionary() ? type.dictionary()->find("CFBundleURLSchemes") : nullptr;
            if (!schemes || !schemes->array()) continue;
            for (const PropertyList& each : *schemes->array())
                if (each.string() && lower(*each.string()) == lower(scheme)) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    PropertyList answer;
    try {
        answer = PropertyList::read(std::span<const std::uint8_t>(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    if (!answer.array()) return 0;
    const std::vector<PropertyList> entries(answer.array()->begin(), answer.array()->end());

    // Asked for each scheme and identifier the entries themselves mention,
    // and for one no entry has.
    std::vector<std::string> schemes{"no-such-scheme"};
    std::vector<std::string> ids{"no.such.app"};
    for (const PropertyList& entry : entries) {
        const PlistDictionary* app = entry.dictionary();
        if (!app) continue;
        if (const PropertyList* id = app->find("CFBundleIdentifier"); id && id->string()) ids.push_back(*id->string());
        const PropertyList* types = app->find("CFBundleURLTypes");
        if (!types || !types->array()) continue;
        for (const PropertyList& type : *types->array()) {
            const PropertyList* listed = type.dictionary() ? type.dictionary()->find("CFBundleURLSchemes") : nullptr;
            if (!listed || !listed->array()) continue;
            for (const PropertyList& each : *listed->array())
                if (each.string() && schemes.size() < 16) schemes.push_back(*each.string());
        }
    }

    for (const std::string& scheme : schemes) {
        const nlohmann::json handler = bridge::requests::urlHandlerJson(entries, scheme);
        fuzz::check(handler.is_object() && handler.size() == 1 && handler.contains("bundle_id"),
                    "the url handler answer has its one member");
        const nlohmann::json& id = handler["bundle_id"];
        fuzz::check(id.is_null() || id.is_string(), "the handler is an app's identifier or null");
        if (id.is_string())
            fuzz::check(!id.get<std::string>().empty() && declares(entries, id.get<std::string>(), scheme),
                        "the handler is an entry that declares the scheme");
        else
            fuzz::check(std::none_of(ids.begin(), ids.end(),
                                     [&](const std::string& each) {
                                         return !each.empty() && declares(entries, each, scheme);
                                     }),
                        "no handler only where no entry declares the scheme");
    }

    const nlohmann::json usage = bridge::requests::privacyUsageJson(entries, ids);
    fuzz::check(usage.is_object(), "the privacy answer is an object");
    for (const auto& [id, uses] : usage.items()) {
        fuzz::check(std::find(ids.begin(), ids.end(), id) != ids.end(), "only apps asked about are answered");
        fuzz::check(uses.is_object() && uses.size() == 2 && uses["camera"].is_boolean() &&
                        uses["microphone"].is_boolean(),
                    "each app has a yes or no for camera and microphone");
    }
    fuzz::check(!usage.contains("no.such.app") || std::count(ids.begin(), ids.end(), "no.such.app") > 1,
                "an app no entry lists is not answered");
    return 0;
}
