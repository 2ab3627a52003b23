#include "RsdPortSearch.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <charconv>
#include <cstring>

#include "Callbacks.h"
#include "NetstatJob.h"
#include "RpTunnel.h"
#include "StepFailure.h"
#include "ToolText.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/Text.h"
#include "platform/ToolPaths.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::bridge::coredevice {

namespace {

using quellink::IoError;
using quellink::QuellinkError;

template <class Number>
std::optional<Number> decimal(std::string_view text, bool plusAllowed) {
    if (plusAllowed && !text.empty() && text.front() == '+') text.remove_prefix(1);
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool hasFieldStarting(const std::vector<std::string_view>& fields, std::string_view prefix) {
    return std::any_of(fields.begin(), fields.end(), [&](std::string_view f) { return f.starts_with(prefix); });
}

// An established TCP line of netstat with at least `count` fields.
bool establishedTcp(const std::vector<std::string_view>& fields, std::size_t count) {
    return fields.size() >= count && fields[0].size() >= 3 && fields[0].starts_with("tcp") && fields[5] == "ESTABLISHED";
}

// "address.port" split at its last "."; the port as a 16-bit number.
std::optional<std::pair<std::string_view, std::uint16_t>> addressAndPort(std::string_view field) {
    auto dot = field.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto port = decimal<std::uint16_t>(field.substr(dot + 1), true);
    if (!port) return std::nullopt;
    return std::make_pair(field.substr(0, dot), *port);
}

void appendOnce(std::vector<std::uint16_t>& ports, std::uint16_t port) {
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
}

std::optional<Ipv6Bytes> localIpv6(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    if (address.ss_family != AF_INET6) return std::nullopt;
    Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr.s6_addr, 16);
    return bytes;
}

// One connection and handshake; the miss when it fails.
struct Handshake {
    std::optional<Found> found;
    Miss miss;
};

quellink::Awaitable<Handshake> handshake(const DeviceIdentifier& udid, const Ipv6Bytes& tunnel,
                                         std::uint16_t port) {
    quellink::OwnedStream stream;
    try {
        stream = co_await quellink::SocketStream::connectTcp(ipv6Text(tunnel), port);
    } catch (const IoError& error) {
        Miss miss{error.kind() == IoError::Kind::ConnectionReset ? Miss::Kind::Reset : Miss::Kind::Closed, {}};
        co_return Handshake{std::nullopt, miss};
    } catch (const QuellinkError&) {
        co_return Handshake{std::nullopt, {Miss::Kind::Closed, {}}};
    }
    auto* socket = dynamic_cast<quellink::SocketStream*>(stream.get());
    std::optional<Ipv6Bytes> local = socket ? localIpv6(socket->nativeHandle()) : std::nullopt;
    if (!local) co_return Handshake{std::nullopt, {Miss::Kind::Closed, {}}};
    try {
        auto rsd = co_await quellink::rsd::RsdHandshake::create(std::move(stream));
        if (auto it = rsd.properties.find("UniqueDeviceID"); it != rsd.properties.end()) {
            if (const auto* other = it->second.string()) {
                if (DeviceIdentifier(*other) != udid)
                    co_return Handshake{std::nullopt, {Miss::Kind::OtherDevice, *other}};
            }
        }
        co_return Handshake{Found{std::move(rsd), *local, port, 0}, {}};
    } catch (const QuellinkError& error) {
        co_return Handshake{std::nullopt, Miss::of(error)};
    } catch (const IoError& error) {
        co_return Handshake{std::nullopt, Miss::of(QuellinkError::socket(error))};
    }
}

std::uint64_t limitFor(const Miss& miss, const TryLimits& limits) {
    switch (miss.kind) {
        case Miss::Kind::Reset: return limits.reset;
        case Miss::Kind::NoAnswer: return limits.noAnswer;
        case Miss::Kind::NotRsd: return limits.notRsd;
        default: return 0;
    }
}

}  // namespace

