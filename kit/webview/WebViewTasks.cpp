#include "webview/WebViewTasks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "foundation/Json.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "protocols/webdebug/WebDebugWire.h"

namespace tolvane::WebViewTasks {

namespace {

using WebDebugWire::Connection;
using WebDebugWire::Message;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// A request's time in seconds as a duration, whatever number it holds.
Clock::duration taskSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 86400.0)));
}

struct TaskTimedOut {};

// One conversation with the daemon, under the task's deadline.
class InspectorTalk {
public:
    InspectorTalk(const std::string& socket, Clock::time_point deadline)
        : connection_(Connection::connect(socket)), deadline_(deadline), identifier_(Uuid::random().string()) {}

    const std::string& identifier() const { return identifier_; }

    void send(std::string selector, PlistDictionary argument) {
        argument.set("WIRConnectionIdentifierKey", identifier_);
        connection_.send({std::move(selector), std::move(argument)});
    }

    // The next message before `until` (never after the task's deadline);
    // nothing when `until` came first.
    std::optional<Message> next(Clock::time_point until) {
        const auto limit = std::min(until, deadline_);
        auto message = connection_.receive(limit);
        if (!message && Clock::now() >= deadline_) throw TaskTimedOut{};
        return message;
    }
    Clock::time_point deadline() const { return deadline_; }

    // Says who we are and waits for the daemon's list of apps: their
    // dictionaries by id.
    std::map<std::string, PlistDictionary> connectedApps() {
        try {
            send("_rpc_reportIdentifier:", {});
            send("_rpc_getConnectedApplications:", {});
            for (;;) {
                auto message = next(deadline_);
                if (message && message->selector == "_rpc_reportConnectedApplicationList:") {
                    std::map<std::string, PlistDictionary> apps;
                    if (const auto* list = message->dictionary("WIRApplicationDictionaryKey"))
                        for (const auto& [id, value] : *list)
                            if (const auto* app = value.dictionary()) apps[id] = *app;
                    return apps;
                }
            }
        } catch (const TolvaneError& error) {
            // Whether it ended the connection before our words reached it or
            // after: it said nothing.
            if (error.message().starts_with("webinspectord hung up") ||
                error.message().starts_with("connection closed while writing"))
                throw TolvaneError("webinspectord hung up before answering");
            throw;
        }
    }

    void askListing(const std::string& app) {
        send("_rpc_forwardGetListing:", {{"WIRApplicationIdentifierKey", app}});
    }

private:
    Connection connection_;
    Clock::time_point deadline_;
    std::string identifier_;
};

