// The simulated system's log tool: "log show" prints what the system log
// holds since --start, "log stream" what is logged from now on, until the
// device shuts down or the tool is stopped. Both print the "ndjson" style,
// take --info and --debug (without them those levels are left out) and a
// --predicate of "process ==[c] \"name\"" and "processID == n" clauses
// joined with " OR ".
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "SimulatorHome.h"
#include "SystemLog.h"
#include "ToolExit.h"
#include "foundation/Paths.h"

namespace tolvane::standin {

namespace {

// Filters the device's system log, which holds one JSON object to a line, and prints the lines
// that pass. The words become a LogOptions, whose predicate is two sets: a line passes when its
// process name or its pid is in either, and two empty sets let all pass. Both commands judge each
// line alone with logKeeps; show reads the file once, while stream follows it from its present
// end. Between looks at the file, stream gives up the home's lock so that others can change the
// device. Bad words end in a ToolExit with status 64.
struct LogPredicate {
    std::set<std::string> processes;  // lower case
    std::set<long long> pids;
    bool empty() const { return processes.empty() && pids.empty(); }
};

// Applied to the predicate's names and to the names in the log, which is what makes "==[c]" ignore
// case.
std::string lowerASCII(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

ToolExit invalidPredicate(const std::string& predicate) {
    return ToolExit{64, "", fmt::format("log: Invalid predicate: {}\n", predicate)};
}

// Each pass of the loop starts at a clause. The text process ==[c] "Maps" OR processID == 42 gives
// the name "maps" and the pid 42. An empty text gives no clauses and so no filter.
LogPredicate parsePredicate(const std::string& predicate) {
    LogPredicate parsed;
    std::size_t at = 0;
    while (at < predicate.size()) {
        constexpr std::string_view processClause = "process ==[c] \"";
        constexpr std::string_view pidClause = "processID == ";
        if (predicate.compare(at, processClause.size(), processClause) == 0) {
            at += processClause.size();
            std::string name;
            while (at < predicate.size() && predicate[at] != '"') {
                // A backslash makes the next character part of the name, so an escaped quote
                // doesn't end it.
                if (predicate[at] == '\\' && at + 1 < predicate.size()) ++at;
                name += predicate[at++];
            }
            // The text ended before the closing quote.
            if (at >= predicate.size()) throw invalidPredicate(predicate);
            ++at;
            parsed.processes.insert(lowerASCII(name));
        } else if (predicate.compare(at, pidClause.size(), pidClause) == 0) {
            at += pidClause.size();
            std::size_t end = at;
            while (end < predicate.size() && std::isdigit(static_cast<unsigned char>(predicate[end]))) ++end;
            // At least one digit is needed, so a negative number is refused too.
            if (end == at) throw invalidPredicate(predicate);
            parsed.pids.insert(std::stoll(predicate.substr(at, end - at)));
            at = end;
        } else {
            throw invalidPredicate(predicate);
        }
        // Must come before the test for " OR ", which would refuse a predicate that rightly ends
        // after its last clause.
        if (at == predicate.size()) break;
        constexpr std::string_view orWord = " OR ";
        if (predicate.compare(at, orWord.size(), orWord) != 0) throw invalidPredicate(predicate);
        at += orWord.size();
    }
    return parsed;
}

struct LogOptions {
    bool info = false;
    bool debug = false;
    std::optional<std::string> start;  // "yyyy-MM-dd HH:mm:ss", local time
    LogPredicate predicate;
};

LogOptions parseLogOptions(const Words& words, std::size_t from) {
    LogOptions options;
    for (std::size_t i = from; i < words.size(); ++i) {
        const auto& word = words[i];
        // Moves i on to the value, so the loop doesn't then read it as an option.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= words.size()) throw ToolExit{64, "", fmt::format("log: {} needs a value\n", word)};
            return words[++i];
        };
        if (word == "--info") {
            options.info = true;
        } else if (word == "--debug") {
            options.debug = true;
        } else if (word == "--style") {
            if (value() != "ndjson") throw ToolExit{64, "", "log: this log prints only --style ndjson\n"};
        } else if (word == "--start") {
            const auto& start = value();
            if (start.size() < 19) throw ToolExit{64, "", fmt::format("log: invalid start date: {}\n", start)};
            // 19 characters are the length of "yyyy-MM-dd HH:mm:ss"; a fraction or zone after them
            // is cut off.
            options.start = start.substr(0, 19);
        } else if (word == "--predicate") {
            // A second --predicate replaces the first; the two aren't joined.
            options.predicate = parsePredicate(value());
        } else {
            throw ToolExit{64, "", fmt::format("log: unknown option {}\n", word)};
        }
    }
    return options;
}

bool logKeeps(const LogOptions& options, const std::string& line) {
    // With exceptions turned off, text that isn't JSON gives a discarded value, which is no
    // object, so the line is skipped instead of ending the tool.
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) return false;
    const auto type = entry.value("messageType", std::string("Default"));
    if (type == "Info" && !options.info) return false;
    if (type == "Debug" && !options.debug) return false;
    // Comparing text works because the fields have fixed widths and run from year to second. An
    // entry of the start second itself is kept; one without a timestamp is dropped.
    if (options.start && entry.value("timestamp", std::string()).substr(0, 19) < *options.start) return false;
    if (options.predicate.empty()) return true;
    auto path = entry.value("processImagePath", std::string());
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    const auto process = lowerASCII(path.substr(path.rfind('/') + 1));
    // The -1 for a missing pid matches no clause, since parsed pids are never negative.
    const auto pid = entry.contains("processID") && entry["processID"].is_number_integer()
                         ? entry["processID"].get<long long>()
                         : -1;
    return options.predicate.processes.contains(process) || options.predicate.pids.contains(pid);
}

}  // namespace

void simulatorLogTool(SimulatorHome& home, const Device& device, const Words& words) {
    if (words.empty()) throw ToolExit{64, "", "usage: log <command>\n  show, stream\n"};
    const auto file = systemLogFile(home.runtimeFolder(device.udid));
    if (words[0] == "show") {
        const auto options = parseLogOptions(words, 1);
        std::istringstream in(paths::readContents(file).value_or(""));
        std::string line;
        while (std::getline(in, line))
            if (logKeeps(options, line)) std::cout << line << "\n";
        return;
    }
    if (words[0] == "stream") {
        auto options = parseLogOptions(words, 1);
        // A stream begins at the end of the file, so --start is accepted but has no effect.
        options.start.reset();
        std::error_code missing;
        std::uint64_t offset = std::filesystem::file_size(file, missing);
        // A log that doesn't exist yet is read from its first byte once it appears.
        if (missing) offset = 0;
        std::string pending;
        for (;;) {
            // Without the unlock, a command that needs the lock to shut the device down could not
            // run while the stream sleeps.
            home.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            home.lock();
            // Looked up again each time, because the device passed in holds the state from when
            // the tool began.
            const auto current = home.findDevice(device.udid);
            if (!current || !current->booted()) return;
            const std::string chunk = paths::readContents(file, offset).value_or("");
            offset += chunk.size();
            pending += chunk;
            // Only complete lines are taken; an entry read half written waits in pending until its
            // newline arrives.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const auto line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // endl flushes, so a reader on a pipe gets each line at once.
                if (logKeeps(options, line)) std::cout << line << std::endl;
            }
        }
    }
    throw ToolExit{64, "", fmt::format("log: unknown command {}\n", words[0])};
}

}  // namespace tolvane::standin