Miss Miss::of(const QuellinkError& failure) {
    if (failure.kind() == QuellinkError::Kind::Socket) {
        if (const auto* io = dynamic_cast<const IoError*>(failure.cause())) {
            switch (io->kind()) {
                case IoError::Kind::ConnectionReset:
                case IoError::Kind::ConnectionAborted:
                case IoError::Kind::BrokenPipe:
                case IoError::Kind::UnexpectedEof: return {Kind::Reset, {}};
                default: break;
            }
        }
    }
    return {Kind::NotRsd, {}};
}

std::string Miss::describe() const {
    switch (kind) {
        case Kind::Closed: return "closed";
        case Kind::Reset: return "reset";
        case Kind::NoAnswer: return "no answer in 4 s";
        case Kind::NotRsd: return "not RSD";
        case Kind::OtherDevice: return "another device's (" + otherUdid + ")";
    }
    return "closed";
}

void Asked::missed(std::uint16_t port, const Miss& miss, std::uint64_t tries) {
    ports.push_back(port);
    auto line = std::to_string(port) + " " + miss.describe();
    if (tries >= 2) line += " \u00d7" + std::to_string(tries);
    lines.push_back(std::move(line));
}

bool Asked::asked(std::uint16_t port) const { return std::find(ports.begin(), ports.end(), port) != ports.end(); }

// Sessions run on threads of their own, each with its own runtime, and one
// turn serves them all: the turn is taken by trying a plain flag and, while
// another holds it, trying again after a short cancellable pause. No waiter
// is ever woken across runtimes, so none can outlive the runtime it waits on.
struct Turn::Impl {
    std::mutex mutex;
    bool held = false;
};

Turn::Turn() : impl_(std::make_unique<Impl>()) {}
Turn::~Turn() = default;

quellink::Awaitable<Turn::Held> Turn::take() {
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            if (!impl_->held) {
                impl_->held = true;
                co_return Held(this);
            }
        }
        co_await quellink::sleepFor(std::chrono::milliseconds(20));
    }
}

Turn::Held::~Held() {
    if (!turn_) return;
    std::lock_guard lock(turn_->impl_->mutex);
    turn_->impl_->held = false;
}

std::shared_ptr<Turn> turns(const Ipv6Bytes& address) {
    static std::mutex mutex;
    static std::map<Ipv6Bytes, std::shared_ptr<Turn>> table;
    std::lock_guard lock(mutex);
    auto& turn = table[address];
    if (!turn) turn = std::make_shared<Turn>();
    return turn;
}

std::optional<std::uint16_t> KnownPorts::find(const Ipv6Bytes& address) {
    std::lock_guard lock(mutex);
    if (auto it = ports.find(address); it != ports.end()) return it->second;
    return std::nullopt;
}

void KnownPorts::remember(const Ipv6Bytes& address, std::uint16_t port) {
    std::lock_guard lock(mutex);
    ports[address] = port;
}

KnownPorts& knownPorts() {
    static KnownPorts table;
    return table;
}

std::vector<std::string> logWindows(std::optional<quellink::Duration> elapsed) {
    if (!elapsed) return {"5m", "2h", "24h"};
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count();
    if (seconds < 0) seconds = 0;
    return {std::to_string(seconds + 2) + "s"};
}

std::vector<std::uint16_t> remotedPorts(std::string_view netstat, const Ipv6Bytes& tunnel) {
    std::vector<std::uint16_t> ports;
    for (auto line : toolLines(netstat)) {
        auto fields = toolFields(line);
        if (!establishedTcp(fields, 6) || !hasFieldStarting(fields, "remoted:")) continue;
        auto foreign = addressAndPort(fields[4]);
        if (!foreign) continue;
        auto address = foreign->first.substr(0, foreign->first.find('%'));
        auto parsed = parseIpv6(address);
        if (!parsed || *parsed != tunnel) continue;
        appendOnce(ports, foreign->second);
    }
    return ports;
}

