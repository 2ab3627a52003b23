// The phone's log: logcat reads, follows and clears its buffers, log
// writes a line to it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"

namespace tolvane::androiddevice {

namespace {

// What logcat was asked for.
struct LogcatOptions {
    bool dump = false, clear = false, year = false, uid = false;
    std::vector<std::string> buffers;
    std::optional<long> tail;     // the last lines, so many
    std::optional<double> since;  // the lines from then on
};

// The start that logcat's -t and -T take as a time, "<seconds>.<fraction>"
// since the epoch; none for a line count.
std::optional<double> logcatSince(const std::string& text) {
    if (text.find('.') == std::string::npos) return std::nullopt;
    return decimalWord(text);
}

LogcatOptions logcatOptions(const ShellCommand& command) {
    LogcatOptions o;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        if (a == "-d") o.dump = true;
        else if (a == "-c") o.clear = true;
        else if (a == "-b") {
            const std::string b = command.arg(++k);
            if (b == "all" || b == "default") o.buffers.insert(o.buffers.end(), {"main", "system", "crash"});
            else o.buffers.push_back(b);
        } else if (a.rfind("-b", 0) == 0 && a.size() > 2) o.buffers.push_back(a.substr(2));
        else if (a == "-t" || a == "-T") {
            const std::string start = command.arg(++k);
            o.since = logcatSince(start);
            if (!o.since) o.tail = integerWord(start);
            o.dump = o.dump || a == "-t";
        } else if (a == "-v") {
            const std::string format = command.arg(++k);
            o.year = o.year || format == "year";
            o.uid = o.uid || format == "uid";
        }
        else if (a == "-s" || a == "-e" || a == "--pid") ++k;
    }
    if (o.buffers.empty()) o.buffers = {"main", "system", "crash"};
    return o;
}

// logcat's uid column for a line of the process: the user's name when it
// has at most five letters, else its number, then a blank. The processes
// are those ps lists, the apps' included; the others are the shell's.
std::string logcatUidColumn(int pid, const PhoneState& state) {
    std::string user = "shell";
    if (pid == 1) user = "root";
    else if (pid == 812) user = "1000";    // system
    else if (pid == 1430) user = "10150";  // u0_a150, the launcher
    else if (const auto uid = state.uidOfPid(pid)) user = std::to_string(*uid);
    return fmt::format("{:>5} ", user);
}

// Prints lines in the threadtime format (with the year when asked), each
// buffer's first line after a line that says it begins.
class LogPrinter {
public:
    LogPrinter(ShellIO& io, const LogcatOptions& options, const PhoneState& state)
        : io_(io), options_(options), state_(state) {}
    void print(const LogLine& l) {
        if (std::find(begun_.begin(), begun_.end(), l.buffer) == begun_.end()) {
            begun_.push_back(l.buffer);
            io_.out("--------- beginning of " + l.buffer + "\n");
        }
        std::time_t t = std::time_t(l.time);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, options_.year ? "%Y-%m-%d %H:%M:%S" : "%m-%d %H:%M:%S", &tm);
        const int ms = int((l.time - std::floor(l.time)) * 1000);
        io_.out(fmt::format("{}.{:03d} {}{:5d} {:5d} {} {:<8}: {}\n", stamp, ms,
                            options_.uid ? logcatUidColumn(l.pid, state_) : "", l.pid, l.pid, l.priority, l.tag, l.message));
    }

private:
    ShellIO& io_;
    const LogcatOptions& options_;
    const PhoneState& state_;
    std::vector<std::string> begun_;
};

// New lines as they are logged, until the peer hangs up.
void follow(ShellCommand& command, const LogcatOptions& options, LogPrinter& printer) {
    auto& state = command.state;
    std::size_t seen = state.logCount();
    while (!command.io.hungUp()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto count = state.logCount();
        if (count == seen) continue;
        auto all = state.logLines(options.buffers);
        const std::size_t fresh = std::min(all.size(), count - seen);
        for (std::size_t k = all.size() - fresh; k < all.size(); ++k) printer.print(all[k]);
        seen = count;
    }
}

int logcat(ShellCommand& command) {
    const auto options = logcatOptions(command);
    for (auto& b : options.buffers)
        if (b != "main" && b != "system" && b != "crash" && b != "events" && b != "radio" && b != "kernel")
            return command.io.err("Unknown buffer '" + b + "'.\n"), 1;
    if (options.clear) return command.state.clearLog(options.buffers), 0;
    LogPrinter printer(command.io, options, command.state);
    auto shown = command.state.logLines(options.buffers);
    if (options.since) std::erase_if(shown, [&](const LogLine& l) { return l.time < *options.since; });
    std::size_t from = 0;
    if (options.tail && *options.tail >= 0 && std::size_t(*options.tail) < shown.size())
        from = shown.size() - std::size_t(*options.tail);
    for (std::size_t k = from; k < shown.size(); ++k) printer.print(shown[k]);
    if (!options.dump) follow(command, options, printer);
    return 0;
}

// log [-p PRIORITY] [-t TAG] MESSAGE…: one line in the main buffer, as the
// shell's process.
int logLine(ShellCommand& command) {
    const auto& args = command.args;
    char priority = 'I';
    std::string tag = "log";
    std::size_t at = 1;
    for (; at + 1 < args.size() && (args[at] == "-p" || args[at] == "-t"); at += 2) {
        if (args[at] == "-t") {
            tag = args[at + 1];
            continue;
        }
        const char letter = char(std::toupper(static_cast<unsigned char>(args[at + 1].empty() ? '?' : args[at + 1][0])));
        if (std::string_view("VDIWEF").find(letter) == std::string_view::npos)
            return command.io.err("log: unknown priority: " + args[at + 1] + "\n"), 1;
        priority = letter;
    }
    if (at >= args.size()) return command.io.err("usage: log [-p PRI] [-t TAG] MESSAGE...\n"), 1;
    std::string message;
    for (std::size_t k = at; k < args.size(); ++k) message += (k > at ? " " : "") + args[k];
    command.state.log({"main", priority, tag, message, PhoneState::now(), command.state.newPid()});
    return 0;
}

}  // namespace

void addLogCommands(ShellCommandTable& table) {
    table["logcat"] = logcat;
    table["log"] = logLine;
}

}  // namespace tolvane::androiddevice
