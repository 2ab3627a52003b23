#include "WebDebugSession.h"

#include <algorithm>

#include "StepFailure.h"
#include "foundation/JsonMembers.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"

namespace tolvane::bridge::webinspector {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const connectionClosed = "the web inspector's connection closed";
const char* const sessionEnded = "that Web Inspector window's session has ended";
const char* const pageInspected =
    "another inspector has the page open (Safari's Web Inspector, or another Web Inspector window): close it there "
    "first";

Json errorJson(const char* code, const std::string& message) {
    return Json{{"error", {{"code", code}, {"message", message}}}};
}

Json readJsonText(const std::string& text) { return Json::parse(text, nullptr, false); }

}  // namespace

const char* Refusal::code() const {
    switch (kind_) {
        case Kind::gone: return "gone";
        case Kind::busy: return "busy";
        case Kind::silent: return "silent";
        case Kind::failed: break;
    }
    return "";
}

Result Refusal::result() const {
    if (kind_ == Kind::failed) return message_;
    return errorJson(code(), message_);
}

Window::Window(Window&& other) noexcept { *this = std::move(other); }

Window& Window::operator=(Window&& other) noexcept {
    if (this == &other) return *this;
    if (done) {
        auto last = std::move(done);
        done = nullptr;
        last(std::string(connectionClosed));
    }
    app = std::move(other.app);
    sender = std::move(other.sender);
    base = std::move(other.base);
    target = std::move(other.target);
    attachBy = other.attachBy;
    sink = std::move(other.sink);
    page = other.page;
    done = std::move(other.done);
    other.done = nullptr;
    attached = other.attached;
    webPage = other.webPage;
    return *this;
}

Window::~Window() {
    if (!done) return;
    try {
        auto last = std::move(done);
        done = nullptr;
        last(std::string(connectionClosed));
    } catch (...) {
    }
}

void Window::track(const Json& message) {
    const auto method = jsonmember::text(message, "method");
    if (!method) return;
    const auto* params = jsonmember::find(message, "params");
    if (*method == "Target.didCommitProvisionalTarget") {
        if (auto id = params ? jsonmember::text(*params, "newTargetId") : std::nullopt)
            target = std::move(id);
    } else if (*method == "Target.targetCreated") {
        const auto* info = params ? jsonmember::find(*params, "targetInfo") : nullptr;
        if (!info) return;
        if (auto type = jsonmember::text(*info, "type"); type && *type != "page") return;
        if (const auto* provisional = jsonmember::find(*info, "isProvisional");
            provisional && *provisional == true)
            return;
        if (auto id = jsonmember::text(*info, "targetId")) target = std::move(id);
    } else if (*method == "Target.targetDestroyed") {
        auto id = params ? jsonmember::text(*params, "targetId") : std::nullopt;
        if (id && target && *id == *target) target.reset();
    }
}

void Window::end(Result result) {
    if (!done) return;
    auto last = std::move(done);
    done = nullptr;
    last(std::move(result));
}

Session::Session(quellink::OwnedStream stream, std::string connection) : inspector(std::move(stream), std::move(connection)) {}

quellink::Awaitable<std::optional<Message>> Session::next(Instant deadline) {
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) co_return std::nullopt;
        auto message = co_await receiveBefore(deadline - now);
        if (!message) co_return std::nullopt;
        if (!windows.empty() && toWindow(*message)) continue;
        keepApps(*message);
        co_return message;
    }
}

quellink::Awaitable<std::optional<Message>> Session::receiveBefore(Clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    // Like a plain time limit, except that a message the receive already
    // took when the limit ran out at the same moment is kept, not dropped.
    std::optional<Message> message;
    std::exception_ptr failure;
    auto receive = [](Inspector& inspector, std::optional<Message>& out,
                      std::exception_ptr& failed) -> quellink::Awaitable<void> {
        try {
            out = co_await inspector.receive();
        } catch (...) {
            failed = std::current_exception();
        }
    };
    auto outcome = co_await (receive(inspector, message, failure) || quellink::sleepFor(limit));
    if (message) co_return message;
    if (outcome.index() == 0 && failure) std::rethrow_exception(failure);
    co_return std::nullopt;
}

