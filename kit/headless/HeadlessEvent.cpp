/*
 * Renders what happens in a headless run, such as a tool call, a device change or an approval
 * request, either as words for a person or as a JSON object for a program. The constructor first
 * rewrites the event's outside text in place with its display-escaped form, and text() and json()
 * then read that same stored value, so neither escapes anything itself. Both choose by the
 * alternative held in value_, and line() picks between them. The helpers above the constructor
 * build the longer texts and do the escaping.
 */
#include "headless/HeadlessEvent.h"

#include <nlohmann/json.hpp>

#include "foundation/HostWords.h"
#include "foundation/Json.h"
#include "foundation/TextDisplay.h"

namespace tolvane {

namespace {

// Merges several lambdas into one visitor for std::visit: the using line puts every call operator
// into a single overload set, and the held type picks one. A visitor without a catch-all, as in
// text() and json(), stops compiling when an alternative has no match, so a new kind of event
// can't be forgotten there.
template <class... Fs>
struct Cases : Fs... {
    using Fs::operator()...;
};
// Lets Cases{...} be written without naming lambda types, which have no names: each argument's
// type becomes one base.
template <class... Fs>
Cases(Fs...) -> Cases<Fs...>;

// The switch of units comes at 1000: 999 gives "999 ms", while 1500 is divided to 1.5 and gives
// "1.5 s".
std::string duration(std::int64_t milliseconds) {
    if (milliseconds <= 999) return std::to_string(milliseconds) + " ms";
    return formatFixed(static_cast<double>(milliseconds) / 1000.0, 1) + " s";
}

// A call without a client or device, with an empty summary, tool "tap" and 1500 ms reads "→ agent
// · tap (1.5 s)". Whether error is set, not what it says, decides the mark, so an empty error
// still shows as a failure.
std::string callText(const HeadlessEvent::CallLine& call) {
    std::string parts = call.client.value_or("agent") + " \u00B7 " + call.tool;
    if (!call.summary.empty()) parts += " \u00B7 " + call.summary;
    if (call.device) parts += " \u00B7 " + *call.device;
    std::string text = (call.error ? "\u2717 " : "\u2192 ") + parts + " (" + duration(call.durationMs) + ")";
    // The error goes on a second, indented line, so a failed call takes more than one console
    // line.
    if (call.error) text += "\n    " + *call.error;
    return text;
}

std::string deviceText(const HeadlessEvent::DeviceLine& line) {
    using Change = HeadlessEvent::DeviceLine::Change;
    switch (line.change) {
        case Change::added:
            return "+ " + line.name + " \u00B7 " + line.detail + " \u2014 " + line.stateText;
        case Change::changed:
            return "\u2022 " + line.name + ": " + line.stateText;
        case Change::removed:
            return "\u2212 " + line.name + " is gone";
    }
    // Reached only if change holds a value outside the enumerators. Without a default case, a
    // compiler can still warn when a new one isn't handled.
    return {};
}

// Each sentence starts with a space or its own verb because it is glued straight onto the version
// number. A state that no case handles would leave just the name and version.
std::string updateText(const HeadlessEvent::UpdateAvailable& update) {
    using State = HeadlessEvent::UpdateState;
    std::string sentence;
    switch (update.state) {
        case State::downloaded:
            // TOLVANE_THIS_COMPUTER has to expand to a string literal: it is joined with its
            // neighbours at compile time, with no + between them.
            sentence = " is downloaded: it installs once Tolvane and " TOLVANE_THIS_COMPUTER
                       " have been idle for 10 minutes.";
            break;
        case State::automaticOff:
            sentence =
                " is available. To install updates by themselves, turn on install_updates "
                "(set_app_settings).";
            break;
        case State::needsYou:
            sentence =
                " is available and doesn't install by itself: quit, then open Tolvane with its window to "
                "install it.";
            break;
    }
    return "\u2193 Tolvane " + update.version + sentence;
}

void shown(std::string& text) { text = text::escapedForDisplay(text); }
// An absent value stays absent, so callText() and json() can still tell a missing client, device
// or error from an empty one.
void shown(std::optional<std::string>& text) {
    if (text) shown(*text);
}
// The fold calls shown() on each argument in turn, so plain and optional strings can be mixed in
// one list.
template <class... Texts>
void allShown(Texts&... texts) {
    (shown(texts), ...);
}

}  // namespace

// The handlers take references that aren't const, so their edits land in value_ itself. Escaping
// happens once, here; doing it again in text() or json() could escape the escapes.
HeadlessEvent::HeadlessEvent(Value value) : value_(std::move(value)) {
    // For a type with its own handler, that handler beats the generic one at the end, since a
    // plain function wins over an equally good template. A new alternative falls to the generic
    // handler and is stored as given, with no compile error, so one that carries outside text
    // needs a handler here.
    std::visit(Cases{
                   [](McpFailed& e) { shown(e.message); },
                   [](DeviceLine& e) { allShown(e.name, e.udid, e.detail, e.state, e.stateText); },
                   [](CallLine& e) { allShown(e.client, e.tool, e.summary, e.device, e.error); },
                   [](Approval& e) { allShown(e.id, e.tool, e.title, e.summary); },
                   [](ApprovalAnswered& e) { allShown(e.id, e.tool, e.answer); },
                   [](HumanAction& e) { allShown(e.id, e.device, e.reason); },
                   [](HumanActionDone& e) { allShown(e.id, e.device); },
                   [](HumanActionExpired& e) { allShown(e.id, e.device); },
                   [](Note& e) { e.text = text::escapedForDisplay(e.text, true); },
                   [](Log& e) { e.line = text::escapedForDisplay(e.line, true); },
                   [](auto&) {},
               },
               value_);
}

// std::visit needs the same return type from every handler, which is why the fixed texts are
// wrapped in std::string instead of returned as literals.
std::string HeadlessEvent::text() const {
    return std::visit(
        Cases{
            [](const Started& e) {
                return "Tolvane " + e.version + " is running headless (pid " + std::to_string(e.pid) +
                       "): no window. Ctrl-C quits; type help for commands.";
            },
            [](const McpReady& e) {
                return "MCP server: " + e.url + " \u2014 agents connect through tolvane" +
                       (e.commandLine ? "; tolvane-cli works too." : ".");
            },
            [](const McpFailed& e) { return "\u2717 " + e.message; },
            [](const DeviceLine& e) { return deviceText(e); },
            [](const CallLine& e) { return callText(e); },
            [](const Approval& e) {
                const std::string choices = e.canAlwaysAllow ? "y allow \u00B7 a always allow \u00B7 n deny"
                                                             : "y allow \u00B7 n deny";
                // Only the ways of answering that this run has are named.
                std::string how = "Type " + choices;
                // typed counts only when inNotification is set; otherwise the "Type ..." wording
                // above stays. With both set and no always-allow, it reads "Answer in the
                // notification, or type y allow · n deny".
                if (e.inNotification)
                    how = e.typed ? "Answer in the notification, or type " + choices
                                  : std::string("Answer in the notification");
                return "? " + e.title + ": " + e.summary + "\n    " + how + " (" + e.timeLeft + ").";
            },
            [](const ApprovalAnswered& e) -> std::string {
                // Answers are compared word for word. Anything but the three words tested here
                // ends in the last return, which reports that no answer came in time.
                if (e.answer == "allowed") return "\u2713 " + e.tool + " allowed";
                if (e.answer == "denied") return "\u2717 " + e.tool + " denied";
                // Nobody is waiting for an answer any more: a late one would answer no one.
                if (e.answer == "withdrawn") return "\u2717 " + e.tool + ": the agent stopped waiting, it didn't run";
                return "\u2717 " + e.tool + ": no answer in " + e.answerWindow + ", it didn't run";
            },
            [](const HumanAction& e) {
                // With others waiting, done alone asks which: the line names this one.
                const std::string done = e.amongOthers ? "done " + std::to_string(e.number) : "done";
                // The notification is named only where one shows.
                return "! " + e.device + " needs you: " + e.reason + "\n    Type " + done +
                       " when you've finished on the device" +
                       (e.inNotification ? " (or click I'm done in the notification)." : ".");
            },
            [](const HumanActionDone& e) { return "\u2713 " + e.device + ": request finished"; },
            [](const HumanActionExpired& e) {
                return "\u2717 " + e.device + ": request ended without an answer";
            },
            [](const UpdateAvailable& e) { return updateText(e); },
            [](const Updating& e) {
                return "\u2193 Installing Tolvane " + e.version +
                       (e.restarts ? ": Tolvane quits and starts again in a moment."
                                   : ": Tolvane quits (status 75) for whatever started it to start the new "
                                     "version.");
            },
            [](const Note& e) { return e.text; },
            [](const Log& e) { return e.line; },
            [](const Quitting&) { return std::string("Quitting\u2026"); },
            [](const Quit&) { return std::string("Tolvane quit."); },
        },
        value_);
}

// Every object carries an "event" key that names its kind. The keys are what reading programs
// match on, so renaming one breaks them even though this code still compiles.
nlohmann::json HeadlessEvent::json() const {
    using nlohmann::json;
    return std::visit(
        Cases{
            [](const Started& e) {
                return json{{"event", "started"}, {"version", e.version}, {"pid", e.pid}};
            },
            [](const McpReady& e) {
                return json{{"event", "mcp_ready"}, {"url", e.url}};
            },
            [](const McpFailed& e) {
                return json{{"event", "mcp_failed"}, {"error", e.message}};
            },
            [](const DeviceLine& e) {
                return json{{"event", "device"},        {"change", rawValue(e.change)}, {"name", e.name},
                            {"udid", e.udid},           {"detail", e.detail},           {"state", e.state},
                            {"state_text", e.stateText}};
            },
            [](const CallLine& e) {
                json j{{"event", "call"},
                       {"tool", e.tool},
                       {"summary", e.summary},
                       {"duration_ms", e.durationMs},
                       {"ok", !e.error.has_value()}};
                // Missing values are left out, not written as null, and a missing client isn't
                // replaced by "agent" as it is in callText(). "error" is present exactly when "ok"
                // is false.
                if (e.client) j["client"] = *e.client;
                if (e.device) j["device"] = *e.device;
                if (e.error) j["error"] = *e.error;
                return j;
            },
            [](const Approval& e) {
                // The time left and the ways to answer appear only in text(); a program gets the
                // id and whether always allowing is possible.
                return json{{"event", "approval"},  {"id", e.id},
                            {"tool", e.tool},       {"title", e.title},
                            {"summary", e.summary}, {"can_always_allow", e.canAlwaysAllow}};
            },
            [](const ApprovalAnswered& e) {
                return json{
                    {"event", "approval_answered"}, {"id", e.id}, {"tool", e.tool}, {"answer", e.answer}};
            },
            [](const HumanAction& e) {
                json j{{"event", "human_action"}, {"id", e.id}, {"device", e.device}, {"reason", e.reason}};
                // Zero stands for no number, so the key is then left out and readers must do
                // without it.
                if (e.number) j["number"] = e.number;
                return j;
            },
            [](const HumanActionDone& e) {
                return json{{"event", "human_action_done"}, {"id", e.id}, {"device", e.device}};
            },
            [](const HumanActionExpired& e) {
                return json{{"event", "human_action_expired"}, {"id", e.id}, {"device", e.device}};
            },
            [](const UpdateAvailable& e) {
                return json{
                    {"event", "update_available"}, {"version", e.version}, {"state", rawValue(e.state)}};
            },
            [](const Updating& e) {
                return json{{"event", "updating"}, {"version", e.version}, {"restarts", e.restarts}};
            },
            [](const Note& e) {
                return json{{"event", "note"}, {"text", e.text}};
            },
            [](const Log& e) {
                return json{{"event", "log"}, {"line", e.line}};
            },
            [](const Quitting&) {
                // Both pairs of braces are needed: the inner one is a key with its value, which
                // makes an object. With a single pair, nlohmann::json would build an array of two
                // strings.
                return json{{"event", "quitting"}};
            },
            [](const Quit&) {
                return json{{"event", "quit"}};
            },
        },
        value_);
}

// Only the JSON form is guarded: an exception from text() reaches the caller.
std::string HeadlessEvent::line(bool asJson) const {
    if (!asJson) return text();
    try {
        return writeJson(json(), JsonStyle{.sortedKeys = true, .pretty = false, .escapeSlashes = false});
    } catch (const std::exception&) {
        // Keeps the output parseable when building or writing the object throws, but this object
        // has no "event" key.
        return "{}";
    }
}

}  // namespace tolvane