std::optional<std::string> plistText(const PlistDictionary& dictionary, std::string_view key) {
    const auto* value = dictionary.find(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

json appObject(const std::string& id, const PlistDictionary& app) {
    json object{{"id", id}};
    if (auto name = plistText(app, "WIRApplicationNameKey")) object["name"] = *name;
    if (auto bundle = plistText(app, "WIRApplicationBundleIdentifierKey")) object["bundle_id"] = *bundle;
    const auto* proxy = app.find("WIRIsApplicationProxyKey");
    object["proxy"] = proxy && proxy->boolean() && *proxy->boolean();
    if (auto host = plistText(app, "WIRHostApplicationIdentifierKey")) object["host"] = *host;
    return object;
}

// The pages of one app's listing, in page order.
std::vector<json> pagesOf(const std::string& app, const PlistDictionary& listing, const std::string& us) {
    std::vector<json> pages;
    for (const auto& [key, value] : listing) {
        const auto* page = value.dictionary();
        if (!page) continue;
        const auto* number = page->find("WIRPageIdentifierKey");
        if (!number || !number->int64()) continue;
        json object{{"app", app}, {"id", *number->int64()}};
        if (auto type = plistText(*page, "WIRTypeKey")) object["type"] = *type;
        if (auto title = plistText(*page, "WIRTitleKey")) object["title"] = *title;
        if (auto url = plistText(*page, "WIRURLKey")) object["url"] = *url;
        // Another connection's id on the page: someone else inspects it.
        const auto holder = plistText(*page, "WIRConnectionIdentifierKey");
        object["in_use"] = holder.has_value() && *holder != us;
        pages.push_back(std::move(object));
    }
    std::sort(pages.begin(), pages.end(),
              [](const json& a, const json& b) { return a["id"].get<std::int64_t>() < b["id"].get<std::int64_t>(); });
    return pages;
}

json listWebViews(InspectorTalk& talk) {
    auto apps = talk.connectedApps();
    std::vector<std::string> order;
    std::set<std::string> waiting;
    for (const auto& [id, app] : apps) {
        order.push_back(id);
        waiting.insert(id);
        talk.askListing(id);
    }
    std::map<std::string, std::vector<json>> answered;
    const auto until = std::min(talk.deadline(), Clock::now() + taskSeconds(listingAnswerSeconds));
    while (!waiting.empty()) {
        auto message = talk.next(until);
        if (!message) break;
        const auto app = message->text("WIRApplicationIdentifierKey");
        if (!app) continue;
        if (message->selector == "_rpc_applicationSentListing:") {
            static const PlistDictionary none;
            const auto* listing = message->dictionary("WIRListingKey");
            answered[*app] = pagesOf(*app, listing ? *listing : none, talk.identifier());
            waiting.erase(*app);
        } else if (message->selector == "_rpc_applicationConnected:") {
            if (!apps.count(*app)) {
                apps[*app] = message->argument;
                order.push_back(*app);
                waiting.insert(*app);
                talk.askListing(*app);
            }
        } else if (message->selector == "_rpc_applicationDisconnected:") {
            waiting.erase(*app);
            apps.erase(*app);
        }
    }
    json payload{{"apps", json::array()}, {"silent", json::array()}, {"pages", json::array()}};
    for (const auto& id : order) {
        const auto app = apps.find(id);
        if (app == apps.end()) continue;
        payload["apps"].push_back(appObject(id, app->second));
        if (waiting.count(id)) payload["silent"].push_back(id);
        for (auto& page : answered[id]) payload["pages"].push_back(std::move(page));
    }
    return payload;
}

json failure(const std::string& code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}};
}

json textOrNull(const json& object, const char* key) {
    return object.is_object() && object.contains(key) ? object[key] : json();
}

// A Runtime.evaluate reply ({"result": {"result": RemoteObject, "wasThrown"}}
// or {"error": {"message"}}) as the task's payload.
json evaluation(const json& reply) {
    if (reply.contains("error")) {
        const auto message = textOrNull(reply["error"], "message");
        return failure("failed", message.is_string() ? message.get<std::string>() : "the web view refused the script");
    }
    const auto result = textOrNull(reply, "result");
    const auto object = textOrNull(result, "result");
    json payload{{"type", "undefined"}, {"thrown", false}};
    if (object.is_object()) {
        if (object.contains("type") && object["type"].is_string()) payload["type"] = object["type"];
        if (object.contains("value")) payload["value"] = object["value"];
        else if (object.contains("subtype") && object["subtype"] == "null") payload["value"] = nullptr;
        if (object.contains("description") && object["description"].is_string())
            payload["description"] = object["description"];
    }
    const auto thrown = textOrNull(result, "wasThrown");
    payload["thrown"] = thrown.is_boolean() && thrown.get<bool>();
    return payload;
}

