#include "LockdownRequests.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "RequestStep.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/LockdownClient.h"

namespace tolvane::bridge::requests {

namespace {

constexpr auto lockdownLimit = std::chrono::seconds(3);
constexpr const char* lockdownSilent = "lockdown didn't answer";

}  // namespace

quellink::Awaitable<quellink::LockdownClient> connectLockdown(const session::Tunnel& connection) {
    Link link = connection.link;
    co_return co_await namedStep("lockdown: ", connection.rsd.connect<quellink::LockdownClient>(link));
}

namespace {

// One value read over a new lockdown connection, both within the bound.
quellink::Awaitable<PropertyList> readValue(const session::Tunnel& connection, std::string key,
                                           std::optional<std::string> domain) {
    auto read = [](const session::Tunnel& on, std::string wanted,
                   std::optional<std::string> in) -> quellink::Awaitable<PropertyList> {
        auto lockdown = co_await connectLockdown(on);
        co_return co_await namedStep("lockdown: ", lockdown.getValue(std::move(wanted), std::move(in)));
    };
    auto value = co_await quellink::withTimeout(read(connection, std::move(key), std::move(domain)), lockdownLimit);
    if (!value) throw StepFailure(lockdownSilent);
    co_return std::move(*value);
}

}  // namespace

quellink::Awaitable<nlohmann::json> lockState(const session::Tunnel& connection) {
    const PropertyList value = co_await readValue(connection, "PasswordProtected", std::nullopt);
    const bool* locked = value.boolean();
    if (!locked) throw StepFailure("lockdown: PasswordProtected isn't a boolean");
    co_return nlohmann::json{{"locked", *locked}};
}

quellink::Awaitable<nlohmann::json> setAssistiveTouch(const session::Tunnel& connection, const nlohmann::json& request) {
    const auto on = request.is_object() ? request.find("on") : request.end();
    if (on == request.end() || !on->is_boolean()) throw StepFailure("set_assistive_touch needs on: true or false");
    // The device keeps this setting as an integer, not a boolean.
    const auto setting = PlistInteger::fromSigned(on->get<bool>() ? 1 : 0);
    auto write = [](const session::Tunnel& on, PlistInteger value) -> quellink::Awaitable<void> {
        auto lockdown = co_await connectLockdown(on);
        co_await namedStep("lockdown SetValue: ",
                           lockdown.setValue("AssistiveTouchEnabledByiTunes", value, "com.apple.Accessibility"));
    };
    if (!co_await quellink::withTimeout(write(connection, setting), lockdownLimit)) throw StepFailure(lockdownSilent);
    co_return nlohmann::json::object();
}

quellink::Awaitable<nlohmann::json> language(const session::Tunnel& connection) {
    const PropertyList value = co_await readValue(connection, "Language", "com.apple.international");
    nlohmann::json answer{{"language", nullptr}};
    if (const std::string* text = value.string()) answer["language"] = *text;
    co_return answer;
}

nlohmann::json languageJson(const PropertyList& domain, std::optional<bool> restarted) {
    const auto* values = domain.dictionary();
    auto text = [&](const char* key) {
        const auto* value = values ? values->find(key) : nullptr;
        return value && value->string() ? nlohmann::json(*value->string()) : nlohmann::json();
    };
    auto texts = [&](const char* key) {
        auto list = nlohmann::json::array();
        const auto* value = values ? values->find(key) : nullptr;
        if (const auto* items = value ? value->array() : nullptr)
            for (const auto& item : *items)
                if (item.string()) list.push_back(*item.string());
        return list;
    };
    nlohmann::json answer{{"language", text("Language")},
                          {"languages", texts("SupportedLanguages")},
                          {"locale", text("Locale")},
                          {"locales", texts("SupportedLocales")}};
    if (restarted) answer["restarted"] = *restarted;
    return answer;
}

quellink::Awaitable<nlohmann::json> getLanguage(const session::Tunnel& connection) {
    auto lockdown = co_await connectLockdown(connection);
    const PropertyList domain =
        co_await namedStep("lockdown: ", lockdown.getValue(std::nullopt, std::string("com.apple.international")));
    co_return languageJson(domain);
}

}  // namespace tolvane::bridge::requests
