#include "EmulatorConsole.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "EmulatorInput.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/SecureRandom.h"
#include "foundation/Text.h"

namespace tolvane::emulator {

namespace {

// A console line longer than this ends the session: no command is near it.
constexpr std::size_t longestLine = 4096;

std::optional<double> number(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || text.empty()) return std::nullopt;
    return value;
}

std::string notANumber(std::string_view word) { return "KO: argument '" + std::string(word) + "' is not a number\r\n"; }

// What follows the first `count` words of the line, as typed.
std::string_view restAfterWords(std::string_view line, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        if (at == std::string_view::npos) return {};
    }
    at = line.find_first_not_of(" \t", at);
    return at == std::string_view::npos ? std::string_view() : line.substr(at);
}

// The battery's status and health as the console names them, in
// BatteryManager's order from 1.
constexpr const char* statusNames[] = {"unknown", "charging", "discharging", "not-charging", "full"};
constexpr const char* statusShown[] = {"Unknown", "Charging", "Discharging", "Not charging", "Full"};
constexpr const char* healthNames[] = {"unknown", "good", "overheat", "dead", "overvoltage", "failure"};
constexpr const char* healthShown[] = {"Unknown", "Good", "Overheat", "Dead", "Overvoltage", "Unspecified failure"};

template <std::size_t N>
std::optional<int> indexOf(const char* const (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i]) return int(i) + 1;
    return std::nullopt;
}

template <std::size_t N>
const char* shownOf(const char* const (&names)[N], int value) {
    return value >= 1 && std::size_t(value) <= N ? names[value - 1] : names[0];
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(std::size_t(sent));
    }
}

}  // namespace

std::string ConsoleSession::greeting() const {
    if (!handlers_.token) return "Android Console: type 'help' for a list of commands\r\nOK\r\n";
    return "Android Console: Authentication required\r\n"
           "Android Console: type 'auth <auth_token>' to authenticate\r\n"
           "Android Console: you can find your <auth_token> in \r\n'" +
           handlers_.tokenFile + "'\r\nOK\r\n";
}

ConsoleSession::Reply ConsoleSession::answer(std::string_view line) {
    const auto words = text::blankSeparatedWords(line);
    if (words.empty()) return {};
    const auto command = words[0];
    if (command == "quit" || command == "exit") return {"", true};
    if (command == "help")
        return {"Android console commands:\r\n"
                "    help|h|?         print a list of commands\r\n"
                "    auth             user authentication for the emulator console\r\n"
                "    event            simulate hardware events\r\n"
                "    geo              Geo-location commands\r\n"
                "    sms              SMS related commands\r\n"
                "    power            power related commands\r\n"
                "    avd              control virtual device execution\r\n"
                "    finger           manage emulator fingerprint\r\n"
                "    sensor           manage emulator sensors\r\n"
                "    rotate           rotate the screen clockwise by 90 degrees\r\n"
                "    kill             kill the emulator instance\r\n"
                "    quit|exit        quit control session\r\n"
                "\r\nOK\r\n"};
    if (command == "auth") {
        if (!handlers_.token) return {"OK\r\n"};
        if (words.size() == 2 && words[1] == *handlers_.token) {
            authenticated_ = true;
            return {"Android Console: type 'help' for a list of commands\r\nOK\r\n"};
        }
        return {"KO: authentication token does not match ~/.emulator_console_auth_token\r\n"};
    }
    if (handlers_.token && !authenticated_) return {"KO: unknown command, try 'help'\r\n"};

    if (command == "avd" && words.size() == 2 && words[1] == "name") return {handlers_.avdName + "\r\nOK\r\n"};
    if (command == "avd" && words.size() == 2 && words[1] == "path") return {handlers_.avdPath + "\r\nOK\r\n"};
    if (command == "avd" && words.size() == 2 && words[1] == "status") return {"virtual device is running\r\nOK\r\n"};
    if (command == "power") return power(words);
    if (command == "rotate" && words.size() == 1) {
        if (handlers_.rotate) handlers_.rotate();
        return {"OK\r\n"};
    }
    if (command == "event") return event(line, words);
    if (command == "sms") return sms(line, words);
    // The fingerprint sensor: a fresh AVD has no fingerprint enrolled, so a
    // touch of it changes nothing on the phone.
    if (command == "finger" && words.size() >= 2 && words[1] == "touch") {
        if (words.size() < 3) return {"KO: missing fingerprint id\r\n"};
        if (!number(words[2])) return {notANumber(words[2])};
        return {"OK\r\n"};
    }
    if (command == "finger" && words.size() == 2 && words[1] == "remove") return {"OK\r\n"};
    if (command == "geo" && words.size() >= 2 && words[1] == "fix") {
        if (words.size() < 4) return {"KO: not enough arguments: see 'help geo fix' for details\r\n"};
        if (words.size() > 7) return {"KO: too many arguments: see 'help geo fix' for details\r\n"};
        std::vector<double> values;
        for (std::size_t i = 2; i < words.size(); ++i) {
            const auto value = number(words[i]);
            if (!value) return {notANumber(words[i])};
            values.push_back(*value);
        }
        if (values[0] < -180 || values[0] > 180 || values[1] < -90 || values[1] > 90)
            return {"KO: the coordinates are out of range\r\n"};
        if (handlers_.geoFix)
            handlers_.geoFix(values[0], values[1], values.size() > 2 ? std::optional(values[2]) : std::nullopt);
        return {"OK\r\n"};
    }
    if (command == "sensor" && words.size() == 3 && words[1] == "get" && words[2] == "acceleration") {
        // At rest, upright: gravity along y.
        const auto values = handlers_.currentAcceleration ? handlers_.currentAcceleration()
                                                          : std::array<double, 3>{0, 9.80665, 0};
        return {fmt::format("acceleration = {}:{}:{}\r\nOK\r\n", values[0], values[1], values[2])};
    }
    if (command == "sensor" && words.size() == 4 && words[1] == "set" && words[2] == "acceleration") {
        const auto parts = text::nonEmptyPieces(words[3], ':');
        if (parts.size() != 3 || std::count(words[3].begin(), words[3].end(), ':') != 2)
            return {"KO: Invalid sensor values\r\n"};
        std::array<double, 3> values{};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto value = number(parts[i]);
            if (!value) return {"KO: Invalid sensor values\r\n"};
            values[i] = *value;
        }
        if (handlers_.acceleration) handlers_.acceleration(values);
        return {"OK\r\n"};
    }
    if (command == "kill" && words.size() == 1) return {"OK: killing emulator, bye bye\r\n", true, true};
    return {"KO: unknown command, try 'help'\r\n"};
}

