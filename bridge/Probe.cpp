#include "Probe.h"

#include <nlohmann/json.hpp>

#include "BlockingJson.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge::probe {

using Json = nlohmann::json;

// Until the lockdown client lands every device answers as not connected.
Awaitable<Json> probe(std::string udid) {
    (void)udid;
    co_return Json{{"connected", false}};
}

Awaitable<std::optional<Failure>> revealDeveloperMode(std::string udid) {
    (void)udid;
    co_return Failure{"device is not connected"};
}

Awaitable<std::variant<Failure, bool>> enableWifiConnections(std::string udid) {
    (void)udid;
    co_return Failure{"device is not connected"};
}

}  // namespace tolvane::bridge::probe

namespace probe = tolvane::bridge::probe;
using tolvane::bridge::blockingJson;

char* tb_probe(const char* udid) { return blockingJson(udid, probe::probeLimit, probe::probe); }

char* tb_reveal_developer_mode(const char* udid) {
    return blockingJson(udid, probe::actionLimit, [](std::string owned) -> probe::Awaitable<nlohmann::json> {
        auto failure = co_await probe::revealDeveloperMode(std::move(owned));
        if (failure) co_return nlohmann::json{{"ok", false}, {"error", failure->text}};
        co_return nlohmann::json{{"ok", true}};
    });
}

char* tb_enable_wifi_connections(const char* udid) {
    return blockingJson(udid, probe::actionLimit, [](std::string owned) -> probe::Awaitable<nlohmann::json> {
        auto result = co_await probe::enableWifiConnections(std::move(owned));
        if (auto* failure = std::get_if<probe::Failure>(&result))
            co_return nlohmann::json{{"ok", false}, {"error", failure->text}};
        co_return nlohmann::json{{"ok", true}, {"enabled", std::get<bool>(result)}};
    });
}
