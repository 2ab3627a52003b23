/*
 * Plays the inspector side of one browser app with two pages, page 1 a web page and page 2 a
 * script context. serve() runs one connection: it pulls a message, dispatches on its selector and
 * sends the replies before it pulls the next. Opening a page records the connection's name in
 * inspecting_, which listing() shows to every connection of this responder. The app id and the
 * sample page don't change after construction, so the mutex guards inspecting_ alone. Scripts
 * aren't run: evaluate() recognises a few fixed expressions and the measurement script and
 * computes their answers from the page data.
 */
#include "simdevice/WebDebugResponder.h"

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tolvane::simdevice {

namespace {

using json = nlohmann::json;
using WebDebugWire::Message;

constexpr std::int64_t responderWebPage = 1;
constexpr std::int64_t responderJSContext = 2;
constexpr const char* responderTarget = "page-1";

PropertyList::Data responderBytes(const std::string& text) { return PropertyList::Data(text.begin(), text.end()); }

std::string responderText(const json& value) { return writeJson(value, {.escapeSlashes = false}); }

}  // namespace

WebInspectorResponder::WebInspectorResponder(std::string appID) : app_(std::move(appID)) {}

PlistDictionary WebInspectorResponder::appEntry() const {
    return PlistDictionary{{"WIRApplicationIdentifierKey", app_},
                           {"WIRApplicationNameKey", "Safari"},
                           {"WIRApplicationBundleIdentifierKey", "com.apple.mobilesafari"},
                           {"WIRIsApplicationProxyKey", false},
                           {"WIRIsApplicationActiveKey", 1},
                           {"WIRIsApplicationReadyKey", true},
                           {"WIRAutomationAvailabilityKey", "WIRAutomationAvailabilityNotAvailable"}};
}

PlistDictionary WebInspectorResponder::listing() {
    PlistDictionary pages;
    // Takes the lock itself for each entry, so listing() must be called without it: std::mutex
    // can't be locked twice by one thread.
    auto entry = [&](std::int64_t number, const char* type, const std::string& title, const std::string& url) {
        PlistDictionary page{{"WIRPageIdentifierKey", number}, {"WIRTypeKey", type}, {"WIRTitleKey", title}};
        if (!url.empty()) page.set("WIRURLKey", url);
        std::lock_guard guard(mutex_);
        if (const auto holder = inspecting_.find(number); holder != inspecting_.end())
            page.set("WIRConnectionIdentifierKey", holder->second);
        pages.set(std::to_string(number), std::move(page));
    };
    entry(responderWebPage, "WIRTypeWebPage", page_.title, page_.url);
    entry(responderJSContext, "WIRTypeJavaScript", "Sheet Worker Context", "");
    return pages;
}

void WebInspectorResponder::serve(const std::function<std::optional<Message>()>& receive,
                                  const std::function<void(const Message&)>& send) {
    std::string identifier;  // what the client calls itself
    // A Runtime.evaluate of the page (or the script context) as WebKit
    // answers it: the element measurement script, and the page's title and
    // address.
    auto evaluate = [this](std::int64_t page, const json& command) -> json {
        // The command's id is echoed so the client can pair the reply with its request; a command
        // without one is answered with 0.
        const auto id = command.contains("id") ? command["id"] : json(0);
        if (command.value("method", "") != "Runtime.evaluate")
            return {{"id", id},
                    {"error", {{"code", -32601}, {"message", "'" + command.value("method", "") + "' was not found"}}}};
        const auto params = command.contains("params") && command["params"].is_object() ? command["params"] : json();
        const auto expression = params.is_object() ? params.value("expression", "") : std::string();
        auto value = [&](json result) {
            return json{{"id", id}, {"result", {{"result", std::move(result)}, {"wasThrown", false}}}};
        };
        // Matched by exact text: "document.title" is answered, but with a trailing semicolon it
        // falls through to the error below.
        if (page == responderWebPage && expression == "document.title")
            return value({{"type", "string"}, {"value", page_.title}});
        if (page == responderWebPage && (expression == "location.href" || expression == "window.location.href"))
            return value({{"type", "string"}, {"value", page_.url}});
        const auto request = readMeasurementRequest(expression);
        // A refused script is still a normal reply, marked by wasThrown as a script that threw
        // would be, and not a protocol error like the one for an unknown method.
        if (!request)
            return {{"id", id},
                    {"result",
                     {{"result",
                       {{"type", "object"},
                        {"subtype", "error"},
                        {"className", "Error"},
                        {"description", "Error: this virtual page runs only the element measurement script"}}},
                      {"wasThrown", true}}}};
        const auto measured = page == responderJSContext ? json{{"notAPage", true}}
                                                         : page_.measure(request->selector, request->wanted, request->limit);
        return value({{"type", "object"}, {"value", measured}});
    };
    // Wraps a JSON reply as bytes and addresses it to the sender named in the request, so it
    // reaches the inspector that asked.
    auto toSender = [&](const std::string& sender, const json& reply) {
        send({"_rpc_applicationSentData:", {{"WIRApplicationIdentifierKey", app_},
                                             {"WIRDestinationKey", sender},
                                             {"WIRMessageDataKey", responderBytes(responderText(reply))}}});
    };
    // Whatever way the connection ends, its pages are free again.
    struct Release {
        // Refers to the name instead of copying it, because the client names itself only after
        // this object is built.
        WebInspectorResponder& responder;
        const std::string& identifier;
        ~Release() {
            // Runs on a plain return and when receive or send throws alike. erase() gives the next
            // entry, so the loop never steps a dead iterator.
            std::lock_guard guard(responder.mutex_);
            for (auto held = responder.inspecting_.begin(); held != responder.inspecting_.end();)
                held = held->second == identifier ? responder.inspecting_.erase(held) : std::next(held);
        }
    } release{*this, identifier};
    {
        for (;;) {
            auto message = receive();
            if (!message) return;
            // Read from any message before dispatch, so a page opened by this very message is
            // recorded under the name it carries.
            if (auto id = message->text("WIRConnectionIdentifierKey")) identifier = *id;
            const auto& selector = message->selector;
            if (selector == "_rpc_reportIdentifier:") {
                send({"_rpc_reportCurrentState:", {{"WIRAutomationAvailabilityKey", "WIRAutomationAvailabilityNotAvailable"}}});
                send({"_rpc_reportConnectedApplicationList:", {{"WIRApplicationDictionaryKey", PlistDictionary{{app_, appEntry()}}}}});
            } else if (selector == "_rpc_getConnectedApplications:") {
                send({"_rpc_reportConnectedApplicationList:", {{"WIRApplicationDictionaryKey", PlistDictionary{{app_, appEntry()}}}}});
            } else if (selector == "_rpc_forwardGetListing:") {
                if (message->text("WIRApplicationIdentifierKey") != app_) continue;
                send({"_rpc_applicationSentListing:", {{"WIRApplicationIdentifierKey", app_}, {"WIRListingKey", listing()}}});
            } else if (selector == "_rpc_forwardSocketSetup:") {
                const auto page = message->integer("WIRPageIdentifierKey");
                const auto sender = message->text("WIRSenderKey");
                if (!page || !sender || message->text("WIRApplicationIdentifierKey") != app_) continue;
                {
                    // The lock covers just the record, not the send that follows, so a slow client
                    // can't hold up the others. A later opener replaces the earlier holder.
                    std::lock_guard guard(mutex_);
                    inspecting_[*page] = identifier;
                }
                // A web page announces the target its inspector talks to.
                if (*page == responderWebPage)
                    toSender(*sender, {{"method", "Target.targetCreated"},
                                       {"params", {{"targetInfo", {{"targetId", responderTarget}, {"type", "page"},
                                                                   {"isProvisional", false}}}}}});
            } else if (selector == "_rpc_forwardSocketData:") {
                const auto page = message->integer("WIRPageIdentifierKey");
                const auto sender = message->text("WIRSenderKey");
                const auto* data = message->data("WIRSocketDataKey");
                if (!page || !sender || !data || message->text("WIRApplicationIdentifierKey") != app_) continue;
                if (*page != responderWebPage && *page != responderJSContext) continue;
                const auto command = readJson(std::span<const std::uint8_t>(*data));
                if (!command.is_object()) continue;
                // The web page's commands come wrapped: the real command is JSON text inside
                // params.message, with an id of its own.
                if (command.value("method", "") == "Target.sendMessageToTarget" && *page == responderWebPage) {
                    const auto params = command.contains("params") ? command["params"] : json();
                    const auto inner = params.is_object() && params.contains("message") && params["message"].is_string()
                                           ? readJson(params["message"].get<std::string>())
                                           : json();
                    // The object test must come first, since value() throws on JSON that is not an
                    // object.
                    if (!params.is_object() || params.value("targetId", "") != responderTarget || !inner.is_object()) {
                        toSender(*sender, {{"id", command.contains("id") ? command["id"] : json(0)},
                                           {"error", {{"code", -32000}, {"message", "Missing target for given targetId"}}}});
                        continue;
                    }
                    // Two messages answer one wrapped command. With outer id 5 and inner id 12,
                    // the first is the empty result for 5, and the second carries the evaluation's
                    // reply for 12 as JSON text.
                    toSender(*sender, {{"id", command.contains("id") ? command["id"] : json(0)}, {"result", json::object()}});
                    toSender(*sender, {{"method", "Target.dispatchMessageFromTarget"},
                                       {"params", {{"targetId", responderTarget},
                                                   {"message", responderText(evaluate(*page, inner))}}}});
                    continue;
                }
                // Reached by the script context, and by a web page command sent without the
                // wrapper, which is answered directly too.
                toSender(*sender, evaluate(*page, command));
            } else if (selector == "_rpc_forwardDidClose:") {
                const auto page = message->integer("WIRPageIdentifierKey");
                std::lock_guard guard(mutex_);
                // Only the present holder can free a page: if client A opens page 1 and client B
                // then opens it, A's close changes nothing. count() comes first because operator[]
                // would add an entry for a page nobody holds.
                if (page && inspecting_.count(*page) && inspecting_[*page] == identifier) inspecting_.erase(*page);
            }
        }
    }
}

}  // namespace tolvane::simdevice