ConsoleSession::Reply ConsoleSession::power(const std::vector<std::string_view>& words) {
    auto battery = handlers_.battery ? handlers_.battery() : androiddevice::PhoneBattery{};
    const auto sub = words.size() > 1 ? words[1] : std::string_view();
    const auto value = words.size() == 3 ? std::optional(words[2]) : std::nullopt;
    if (sub == "display" && words.size() == 2)
        return {fmt::format("AC: {}\r\nstatus: {}\r\nhealth: {}\r\npresent: {}\r\ncapacity: {}\r\nOK\r\n",
                            battery.acPowered ? "online" : "offline", shownOf(statusShown, battery.status),
                            shownOf(healthShown, battery.health), battery.present ? "true" : "false", battery.level)};
    if (sub == "ac") {
        if (!value || (*value != "on" && *value != "off")) return {"KO: Usage: \"ac on\" or \"ac off\"\r\n"};
        battery.acPowered = *value == "on";
    } else if (sub == "status") {
        const auto status = value ? indexOf(statusNames, *value) : std::nullopt;
        if (!status) return {"KO: Usage: \"status unknown|charging|discharging|not-charging|full\"\r\n"};
        battery.status = *status;
    } else if (sub == "present") {
        if (!value || (*value != "true" && *value != "false"))
            return {"KO: Usage: \"present true\" or \"present false\"\r\n"};
        battery.present = *value == "true";
    } else if (sub == "health") {
        const auto health = value ? indexOf(healthNames, *value) : std::nullopt;
        if (!health) return {"KO: Usage: \"health unknown|good|overheat|dead|overvoltage|failure\"\r\n"};
        battery.health = *health;
    } else if (sub == "capacity") {
        const auto level = value ? number(*value) : std::nullopt;
        if (!level || *level < 0 || *level > 100 || *level != double(int(*level)))
            return {"KO: Usage: \"capacity <percentage>\"\r\n"};
        battery.level = int(*level);
    } else {
        return {"KO: missing sub-command, try 'help power'\r\n"};
    }
    if (handlers_.setBattery) handlers_.setBattery(battery);
    return {"OK\r\n"};
}