void Session::endWindows(const std::vector<std::uint64_t>& ids, const Result& result) {
    for (auto id : ids) {
        auto found = windows.find(id);
        if (found == windows.end()) continue;
        Window window = std::move(found->second);
        windows.erase(found);
        window.end(result);
    }
    if (windows.empty()) claimed.clear();
}

bool Session::toWindow(const Message& message) {
    const auto& argument = message.argument;
    if (message.selector == "_rpc_applicationDisconnected:") {
        const auto app = string(argument, "WIRApplicationIdentifierKey");
        if (!app) return false;
        auto name = string(argument, "WIRApplicationNameKey");
        if (!name) {
            auto known = apps.find(*app);
            name = known != apps.end() && known->second.name ? *known->second.name : *app;
        }
        std::vector<std::uint64_t> ending;
        for (const auto& [id, window] : windows)
            if (window.app == *app) ending.push_back(id);
        endWindows(ending, Json{{"ended", *name + " quit"}});
        return false;
    }
    if (message.selector == "_rpc_applicationSentListing:") {
        const auto app = string(argument, "WIRApplicationIdentifierKey");
        const auto* listing = argument.find("WIRListingKey");
        if (!app || !listing || !listing->dictionary()) return false;
        std::set<std::uint64_t> listed;
        for (const auto& [key, value] : *listing->dictionary()) {
            const auto* entry = value.dictionary();
            const auto* number = entry ? entry->find("WIRPageIdentifierKey") : nullptr;
            auto id = number ? integer(*number) : std::nullopt;
            if (id && *id >= 0) listed.insert(static_cast<std::uint64_t>(*id));
        }
        std::vector<std::uint64_t> ending;
        for (const auto& [id, window] : windows)
            if (window.app == *app && !listed.count(window.page)) ending.push_back(id);
        endWindows(ending, Json{{"ended", "the page closed"}});
        return false;
    }
    if (message.selector == "_rpc_applicationSentData:") {
        const auto destination = string(argument, "WIRDestinationKey");
        if (!destination) return false;
        auto window = std::find_if(windows.begin(), windows.end(),
                                   [&](const auto& entry) { return entry.second.sender == *destination; });
        if (window == windows.end()) return false;
        const auto* data = argument.find("WIRMessageDataKey");
        if (!data || !data->data()) return true;
        const auto text = text::fromBytesLossy(std::span<const std::uint8_t>(*data->data()));
        const auto json = readJsonText(text);
        if (isClaimed(json)) return false;
        auto& open = window->second;
        open.track(json.is_discarded() ? Json() : json);
        if (!open.attached) {
            open.attached = true;
            if (open.sink) open.sink(Json{{"attached", true}});
        }
        if (open.sink) open.sink(Json{{"message", text}});
        return true;
    }
    return false;
}

void Session::keepApps(const Message& message) {
    const auto& argument = message.argument;
    if (message.selector == "_rpc_reportCurrentState:") {
        if (auto state = string(argument, "WIRAutomationAvailabilityKey")) automation = std::move(state);
    } else if (message.selector == "_rpc_applicationConnected:" || message.selector == "_rpc_applicationUpdated:") {
        if (auto id = string(argument, "WIRApplicationIdentifierKey")) {
            apps.insert_or_assign(*id, App::parse(*id, argument));
            appsChanged = Clock::now();
        }
    } else if (message.selector == "_rpc_applicationDisconnected:") {
        auto id = string(argument, "WIRApplicationIdentifierKey");
        if (id && apps.erase(*id)) appsChanged = Clock::now();
    } else if (message.selector == "_rpc_reportConnectedApplicationList:") {
        const auto* list = argument.find("WIRApplicationDictionaryKey");
        if (!list || !list->dictionary()) return;
        std::map<std::string, App> fresh;
        for (const auto& [key, value] : *list->dictionary()) {
            const auto* entry = value.dictionary();
            if (!entry) continue;
            auto app = App::parse(key, *entry);
            auto id = app.id;
            fresh.insert_or_assign(std::move(id), std::move(app));
        }
        apps = std::move(fresh);
        appsChanged = Clock::now();
    }
}

