#pragma once
// The bridge's one connection to a web-inspector daemon and what it has
// learned there: the inspectable applications, the Web Inspector windows
// relayed through it, and the ids of the bridge's own page requests. Every
// operation runs on the connection's holder thread with the session to
// itself; waits end at deadlines and lose no received bytes.
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebDebugJob.h"
#include "WebDebugProtocol.h"

namespace tolvane::bridge::webinspector {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Why a page that never answered its socket is refused as busy.
inline constexpr const char* notAcceptedText =
    "the page didn't accept the inspector (another one, such as Safari's Web Inspector, may have it open)";

// Why a page can't be used. Kinds gone, busy and silent reach the caller as
// {"error": {"code", "message"}}; failed as the message alone.
class Refusal : public std::exception {
public:
    enum class Kind { gone, busy, silent, failed };
    Refusal(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // "gone", "busy", "silent"; "" for failed.
    const char* code() const;
    // {"error": {"code", "message"}} for the three coded kinds, the text
    // for failed.
    Result result() const;

private:
    Kind kind_;
    std::string message_;
};

// One Web Inspector window attached to a page through this connection,
// known by the id of the task that opened it.
struct Window {
    std::string app;
    std::string sender;    // the page's messages name it as their destination
    PlistDictionary base;  // the socket's four keys
    std::optional<std::string> target;
    Instant attachBy;
    Sink sink;
    std::uint64_t page = 0;
    Done done;
    bool attached = false;
    bool webPage = false;  // of type "WIRTypeWebPage"

    Window() = default;
    Window(Window&& other) noexcept;
    Window& operator=(Window&&) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    // A window dropped while its task is open fails it with "the web
    // inspector's connection closed".
    ~Window();

    // Follows the page target the window's frontend talks to.
    void track(const nlohmann::json& message);
    // Hands the task its last result.
    void end(Result result);
};

class Session {
public:
    Session(quellink::OwnedStream stream, std::string connection);

    // Identifies the bridge and waits for the daemon's first application
    // list, then settles. Throws StepFailure with the opening's texts.
    static quellink::Awaitable<std::unique_ptr<Session>> open(quellink::OwnedStream stream);

    Inspector inspector;
    std::optional<std::string> automation;
    Instant appsChanged = Clock::now();
    std::set<std::uint64_t> claimed;
    std::uint64_t nextId = 0;
    std::map<std::string, App> apps;
    std::map<std::uint64_t, Window> windows;

    // The next message not consumed by a window, applied to the
    // application list; nothing once the deadline passed. Throws StepFailure.
    quellink::Awaitable<std::optional<Message>> next(Instant deadline);
    // Asks for the application list and waits up to 4 s for it.
    quellink::Awaitable<void> refresh();
    // Returns once no application changed for 1 s, at the latest after 3 s.
    quellink::Awaitable<void> settle();
    struct Listings {
        std::vector<Page> pages;
        std::vector<std::string> silent;
    };
    // Asks the applications for their pages and waits for the answers.
    quellink::Awaitable<Listings> listings(Instant deadline, std::vector<App> apps);
    // The page as a fresh listing shows it; throws Refusal.
    quellink::Awaitable<Page> checkPage(const std::string& app, std::uint64_t page);
    // Sends a JSON message to a page socket.
    quellink::Awaitable<void> forward(const PlistDictionary& socket, const nlohmann::json& message);
    // The message answers one of the bridge's own requests through a window.
    bool isClaimed(const nlohmann::json& message) const;
    // The earliest deadline of a window not yet attached.
    std::optional<Instant> attachDeadline() const;
    // Ends the windows whose page did not accept them in time.
    quellink::Awaitable<void> giveUpAttaching();

    // Runs one job's operation: the result, or nothing when the operation
    // took the completion itself (a window that opened or was refused).
    quellink::Awaitable<std::optional<Result>> serve(Job& job);

    // Runs one expression in a page; throws Refusal.
    quellink::Awaitable<nlohmann::json> evaluate(const std::string& app, std::uint64_t page,
                                                 const std::string& expression, Clock::duration timeout);

private:
    // The next message within the limit, or nothing.
    quellink::Awaitable<std::optional<Message>> receiveBefore(Clock::duration limit);
    // Offers a message to the windows; true when one consumed it.
    bool toWindow(const Message& message);
    void keepApps(const Message& message);
    void endWindows(const std::vector<std::uint64_t>& ids, const Result& result);
    std::uint64_t takeId(bool claim);

    quellink::Awaitable<nlohmann::json> list();
    quellink::Awaitable<void> openWindow(Job& job);
    quellink::Awaitable<Result> sendToWindow(const nlohmann::json& request);
    quellink::Awaitable<Result> closeWindow(const nlohmann::json& request);
    quellink::Awaitable<nlohmann::json> evaluateInWindow(std::uint64_t window, const std::string& expression,
                                                         Instant deadline);
    quellink::Awaitable<nlohmann::json> run(const std::string& app, const PlistDictionary& socket,
                                            const std::string& expression, Instant deadline);
};

// The reply of an evaluation from the page's answer; throws Refusal when
// the page refused the script.
nlohmann::json answerOf(const nlohmann::json& answer);

}  // namespace tolvane::bridge::webinspector
