#include "PairedWatches.h"

#include <nlohmann/json.hpp>

#include "BlockingJson.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge::watches {

using Json = nlohmann::json;

// Until the lockdown client lands no iPhone is reachable.
Awaitable<std::variant<std::string, std::vector<Json>>> list(std::string udid) {
    (void)udid;
    co_return std::string("the iPhone isn't connected");
}

}  // namespace tolvane::bridge::watches

char* tb_paired_watches(const char* udid) {
    using namespace tolvane::bridge;
    return blockingJson(udid, watches::limit, [](std::string owned) -> watches::Awaitable<nlohmann::json> {
        auto result = co_await watches::list(std::move(owned));
        if (auto* failure = std::get_if<std::string>(&result)) co_return nlohmann::json{{"error", *failure}};
        co_return nlohmann::json{{"watches", std::get<std::vector<nlohmann::json>>(result)}};
    });
}