quellink::Awaitable<void> Session::refresh() {
    PlistDictionary argument{{"WIRConnectionIdentifierKey", inspector.connection()}};
    co_await inspector.send("_rpc_getConnectedApplications:", std::move(argument));
    const auto deadline = Clock::now() + 4s;
    for (;;) {
        auto message = co_await next(deadline);
        if (!message) {
            inspector.markBroken();
            throw StepFailure("webinspectord didn't list its applications (the connection went quiet)");
        }
        if (message->selector == "_rpc_reportConnectedApplicationList:") co_return;
    }
}

quellink::Awaitable<void> Session::settle() {
    const auto deadline = Clock::now() + 3s;
    for (;;) {
        const auto limit = std::min(deadline, appsChanged + 1s);
        if (Clock::now() >= limit) co_return;
        co_await next(limit);
    }
}

quellink::Awaitable<Session::Listings> Session::listings(Instant deadline, std::vector<App> wanted) {
    std::vector<App> asked;
    for (auto& app : wanted)
        if (app.proxy || !app.isWebkitProcess()) asked.push_back(std::move(app));
    std::set<std::string> background;
    std::set<std::string> pending;
    for (const auto& app : asked) {
        if (app.active && *app.active == 0) background.insert(app.id);
        pending.insert(app.id);
    }
    for (const auto& app : asked) co_await inspector.send("_rpc_forwardGetListing:", inspector.base(app.id));

    Listings result;
    std::optional<Instant> grace;
    while (!pending.empty()) {
        if (!grace && std::all_of(pending.begin(), pending.end(), [&](const auto& id) { return background.count(id); }))
            grace = Clock::now() + 500ms;
        const auto limit = grace ? std::min(deadline, *grace) : deadline;
        auto message = co_await next(limit);
        if (!message) break;
        if (message->selector != "_rpc_applicationSentListing:") continue;
        auto app = string(message->argument, "WIRApplicationIdentifierKey");
        if (!app || !pending.erase(*app)) continue;
        const auto* listing = message->argument.find("WIRListingKey");
        if (!listing || !listing->dictionary()) continue;
        std::vector<Page> pages;
        for (const auto& [key, value] : *listing->dictionary())
            if (const auto* entry = value.dictionary())
                if (auto page = Page::parse(*app, *entry, inspector.connection())) pages.push_back(std::move(*page));
        std::stable_sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.id < b.id; });
        for (auto& page : pages) result.pages.push_back(std::move(page));
    }
    std::stable_sort(result.pages.begin(), result.pages.end(), [](const Page& a, const Page& b) {
        return a.app != b.app ? a.app < b.app : a.id < b.id;
    });
    for (const auto& app : asked)
        if (pending.count(app.id)) result.silent.push_back(app.id);
    co_return result;
}

quellink::Awaitable<Page> Session::checkPage(const std::string& app, std::uint64_t page) {
    try {
        co_await refresh();
        co_await settle();
    } catch (const StepFailure& failure) {
        throw Refusal(Refusal::Kind::failed, failure.text());
    }
    auto known = apps.find(app);
    if (known == apps.end())
        throw Refusal(Refusal::Kind::gone, app + " is no longer running (or no longer inspectable)");
    std::vector<App> only{known->second};
    Listings listed;
    try {
        listed = co_await listings(Clock::now() + 4s, std::move(only));
    } catch (const StepFailure& failure) {
        throw Refusal(Refusal::Kind::failed, failure.text());
    }
    if (!listed.silent.empty())
        throw Refusal(Refusal::Kind::silent, app + " didn't list its pages in time (an app suspended in the background "
                                                   "doesn't answer: bring it to the front)");
    for (auto& found : listed.pages)
        if (found.id == page) co_return std::move(found);
    throw Refusal(Refusal::Kind::gone,
                  "page " + std::to_string(page) + " of " + app + " is gone (closed, or replaced by a new web view)");
}