std::vector<std::uint16_t> loggedRsdPorts(std::string_view log, std::string_view udid) {
    static constexpr std::string_view marker = "client device for server port ";
    std::vector<std::uint16_t> ports;
    auto lines = toolLines(log);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!containsIgnoringCase(*line, udid)) continue;
        auto at = line->find(marker);
        if (at == std::string_view::npos) continue;
        auto digits = line->substr(at + marker.size());
        std::size_t length = 0;
        while (length < digits.size() && std::isdigit(static_cast<unsigned char>(digits[length]))) ++length;
        if (auto port = decimal<std::uint16_t>(digits.substr(0, length), false)) appendOnce(ports, *port);
    }
    return ports;
}

std::string logPredicate(std::string_view udid) {
    return "process == \"remotepairingd\" AND eventMessage CONTAINS \"" + std::string(udid) +
           "\" AND eventMessage CONTAINS \"server port\"";
}

quellink::Awaitable<PortOutcome> tryPort(Turn& turn, const DeviceIdentifier& udid, const Ipv6Bytes& tunnel,
                                         TryLimits limits, std::uint16_t port, const SearchTimings& timings) {
    std::uint64_t tries = 0;
    for (;;) {
        ++tries;
        if (turn.lastHandshake) {
            auto next = *turn.lastHandshake + timings.spacing;
            auto now = std::chrono::steady_clock::now();
            if (now < next) co_await quellink::sleepFor(next - now);
        }
        auto outcome = co_await quellink::withTimeout(handshake(udid, tunnel, port), timings.handshake);
        turn.lastHandshake = std::chrono::steady_clock::now();
        if (outcome && outcome->found) {
            Found found = std::move(*outcome->found);
            found.tries = tries;
            co_return PortOutcome{std::move(found), {}, tries};
        }
        Miss miss = outcome ? outcome->miss : Miss{Miss::Kind::NoAnswer, {}};
        if (tries >= limitFor(miss, limits)) co_return PortOutcome{std::nullopt, miss, tries};
    }
}

namespace {

// Tries each port in order; the first that answers.
quellink::Awaitable<std::optional<Found>> tryEach(
    Turn& turn, const DeviceIdentifier& udid, const Ipv6Bytes& tunnel,
    const std::vector<std::pair<std::uint16_t, TryLimits>>& ports, Asked& asked,
    const SearchTimings& timings) {
    for (const auto& [port, limits] : ports) {
        PortOutcome outcome = co_await tryPort(turn, udid, tunnel, limits, port, timings);
        if (outcome.found) co_return std::move(outcome.found);
        asked.missed(port, outcome.miss, outcome.tries);
    }
    co_return std::nullopt;
}

// The ports remotepairingd logged for the device, from the first window
// that names any.
quellink::Awaitable<std::vector<std::uint16_t>> loggedPorts(std::optional<Instant> since,
                                                            const DeviceIdentifier& udid,
                                                            const SearchTimings& timings) {
    if (!plainUdid(udid.text())) co_return std::vector<std::uint16_t>{};
    std::optional<quellink::Duration> elapsed;
    if (since) elapsed = std::chrono::steady_clock::now() - *since;
    const std::string predicate = logPredicate(udid.text());
    for (const auto& window : logWindows(elapsed)) {
        std::string output;
        try {
            std::vector<std::string> arguments{"show", "--style", "compact", "--last", window, "--predicate", predicate};
            output = co_await runWithin(timings.logRun, ToolPaths::log(), std::move(arguments));
        } catch (const ToolFailure&) {
            continue;
        }
        auto ports = loggedRsdPorts(text::fromBytesLossy(output), udid.text());
        if (!ports.empty()) co_return ports;
    }
    co_return std::vector<std::uint16_t>{};
}

}  // namespace

