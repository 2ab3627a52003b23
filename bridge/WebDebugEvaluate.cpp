// Running one expression in a page: through the socket of a Web Inspector
// window open on it, or through a socket of the evaluation's own; wrapped
// for the page's target where the page speaks through targets.
#include <algorithm>

#include "StepFailure.h"
#include "WebDebugSession.h"
#include "foundation/JsonMembers.h"
#include "foundation/Uuid.h"

namespace tolvane::bridge::webinspector {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const pageWentAway = "the page went away while the script ran";
const char* const noAnswerInTime = "the page didn't answer in time (an alert or a long-running script may be blocking it)";

Json evaluationRequest(std::uint64_t id, const std::string& expression) {
    return Json{{"id", id},
                {"method", "Runtime.evaluate"},
                {"params",
                 {{"doNotPauseOnExceptionsAndMuteConsole", true},
                  {"expression", expression},
                  {"generatePreview", false},
                  {"includeCommandLineAPI", false},
                  {"objectGroup", "tolvane"},
                  {"returnByValue", true},
                  {"saveResult", false}}}};
}

Json wrapperFor(std::uint64_t id, const Json& request, const std::string& target) {
    return Json{{"id", id},
                {"method", "Target.sendMessageToTarget"},
                {"params", {{"message", request.dump(-1, ' ', false, Json::error_handler_t::replace)},
                            {"targetId", target}}}};
}

// The JSON of a page's message on a socket; nothing for another message.
std::optional<Json> socketJson(const Message& message) {
    if (message.selector != "_rpc_applicationSentData:") return std::nullopt;
    const auto* data = message.argument.find("WIRMessageDataKey");
    if (!data || !data->data()) return std::nullopt;
    auto json = Json::parse(data->data()->begin(), data->data()->end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// The inner message of a "Target.dispatchMessageFromTarget" when it
// answers the request.
std::optional<Json> dispatchedAnswer(const Json& message, std::uint64_t request) {
    if (jsonmember::text(message, "method") != "Target.dispatchMessageFromTarget") return std::nullopt;
    const auto* params = jsonmember::find(message, "params");
    auto inner = params ? jsonmember::text(*params, "message") : std::nullopt;
    if (!inner) return std::nullopt;
    auto json = Json::parse(*inner, nullptr, false);
    if (json.is_discarded() || jsonmember::unsignedWhole(json, "id") != request) return std::nullopt;
    return json;
}

std::string targetErrorText(const Json& message) {
    const auto* error = jsonmember::find(message, "error");
    auto why = error ? jsonmember::text(*error, "message") : std::nullopt;
    return "the page's target went away before the script ran (" + why.value_or("no target") + ")";
}

}  // namespace

Json answerOf(const Json& answer) {
    if (const auto* error = jsonmember::find(answer, "error")) {
        auto why = jsonmember::text(*error, "message");
        throw Refusal(Refusal::Kind::failed, "the page refused the script: " + why.value_or("unknown error"));
    }
    const auto* result = jsonmember::find(answer, "result");
    const Json* object = result ? jsonmember::find(*result, "result") : nullptr;
    Json reply = Json::object();
    if (object) {
        if (const auto* description = jsonmember::find(*object, "description"))
            reply["description"] = *description;
        if (const auto* subtype = jsonmember::find(*object, "subtype")) reply["subtype"] = *subtype;
        if (const auto* value = jsonmember::find(*object, "value")) reply["value"] = *value;
    }
    const auto* thrown = result ? jsonmember::find(*result, "wasThrown") : nullptr;
    reply["thrown"] = thrown && thrown->is_boolean() && thrown->get<bool>();
    reply["type"] = (object ? jsonmember::text(*object, "type") : std::nullopt).value_or("undefined");
    return reply;
}

quellink::Awaitable<Json> Session::evaluate(const std::string& app, std::uint64_t page, const std::string& expression,
                                            Clock::duration timeout) {
    co_await checkPage(app, page);
    for (const auto& [id, window] : windows)
        if (window.app == app && window.page == page)
            co_return co_await evaluateInWindow(id, expression, Clock::now() + timeout);

    auto socket = inspector.base(app);
    socket.set("WIRPageIdentifierKey", static_cast<std::int64_t>(page));
    socket.set("WIRSenderKey", Uuid::random().string());
    auto setup = socket;
    setup.set("WIRAutomaticallyPause", false);
    try {
        co_await inspector.send("_rpc_forwardSocketSetup:", std::move(setup));
    } catch (const StepFailure& failure) {
        throw Refusal(Refusal::Kind::failed, failure.text());
    }
    std::optional<Json> answer;
    std::optional<Refusal> refused;
    try {
        answer = co_await run(app, socket, expression, Clock::now() + timeout);
    } catch (const Refusal& refusal) {
        refused = refusal;
    }
    if (!inspector.broken()) {
        try {
            co_await inspector.send("_rpc_forwardDidClose:", socket);
        } catch (const StepFailure&) {
        }
    }
    if (refused) throw *refused;
    co_return std::move(*answer);
}

quellink::Awaitable<Json> Session::evaluateInWindow(std::uint64_t windowId, const std::string& expression,
                                                    Instant deadline) {
    const auto requestId = takeId(true);
    const auto request = evaluationRequest(requestId, expression);
    auto targetWait = std::min(Clock::now() + 4s, deadline);
    bool sent = false;
    std::optional<std::string> sentTarget;
    std::optional<std::string> failedTarget;
    std::optional<std::uint64_t> wrapperId;
    bool wrapperFailed = false;

    auto forwardOrRefuse = [this](PlistDictionary base, Json message) -> quellink::Awaitable<void> {
        try {
            co_await forward(base, message);
        } catch (const StepFailure& failure) {
            throw Refusal(Refusal::Kind::failed, failure.text());
        }
    };

    if (auto window = windows.find(windowId); window != windows.end() && !window->second.webPage) {
        co_await forwardOrRefuse(window->second.base, request);
        sent = true;
    }
    for (;;) {
        auto window = windows.find(windowId);
        if (window == windows.end()) throw Refusal(Refusal::Kind::gone, pageWentAway);
        if (!sent && window->second.target && window->second.target != failedTarget) {
            const auto id = takeId(true);
            sentTarget = window->second.target;
            co_await forwardOrRefuse(window->second.base, wrapperFor(id, request, *sentTarget));
            wrapperId = id;
            sent = true;
        }
        std::optional<Message> message;
        try {
            message = co_await next(sent ? deadline : targetWait);
        } catch (const StepFailure& failure) {
            throw Refusal(Refusal::Kind::failed, failure.text());
        }
        if (!message) {
            if (sent && Clock::now() < deadline) continue;
            if (sent) throw Refusal(Refusal::Kind::failed, noAnswerInTime);
            throw Refusal(Refusal::Kind::gone, "the page has no target to run the script in (it closed or is navigating)");
        }
        auto json = socketJson(*message);
        if (!json) continue;
        if (jsonmember::unsignedWhole(*json, "id") == requestId) co_return answerOf(*json);
        // An unwrapped request's failure may come without an id.
        const bool answersWrapper = wrapperId ? jsonmember::unsignedWhole(*json, "id") == wrapperId
                                              : !jsonmember::unsignedWhole(*json, "id");
        if (sent && jsonmember::find(*json, "error") && answersWrapper) {
            if (wrapperFailed) throw Refusal(Refusal::Kind::gone, targetErrorText(*json));
            wrapperFailed = true;
            failedTarget = sentTarget;
            sent = false;
            targetWait = std::min(Clock::now() + 4s, deadline);
            continue;
        }
        if (auto inner = dispatchedAnswer(*json, requestId)) co_return answerOf(*inner);
    }
}

quellink::Awaitable<Json> Session::run(const std::string& app, const PlistDictionary& socket,
                                       const std::string& expression, Instant deadline) {
    const auto sender = string(socket, "WIRSenderKey").value_or("");
    const auto requestId = takeId(false);
    const auto request = evaluationRequest(requestId, expression);
    auto targetWait = std::min(Clock::now() + 4s, deadline);
    std::optional<std::string> target;
    bool sent = false;
    bool retried = false;
    std::optional<std::uint64_t> wrapperId;

    auto forwardOrRefuse = [this, &socket](Json message) -> quellink::Awaitable<void> {
        try {
            co_await forward(socket, message);
        } catch (const StepFailure& failure) {
            throw Refusal(Refusal::Kind::failed, failure.text());
        }
    };

    for (;;) {
        Instant wait = deadline;
        if (!sent && target) {
            wait = targetWait;
        } else if (!sent) {
            if (Clock::now() < targetWait) {
                wait = targetWait;
            } else {
                if (retried)
                    throw Refusal(Refusal::Kind::gone,
                                  "the page's target went away before the script ran (it closed or navigated)");
                // No target announced: the page takes requests directly.
                co_await forwardOrRefuse(request);
                sent = true;
            }
        }
        std::optional<Message> message;
        try {
            message = co_await next(wait);
        } catch (const StepFailure& failure) {
            throw Refusal(Refusal::Kind::failed, failure.text());
        }
        if (!message) {
            if (Clock::now() >= deadline) {
                if (!target) throw Refusal(Refusal::Kind::busy, notAcceptedText);
                throw Refusal(Refusal::Kind::failed, noAnswerInTime);
            }
            continue;
        }
        if (auto from = string(message->argument, "WIRApplicationIdentifierKey"); from && *from != app) continue;
        if (auto to = string(message->argument, "WIRDestinationKey"); to && *to != sender) continue;
        auto json = socketJson(*message);
        if (!json) continue;

        const auto method = jsonmember::text(*json, "method");
        const auto* params = jsonmember::find(*json, "params");
        const auto answered = jsonmember::unsignedWhole(*json, "id");
        if (method == "Target.targetCreated") {
            const auto& info = jsonmember::object(jsonmember::object(*json, "params"), "targetInfo");
            if (!target && jsonmember::flag(info, "isProvisional") != true)
                if (auto id = jsonmember::text(info, "targetId")) target = std::move(id);
        } else if (method == "Target.targetDestroyed") {
            auto id = params ? jsonmember::text(*params, "targetId") : std::nullopt;
            if (id ? target && *id == *target : !target) throw Refusal(Refusal::Kind::gone, pageWentAway);
        } else if (method == "Target.dispatchMessageFromTarget") {
            if (auto inner = dispatchedAnswer(*json, requestId)) co_return answerOf(*inner);
        } else if (method == "Target.didCommitProvisionalTarget") {
            if (auto id = params ? jsonmember::text(*params, "newTargetId") : std::nullopt) {
                target = std::move(id);
                sent = false;
            }
        } else if (answered == requestId) {
            co_return answerOf(*json);
        } else if (wrapperId && answered == wrapperId && jsonmember::find(*json, "error")) {
            if (retried) throw Refusal(Refusal::Kind::gone, targetErrorText(*json));
            retried = true;
            target.reset();
            sent = false;
            targetWait = std::min(Clock::now() + 4s, deadline);
        }
        if (!sent && target) {
            const auto id = takeId(false);
            co_await forwardOrRefuse(wrapperFor(id, request, *target));
            wrapperId = id;
            sent = true;
        }
    }
}

}  // namespace tolvane::bridge::webinspector