ConsoleSession::Reply ConsoleSession::event(std::string_view line, const std::vector<std::string_view>& words) {
    if (words.size() >= 2 && words[1] == "text") {
        const auto text = restAfterWords(line, 2);
        if (text.empty()) return {"KO: argument missing, try 'event text <message>'\r\n"};
        if (handlers_.typeText) handlers_.typeText(std::string(text));
        return {"OK\r\n"};
    }
    if (words.size() < 2 || words[1] != "send") return {"KO: missing sub-command, try 'help event'\r\n"};
    if (words.size() < 3) return {"KO: Usage: event send <type>:<code>:<value> ...\r\n"};
    // Every event is checked before any is sent.
    std::vector<std::array<int, 3>> events;
    for (std::size_t i = 2; i < words.size(); ++i) {
        const auto parts = text::nonEmptyPieces(words[i], ':');
        if (parts.size() != 3 || std::count(words[i].begin(), words[i].end(), ':') != 2)
            return {"KO: invalid event '" + std::string(words[i]) + "'\r\n"};
        const auto type = evdevType(parts[0]);
        if (!type)
            return {"KO: invalid event type in '" + std::string(words[i]) + "', try 'event types' for valid values\r\n"};
        const auto code = evdevCode(*type, parts[1]);
        if (!code)
            return {"KO: invalid event code in '" + std::string(words[i]) + "', try 'event codes " +
                    std::string(parts[0]) + "' for valid values\r\n"};
        const auto value = number(parts[2]);
        if (!value || *value != double(int(*value)))
            return {"KO: invalid event value in '" + std::string(words[i]) + "', must be an integer\r\n"};
        events.push_back({*type, *code, int(*value)});
    }
    for (const auto& [type, code, value] : events)
        if (handlers_.event) handlers_.event(type, code, value);
    return {"OK\r\n"};
}

ConsoleSession::Reply ConsoleSession::sms(std::string_view line, const std::vector<std::string_view>& words) {
    if (words.size() < 2 || words[1] != "send") return {"KO: missing sub-command, try 'help sms'\r\n"};
    if (words.size() < 4) return {"KO: missing argument, try 'sms send <phonenumber> <text message>'\r\n"};
    const auto number = words[2];
    const auto digits = number.starts_with('+') ? number.substr(1) : number;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return {"KO: bad phone number format, must be [+](0-9)*\r\n"};
    if (handlers_.sms) handlers_.sms(std::string(number), std::string(restAfterWords(line, 3)));
    return {"OK\r\n"};
}

EmulatorConsole::EmulatorConsole(int listenFd, ConsoleHandlers handlers)
    : listenFd_(listenFd), handlers_(std::move(handlers)) {
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    acceptor_ = OwnThread([this] { serve(); });
}

EmulatorConsole::~EmulatorConsole() {
    stop();
    for (int fd : wakeFds_) ::close(fd);
}

void EmulatorConsole::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wakeFds_[1], &byte, 1);
    // Stopped from one of these threads, that one is let go rather than joined.
    acceptor_.join();
    std::vector<OwnThread> sessions;
    {
        std::lock_guard lock(mutex_);
        sessions.swap(sessions_);
    }
    // Each session closes its own socket: it runs, however late its thread.
    for (auto& t : sessions) t.wait();
    ::close(listenFd_);
}

void EmulatorConsole::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        if (stopped_) {
            ::close(fd);
            return;
        }
        open_.push_back(fd);
        sessions_.emplace_back([this, fd] { session(fd); });
    }
}

void EmulatorConsole::session(int fd) {
    ConsoleSession session(handlers_);
    sendAll(fd, session.greeting());
    std::string pending;
    char buffer[1024];
    bool killed = false;
    for (bool open = true; open;) {
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, std::size_t(got));
        for (auto end = pending.find('\n'); open && end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto reply = session.answer(line);
            sendAll(fd, reply.text);
            killed = killed || reply.kill;
            if (reply.close) open = false;
        }
        if (pending.size() > longestLine) break;
    }
    {
        std::lock_guard lock(mutex_);
        open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    }
    ::close(fd);
    if (killed && handlers_.kill) handlers_.kill();
}

std::optional<std::string> consoleToken(const std::string& file) {
    if (auto contents = paths::readContents(file)) {
        auto token = text::trimmed(*contents);
        if (token.empty()) return std::nullopt;
        return token;
    }
    auto token = secureRandomHex(12);
    try {
        writeNewFile(file, token, 0600);
    } catch (const std::system_error&) {
        // Another emulator made it first: its token is the one clients have.
        if (auto contents = paths::readContents(file)) {
            auto theirs = text::trimmed(*contents);
            if (theirs.empty()) return std::nullopt;
            return theirs;
        }
    }
    return token;
}

}  // namespace tolvane::emulator
