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
                "    avd              control virtual device execution\r\n"
                "    geo              Geo-location commands\r\n"
                "    sensor           manage emulator sensors\r\n"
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

EmulatorConsole::EmulatorConsole(int listenFd, ConsoleHandlers handlers)
    : listenFd_(listenFd), handlers_(std::move(handlers)) {
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    acceptor_ = std::thread([this] { serve(); });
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
    if (acceptor_.joinable() && acceptor_.get_id() != std::this_thread::get_id()) acceptor_.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(mutex_);
        sessions.swap(sessions_);
    }
    for (auto& t : sessions) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else if (t.joinable()) t.join();
    }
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
