#include "RequestFrame.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "AppRequests.h"
#include "InstrumentsRequests.h"
#include "LanguageRequests.h"
#include "LockdownRequests.h"
#include "PasteboardRequests.h"
#include "PoseFeed.h"
#include "ScreenRequests.h"
#include "SettingsRequests.h"
#include "StepFailure.h"
#include "foundation/JsonMembers.h"

namespace tolvane::bridge::requests {

namespace {

using Handler = quellink::Awaitable<nlohmann::json> (*)(const session::Tunnel&, const nlohmann::json&);

quellink::Awaitable<nlohmann::json> takenBySession(const session::Tunnel&, const nlohmann::json& request) {
    // The session answers these itself before a request task is started.
    throw StepFailure("the op \"" + opOf(request) + "\" is answered by the session, not as a request of its own");
    co_return nlohmann::json();
}

template <quellink::Awaitable<nlohmann::json> (*handler)(const session::Tunnel&)>
quellink::Awaitable<nlohmann::json> withoutMembers(const session::Tunnel& connection, const nlohmann::json&) {
    return handler(connection);
}

struct Op {
    const char* name;
    Handler handler;
};

// Every op a session takes.
constexpr std::array<Op, 29> ops{{
    {"screenshot", nullptr},
    {"display_info", withoutMembers<displayInfoRequest>},
    {"rotate", rotate},
    {"set_orientation", setOrientation},
    {"lock_state", withoutMembers<lockState>},
    {"lock_screen", withoutMembers<pose::lockScreen>},
    {"get_pasteboard", withoutMembers<getPasteboard>},
    {"set_pasteboard", setPasteboard},
    {"set_assistive_touch", setAssistiveTouch},
    {"list_apps", withoutMembers<listAppsRequest>},
    {"launch", launch},
    {"terminate", terminate},
    {"uninstall", uninstall},
    {"processes", withoutMembers<processes>},
    {"process", process},
    {"get_settings", withoutMembers<getSettings>},
    {"set_settings", setSettings},
    {"language", withoutMembers<language>},
    {"get_language", withoutMembers<getLanguage>},
    {"set_language", setLanguage},
    {"privacy_usage", privacyUsage},
    {"url_handler", urlHandler},
    {"set_location", takenBySession},
    {"clear_location", takenBySession},
    {"set_pose", takenBySession},
    {"crown", takenBySession},
    {"ax_press", takenBySession},
    {"ax_tree", takenBySession},
    {"link_check", takenBySession},
}};

}  // namespace

std::string opOf(const nlohmann::json& request) {
    if (!request.is_object()) return {};
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return {};
    return op->get<std::string>();
}

std::string requiredString(const nlohmann::json& request, const char* name) {
    if (auto found = jsonmember::text(request, name)) return std::move(*found);
    throw StepFailure(std::string("missing '") + name + "'");
}

quellink::Awaitable<Served> serve(std::string_view text, const session::Tunnel& connection) {
    nlohmann::json request;
    std::string unreadable;
    try {
        request = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        unreadable = error.what();
    }
    if (!unreadable.empty()) throw StepFailure("bad request: " + unreadable);
    const std::string op = opOf(request);
    const auto found = std::find_if(ops.begin(), ops.end(), [&](const Op& each) { return op == each.name; });
    if (found == ops.end()) throw StepFailure("unknown request '" + op + "'");
    // The one op with a payload.
    if (op == "screenshot") co_return co_await screenshot(connection);
    nlohmann::json value = co_await found->handler(connection, request);
    // A text of the device that isn't UTF-8 is answered with replacement
    // characters rather than failing the whole answer.
    co_return Served{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

}  // namespace tolvane::bridge::requests