quellink::Awaitable<void> Session::forward(const PlistDictionary& socket, const Json& message) {
    auto argument = socket;
    const auto text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    argument.set("WIRSocketDataKey", PropertyList::Data(text.begin(), text.end()));
    co_await inspector.send("_rpc_forwardSocketData:", std::move(argument));
}

bool Session::isClaimed(const Json& message) const {
    if (claimed.empty()) return false;
    if (auto id = jsonmember::unsignedWhole(message, "id")) return claimed.count(*id) > 0;
    if (jsonmember::text(message, "method") != "Target.dispatchMessageFromTarget") return false;
    const auto* params = jsonmember::find(message, "params");
    auto inner = params ? jsonmember::text(*params, "message") : std::nullopt;
    if (!inner) return false;
    auto id = jsonmember::unsignedWhole(readJsonText(*inner), "id");
    return id && claimed.count(*id) > 0;
}

std::optional<Instant> Session::attachDeadline() const {
    std::optional<Instant> earliest;
    for (const auto& [id, window] : windows)
        if (!window.attached && (!earliest || window.attachBy < *earliest)) earliest = window.attachBy;
    return earliest;
}

quellink::Awaitable<void> Session::giveUpAttaching() {
    const auto now = Clock::now();
    std::vector<std::uint64_t> overdue;
    for (const auto& [id, window] : windows)
        if (!window.attached && window.attachBy <= now) overdue.push_back(id);
    for (auto id : overdue) {
        auto found = windows.find(id);
        if (found == windows.end()) continue;
        Window window = std::move(found->second);
        windows.erase(found);
        auto base = window.base;
        window.end(errorJson("busy", notAcceptedText));
        if (inspector.broken()) continue;
        try {
            co_await inspector.send("_rpc_forwardDidClose:", std::move(base));
        } catch (const StepFailure&) {
        }
    }
}

std::uint64_t Session::takeId(bool claim) {
    ++nextId;
    if (!claim) return nextId;
    const std::uint64_t id = 0x40000000ull + nextId;
    claimed.insert(id);
    return id;
}

quellink::Awaitable<std::optional<Result>> Session::serve(Job& job) {
    const auto op = job.op();
    const auto& request = job.request;
    std::optional<Result> result;
    try {
        if (op == "webview_list") {
            result = co_await list();
        } else if (op == "webview_evaluate") {
            auto app = jsonmember::text(request, "app");
            auto page = jsonmember::unsignedWhole(request, "page");
            auto expression = jsonmember::text(request, "expression");
            if (!app) {
                result = std::string("missing 'app'");
            } else if (!page) {
                result = std::string("missing 'page'");
            } else if (!expression) {
                result = std::string("missing 'expression'");
            } else {
                Clock::duration limit = 10s;
                if (const auto* timeout = jsonmember::find(request, "timeout");
                    timeout && timeout->is_number()) {
                    // Beyond a day a time limit means no limit that matters.
                    const double seconds = std::min(timeout->get<double>(), 86400.0);
                    if (seconds > 0)
                        limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
                }
                std::optional<Refusal> refused;
                try {
                    result = co_await evaluate(*app, *page, *expression, limit);
                } catch (const Refusal& refusal) {
                    refused = refusal;
                }
                if (refused) result = refused->result();
            }
        } else if (op == "webview_inspect") {
            co_await openWindow(job);
        } else if (op == "webview_inspect_send") {
            result = co_await sendToWindow(request);
        } else if (op == "webview_inspect_close") {
            result = co_await closeWindow(request);
        } else {
            result = "unknown request '" + op + "'";
        }
    } catch (const StepFailure& failure) {
        result = failure.text();
    }
    co_return result;
}