json evaluate(InspectorTalk& talk, const json& request) {
    const auto app = request.value("app", std::string());
    const auto page = request.contains("page") && request["page"].is_number_integer() ? request["page"].get<std::int64_t>()
                                                                                    : -1;
    const auto expression = request.value("expression", std::string());
    const double seconds = request.contains("timeout") && request["timeout"].is_number() ? request["timeout"].get<double>()
                                                                                        : 10.0;
    const auto apps = talk.connectedApps();
    if (!apps.count(app)) return failure("gone", "its app isn't running any more");

    // The page must still be listed.
    talk.askListing(app);
    const auto listed = std::min(talk.deadline(), Clock::now() + taskSeconds(listingAnswerSeconds));
    bool found = false;
    for (bool answered = false; !answered;) {
        auto message = talk.next(listed);
        if (!message) return failure("silent", "its app didn't answer (suspended in the background?)");
        if (message->selector != "_rpc_applicationSentListing:" ||
            message->text("WIRApplicationIdentifierKey") != app)
            continue;
        answered = true;
        if (const auto* listing = message->dictionary("WIRListingKey"))
            for (const auto& entry : pagesOf(app, *listing, talk.identifier()))
                found = found || entry["id"].get<std::int64_t>() == page;
    }
    if (!found) return failure("gone", "the page closed");

    const auto sender = Uuid::random().string();
    auto pageArgument = [&](PlistDictionary extra) {
        extra.set("WIRApplicationIdentifierKey", app);
        extra.set("WIRPageIdentifierKey", page);
        extra.set("WIRSenderKey", sender);
        return extra;
    };
    talk.send("_rpc_forwardSocketSetup:", pageArgument({{"WIRAutomaticallyPause", false}}));
    auto sendToPage = [&](const json& command) {
        const auto text = writeJson(command, {.escapeSlashes = false});
        talk.send("_rpc_forwardSocketData:",
                  pageArgument({{"WIRSocketDataKey", PropertyList::Data(text.begin(), text.end())}}));
    };
    const json evaluateCommand{{"id", 1},
                               {"method", "Runtime.evaluate"},
                               {"params", {{"expression", expression}, {"returnByValue", true}}}};
    sendToPage(evaluateCommand);

    const auto answerBy = std::min(talk.deadline(), Clock::now() + taskSeconds(seconds));
    std::optional<std::string> target;  // a page that speaks through Target multiplexing
    json answer;
    while (answer.is_null()) {
        auto message = talk.next(answerBy);
        if (!message) {
            answer = failure("silent", fmt::format("it didn't answer in {} s", formatDouble(seconds)));
            break;
        }
        const auto from = message->text("WIRApplicationIdentifierKey");
        if (message->selector == "_rpc_applicationDisconnected:" && from == app) {
            answer = failure("gone", "its app quit");
            break;
        }
        if (message->selector != "_rpc_applicationSentData:" || message->text("WIRDestinationKey") != sender)
            continue;
        const auto* data = message->data("WIRMessageDataKey");
        if (!data) continue;
        auto reply = readJson(std::span<const std::uint8_t>(*data));
        if (!reply.is_object()) continue;
        if (reply.value("method", "") == "Target.targetCreated" && !target) {
            // The page answers only through its target: ask again there.
            const auto info = textOrNull(textOrNull(reply, "params"), "targetInfo");
            const auto id = textOrNull(info, "targetId");
            if (!id.is_string()) continue;
            target = id.get<std::string>();
            sendToPage({{"id", 2},
                        {"method", "Target.sendMessageToTarget"},
                        {"params", {{"targetId", *target}, {"message", writeJson(evaluateCommand, {.escapeSlashes = false})}}}});
            continue;
        }
        if (reply.value("method", "") == "Target.dispatchMessageFromTarget") {
            const auto inner = textOrNull(textOrNull(reply, "params"), "message");
            if (!inner.is_string()) continue;
            reply = readJson(inner.get<std::string>());
            if (!reply.is_object()) continue;
        }
        if (reply.contains("id") && reply["id"] == 1) answer = evaluation(reply);
    }
    talk.send("_rpc_forwardDidClose:", pageArgument({}));
    return answer;
}

}  // namespace

json run(const json& request, const std::string& deviceName, double timeout) {
    const auto op = request.is_object() && request.contains("op") && request["op"].is_string()
                        ? request["op"].get<std::string>()
                        : std::string("request");
    const auto socket = request.value("socket", std::string());
    try {
        InspectorTalk talk(socket, Clock::now() + taskSeconds(timeout));
        if (op == "webview_list") return listWebViews(talk);
        if (op == "webview_evaluate") return evaluate(talk, request);
        throw TolvaneError(op + " isn't a web view task");
    } catch (const TaskTimedOut&) {
        throw TolvaneError::localized(LocalizedString("%@ timed out on %@", {op, deviceName}));
    }
}

}  // namespace tolvane::WebViewTasks