quellink::Awaitable<Found> findRsd(std::optional<Instant> since, const DeviceIdentifier& udid,
                                   const Callbacks& callbacks, const Ipv6Bytes& tunnel,
                                   const SearchTimings& timings) {
    std::shared_ptr<Turn> turn = turns(tunnel);
    Turn::Held held = co_await turn->take();
    Asked asked;
    const TryLimits patient{4, 4, 4};

    auto succeed = [&](Found found) {
        knownPorts().remember(tunnel, found.port);
        if (found.tries > 1)
            callbacks.log("CoreDevice: the device's RSD answered on port " + std::to_string(found.port) + " at try " +
                          std::to_string(found.tries));
        return found;
    };
    auto failure = [&]() {
        if (!asked.lines.empty()) {
            std::string joined;
            for (const auto& line : asked.lines) joined += (joined.empty() ? "" : ", ") + line;
            return StepFailure("no RSD answered on CoreDevice's tunnel (" + joined + ")", 3);
        }
        return StepFailure(
            "the device's RSD on CoreDevice's tunnel wasn't found (remoted isn't connected to it, and remotepairingd's "
            "log names no port)",
            3);
    };

    // The port that answered last time on this tunnel.
    if (auto cached = knownPorts().find(tunnel)) {
        std::vector<std::pair<std::uint16_t, TryLimits>> ports{{*cached, patient}};
        if (auto found = co_await tryEach(*turn, udid, tunnel, ports, asked, timings)) co_return succeed(std::move(*found));
    }

    // The ports remoted is connected to.
    auto deadline = std::chrono::steady_clock::now() + timings.remoted;
    for (;;) {
        std::string table;
        try {
            table = co_await netstat();
        } catch (const ToolFailure& error) {
            callbacks.log(std::string("CoreDevice: netstat: ") + error.what() +
                          "; reading remotepairingd's log for the tunnel's RSD port");
            break;
        }
        std::vector<std::pair<std::uint16_t, TryLimits>> ports;
        for (auto port : remotedPorts(table, tunnel))
            if (!asked.asked(port)) ports.emplace_back(port, patient);
        if (!ports.empty()) {
            if (auto found = co_await tryEach(*turn, udid, tunnel, ports, asked, timings))
                co_return succeed(std::move(*found));
            // remoted is connected to the tunnel, but not to an RSD that answers.
            throw failure();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            callbacks.log(
                "CoreDevice: this computer's remoted isn't connected to the device's RSD on the tunnel; reading "
                "remotepairingd's log");
            break;
        }
        co_await quellink::sleepFor(timings.netstatPause);
    }

    // The ports remotepairingd logged.
    std::vector<std::pair<std::uint16_t, TryLimits>> ports;
    std::vector<std::uint16_t> logged = co_await loggedPorts(since, udid, timings);
    for (auto port : logged) {
        if (asked.asked(port)) continue;
        if (ports.size() == 3) break;
        ports.emplace_back(port, ports.empty() ? patient : TryLimits{1, 1, 1});
    }
    if (auto found = co_await tryEach(*turn, udid, tunnel, ports, asked, timings)) co_return succeed(std::move(*found));
    throw failure();
}

}  // namespace tolvane::bridge::coredevice

namespace tolvane::bridge::rpTunnel {

std::vector<std::uint16_t> remotepairingdPorts(std::string_view netstat) {
    using namespace coredevice;
    std::vector<std::pair<std::uint64_t, std::uint16_t>> found;
    for (auto line : toolLines(netstat)) {
        auto fields = toolFields(line);
        if (!establishedTcp(fields, 7) || !hasFieldStarting(fields, "remotepairingd:")) continue;
        auto foreign = addressAndPort(fields[4]);
        if (!foreign) continue;
        // A line whose seventh field is no number sorts after every other.
        auto order = decimal<std::uint64_t>(fields[6], true).value_or(std::numeric_limits<std::uint64_t>::max());
        found.emplace_back(order, foreign->second);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::uint16_t> ports;
    for (const auto& [order, port] : found) appendOnce(ports, port);
    return ports;
}

}  // namespace tolvane::bridge::rpTunnel
