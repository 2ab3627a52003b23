#include "TunnelHolder.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <variant>

#include "CoreDeviceTools.h"
#include "NestedTunnel.h"
#include "ToolProcess.h"
#include "ToolText.h"
#include "foundation/DeviceIdentifier.h"

namespace tolvane::bridge::coredevice {

// The shell keeps our pipe as descriptor 3, runs devicectl with the rest of
// its arguments, and starts a watcher that wakes when the pipe ends (we let
// go of the holder, or we died): it interrupts devicectl and kills it when it
// is still there 2 seconds later. The shell exits with devicectl's status.
const char* const holderScript =
    "exec 3<&0\n"
    "\"$@\" </dev/null 3<&- &\n"
    "held=$!\n"
    "(read -r _ <&3; kill -INT \"$held\"; n=0; while [ \"$n\" -lt 20 ] && kill -0 \"$held\"; do sleep 0.1; "
    "n=$((n+1)); done; kill -0 \"$held\" && kill -KILL \"$held\") 2>/dev/null &\n"
    "watcher=$!\n"
    "exec 3<&-\n"
    "wait \"$held\"\n"
    "status=$?\n"
    "kill \"$watcher\" 2>/dev/null\n"
    "exit \"$status\"";

namespace {

// An "ERROR:" line's sentence without a trailing "(<domain> error <code>)".
std::string errorSentence(std::string_view text) {
    auto lastError = text.rfind(" error ");
    if (lastError == std::string_view::npos || !text.ends_with(")")) return std::string(text);
    auto open = text.substr(0, lastError).rfind(" (");
    if (open == std::string_view::npos) return std::string(text);
    auto domain = text.substr(open + 2, lastError - open - 2);
    if (domain.find(' ') != std::string_view::npos) return std::string(text);
    auto sentence = text.substr(0, open);
    while (!sentence.empty() && std::isspace(static_cast<unsigned char>(sentence.back()))) sentence.remove_suffix(1);
    return std::string(sentence);
}

// The held link of one device: weak, so the registry keeps nothing alive.
struct HeldCoreDevice {
    std::weak_ptr<Holder> holder;
    Ipv6Bytes host{};
    Ipv6Bytes device{};
};
struct HeldNested {
    std::weak_ptr<rpTunnel::NestedTunnel> tunnel;
};
struct Held {
    quellink::rsd::RsdHandshake rsd;
    std::variant<HeldCoreDevice, HeldNested> tunnel;
};

struct Registry {
    std::mutex mutex;
    std::map<DeviceIdentifier, Held> held;
};

Registry& registry() {
    static Registry table;
    return table;
}

}  // namespace

Holder::Holder(std::unique_ptr<ToolProcess> child) : child_(std::move(child)), pid_(child_->pid()) {}

Holder::~Holder() {
    // The shell isn't killed: one killed before it started its watcher would
    // leave devicectl holding the tunnel for a day with nothing to end it.
    // Closing its standard input wakes the watcher, whose ending of devicectl
    // ends the shell; a reaper thread collects it.
    std::lock_guard lock(mutex_);
    if (!child_) return;
    child_->closeInput();
    child_->letGo();
}

std::shared_ptr<Holder> Holder::start(const std::string& devicectl, const DeviceIdentifier& udid) {
    ToolProcess::Setup setup;
    setup.program = "/bin/sh";
    setup.arguments = {"-c",      holderScript, "tolvane-holder", devicectl, "device",   "notification",
                       "observe", "--device",   udid.text(),      "--name",  holderName, "--session-timeout",
                       "86400",   "--timeout",  "86460",          "--quiet"};
    setup.in = ToolProcess::Stdio::pipe;
    setup.err = ToolProcess::Stdio::pipe;
    try {
        auto child = std::make_unique<ToolProcess>(ToolProcess::start(setup));
        return std::shared_ptr<Holder>(new Holder(std::move(child)));
    } catch (const std::system_error& error) {
        throw ToolFailure("devicectl: " + error.code().message());
    }
}

pid_t Holder::pid() const { return pid_; }

quellink::Awaitable<std::optional<std::string>> Holder::ended() {
    std::unique_ptr<ToolProcess> child;
    {
        std::lock_guard lock(mutex_);
        if (!child_ || !child_->exited()) co_return std::nullopt;
        child = std::move(child_);
    }
    std::string text;
    try {
        co_await quellink::withTimeout(child->readError(text), std::chrono::seconds(1));
    } catch (const std::system_error& error) {
        if (error.code() == asio::error::operation_aborted) throw;
    }
    co_return text;
}

Quit Quit::read(std::string_view standardError) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= standardError.size()) {
        auto end = standardError.find('\n', start);
        if (end == std::string_view::npos) end = standardError.size();
        auto line = trimmedText(standardError.substr(start, end - start));
        if (!line.empty()) lines.emplace_back(line);
        start = end + 1;
    }
    Quit quit;
    quit.infrastructure = lowerCased(std::string(standardError)).find("infrastructure network") != std::string::npos;
    if (lines.empty()) {
        quit.reason = "devicectl ended";
        quit.lines = "nothing on stderr";
        return quit;
    }
    for (const auto& line : lines) quit.lines += (quit.lines.empty() ? "" : " | ") + line;

    std::optional<std::string> sentence;
    std::optional<std::string> suggestion;
    for (const auto& line : lines) {
        if (!sentence && line.starts_with("ERROR:")) sentence = errorSentence(trimmedText(std::string_view(line).substr(6)));
        if (!suggestion && line.starts_with("NSLocalizedRecoverySuggestion =")) {
            auto value = trimmedText(std::string_view(line).substr(31));
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            suggestion = std::string(value);
        }
    }
    if (sentence && suggestion)
        quit.reason = *sentence + " " + *suggestion;
    else if (suggestion)
        quit.reason = *suggestion;
    else if (sentence)
        quit.reason = *sentence;
    else
        quit.reason = lines.back();
    return quit;
}

void share(const DeviceIdentifier& udid, const Link& link, const quellink::rsd::RsdHandshake& rsd) {
    std::optional<Held> held;
    if (const auto* coreDevice = std::get_if<Link::CoreDevice>(&link.variant()))
        held = Held{rsd, HeldCoreDevice{coreDevice->holder, coreDevice->host, coreDevice->device}};
    else if (const auto* nested = std::get_if<Link::Nested>(&link.variant()))
        held = Held{rsd, HeldNested{nested->tunnel}};
    if (!held) return;
    auto& table = registry();
    std::lock_guard lock(table.mutex);
    table.held.insert_or_assign(udid, std::move(*held));
}

std::optional<std::pair<Link, quellink::rsd::RsdHandshake>> heldTunnel(const DeviceIdentifier& udid) {
    auto& table = registry();
    std::lock_guard lock(table.mutex);
    auto it = table.held.find(udid);
    if (it == table.held.end()) return std::nullopt;
    std::optional<Link> link;
    if (const auto* coreDevice = std::get_if<HeldCoreDevice>(&it->second.tunnel)) {
        if (auto holder = coreDevice->holder.lock()) link.emplace(Link::CoreDevice{holder, coreDevice->host, coreDevice->device});
    } else if (auto tunnel = std::get<HeldNested>(it->second.tunnel).tunnel.lock()) {
        link.emplace(Link::Nested{tunnel});
    }
    if (!link) {
        table.held.erase(it);
        return std::nullopt;
    }
    return std::make_pair(std::move(*link), it->second.rsd);
}

}  // namespace tolvane::bridge::coredevice