quellink::Awaitable<Json> Session::list() {
    co_await refresh();
    co_await settle();
    std::vector<App> snapshot;
    for (const auto& [id, app] : apps) snapshot.push_back(app);
    auto listed = co_await listings(Clock::now() + 4s, snapshot);
    Json answer{{"apps", Json::array()},
                {"automation", automation ? Json(*automation) : Json()},
                {"pages", Json::array()},
                {"silent", Json::array()}};
    for (const auto& app : snapshot) answer["apps"].push_back(app.json());
    for (const auto& page : listed.pages) answer["pages"].push_back(page.json());
    for (const auto& id : listed.silent) answer["silent"].push_back(id);
    co_return answer;
}

quellink::Awaitable<void> Session::openWindow(Job& job) {
    auto sink = std::move(job.sink);
    job.sink = nullptr;
    Done done = std::move(job.done);
    job.done = nullptr;
    auto finish = [&done](Result result) {
        if (!done) return;
        auto last = std::move(done);
        done = nullptr;
        last(std::move(result));
    };

    auto app = jsonmember::text(job.request, "app");
    auto pageId = jsonmember::unsignedWhole(job.request, "page");
    if (!app || !pageId) {
        finish(std::string("missing 'app' or 'page'"));
        co_return;
    }
    std::optional<Page> page;
    std::optional<Refusal> refused;
    try {
        page = co_await checkPage(*app, *pageId);
    } catch (const Refusal& refusal) {
        refused = refusal;
    }
    if (refused) {
        finish(refused->result());
        co_return;
    }
    const bool taken = std::any_of(windows.begin(), windows.end(), [&](const auto& entry) {
        return entry.second.app == *app && entry.second.page == *pageId;
    });
    if (page->inUse || taken) {
        finish(errorJson("busy", pageInspected));
        co_return;
    }

    Window window;
    window.app = *app;
    window.sender = Uuid::random().string();
    window.base = PlistDictionary{{"WIRConnectionIdentifierKey", inspector.connection()},
                                  {"WIRApplicationIdentifierKey", *app},
                                  {"WIRPageIdentifierKey", static_cast<std::int64_t>(*pageId)},
                                  {"WIRSenderKey", window.sender}};
    auto setup = window.base;
    setup.set("WIRAutomaticallyPause", false);
    std::optional<std::string> failure;
    try {
        co_await inspector.send("_rpc_forwardSocketSetup:", std::move(setup));
    } catch (const StepFailure& error) {
        failure = error.text();
    }
    if (failure) {
        finish(*failure);
        co_return;
    }
    window.webPage = page->type == "WIRTypeWebPage";
    if (!window.webPage) {
        if (sink) sink(Json{{"attached", true}});
        window.attached = true;
    }
    window.attachBy = Clock::now() + 4s;
    window.page = *pageId;
    window.sink = std::move(sink);
    window.done = std::move(done);
    done = nullptr;
    windows.insert_or_assign(job.id, std::move(window));
}

quellink::Awaitable<Result> Session::sendToWindow(const Json& request) {
    auto id = jsonmember::unsignedWhole(request, "session");
    if (!id) co_return std::string("missing 'session'");
    auto message = jsonmember::text(request, "message");
    if (!message) co_return std::string("missing 'message'");
    auto window = windows.find(*id);
    if (window == windows.end()) co_return std::string(sessionEnded);
    auto argument = window->second.base;
    argument.set("WIRSocketDataKey", PropertyList::Data(message->begin(), message->end()));
    co_await inspector.send("_rpc_forwardSocketData:", std::move(argument));
    co_return Json::object();
}

quellink::Awaitable<Result> Session::closeWindow(const Json& request) {
    auto id = jsonmember::unsignedWhole(request, "session");
    if (!id) co_return std::string("missing 'session'");
    auto found = windows.find(*id);
    if (found != windows.end()) {
        Window window = std::move(found->second);
        windows.erase(found);
        auto base = window.base;
        window.end(std::string("cancelled"));
        if (!inspector.broken()) co_await inspector.send("_rpc_forwardDidClose:", std::move(base));
    }
    if (windows.empty()) claimed.clear();
    co_return Json::object();
}

}  // namespace tolvane::bridge::webinspector
