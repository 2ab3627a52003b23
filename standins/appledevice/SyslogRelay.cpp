/*
 * Keeps the device's recent log lines and streams them to hosts through two relays, one sending
 * plain text and one sending binary records. Control commands append lines to the shared
 * DeviceLog; each connection follows it with a cursor of its own, so readers don't take lines from
 * one another. Both relays start at the log's end, then alternate between waiting up to 100 ms for
 * lines and checking whether the host has left. Only the plain relay is counted as a reader and
 * reacts to "log-end".
 */
#include "appledevice/SyslogRelay.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

// Line numbers are never reused: first_ is the number of the oldest line kept and goes up by one
// whenever that line is dropped. The end therefore moves by one per append, and cursors stay
// valid.
void DeviceLog::append(std::string line) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        if (lines_.size() > kept) {
            lines_.pop_front();
            ++first_;
        }
    }
    appended_.notify_all();
}

// The number the next line will get: with first_ at 10 and 5 lines kept, it is 15.
std::uint64_t DeviceLog::end() const {
    std::lock_guard lock(mutex_);
    return first_ + lines_.size();
}

std::vector<std::string> DeviceLog::linesFrom(std::uint64_t& cursor, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Only an ending that comes after this point cuts the wait short. An earlier one is left for
    // the caller to find by comparing endings() itself, at the latest after the timeout.
    const auto endings = endings_;
    appended_.wait_for(lock, timeout, [&] { return first_ + lines_.size() > cursor || endings_ != endings; });
    if (cursor < first_) cursor = first_;  // lines dropped meanwhile are gone
    std::vector<std::string> lines(lines_.begin() + static_cast<std::ptrdiff_t>(cursor - first_), lines_.end());
    cursor = first_ + lines_.size();
    return lines;
}

// The text and the count change under one lock, and readers compare counts rather than test a
// flag. So each ending reaches the connections open at the time, and one that starts later isn't
// ended by it.
void DeviceLog::endReaders(std::string partial) {
    {
        std::lock_guard lock(mutex_);
        partial_ = std::move(partial);
        ++endings_;
    }
    appended_.notify_all();
}

std::uint64_t DeviceLog::endings() const {
    std::lock_guard lock(mutex_);
    return endings_;
}

std::string DeviceLog::partial() const {
    std::lock_guard lock(mutex_);
    return partial_;
}

std::size_t DeviceLog::readers() const {
    std::lock_guard lock(mutex_);
    return readers_;
}

void DeviceLog::addReader() {
    std::lock_guard lock(mutex_);
    ++readers_;
}

void DeviceLog::removeReader() {
    std::lock_guard lock(mutex_);
    --readers_;
}

namespace {

// Whether the host has closed its end (or sent something, which the relay
// ignores); never waits.
bool hostGone(DeviceStream& stream) {
    pollfd watched{stream.fd(), POLLIN, 0};
    // A timeout of 0 makes this a mere look. No event, or a failed poll, counts as the host still
    // being there.
    if (::poll(&watched, 1, 0) <= 0) return false;
    if (watched.revents & (POLLHUP | POLLERR)) return true;
    std::array<std::uint8_t, 256> ignored{};
    // Data is readable or the stream has ended, so the read doesn't block. Zero bytes mean the
    // end; anything else is thrown away, at most 256 bytes a call, with the rest left for later
    // rounds.
    return stream.read(ignored) == 0;
}

void serveSyslogRelay(DeviceStream& stream, ServiceContext& context) {
    auto& log = context.device.part<DeviceLog>();
    // Ties the reader count to the scope, so it also drops when a write throws because the host
    // went away.
    struct Reader {
        DeviceLog& log;
        explicit Reader(DeviceLog& l) : log(l) { log.addReader(); }
        ~Reader() { log.removeReader(); }
    } reader(log);
    auto cursor = log.end();
    // Taken once, before the loop; a different count later means that an ending came during this
    // connection.
    const auto endings = log.endings();
    for (;;) {
        if (log.endings() != endings) {
            const auto partial = log.partial();
            // The partial text goes out without the line feed and NUL that end a whole line, and
            // then the write side is closed, so the host sees the log stop in mid-line.
            stream.writeAll(std::span(reinterpret_cast<const std::uint8_t*>(partial.data()), partial.size()));
            stream.shutdownWrite();
            return;
        }
        for (const auto& line : log.linesFrom(cursor, std::chrono::milliseconds(100))) {
            std::vector<std::uint8_t> message(line.begin(), line.end());
            // Each line ends with a line feed and a NUL.
            message.push_back(0x0A);
            message.push_back(0x00);
            stream.writeAll(message);
        }
        if (hostGone(stream)) return;
    }
}

// One log line as the trace relay sends it: the line's process, its level
// and its message, read from the device log's form ("… Image(Subsystem)[pid]
// <Level>: message"); a line of another form is the kernel's.
struct TraceEntry {
    std::uint32_t pid = 0;
    std::string image = "kernel";
    std::string subsystem;
    std::uint8_t level = 0;
    std::string message;
};

// "Jan  5 10:00:00 iPhone Mail(Net)[42] <Error>: lost" gives pid 42, image "Mail", subsystem
// "Net", level 0x10 and message "lost". A line that doesn't fit keeps the defaults, with its whole
// text as the message.
TraceEntry traceEntryOf(const std::string& line) {
    TraceEntry entry;
    entry.message = line;
    // The date's three words and the host name come first.
    std::size_t at = 0;
    // Skips runs of spaces before each word, so a day padded to two places still counts as one
    // word.
    for (int word = 0; word < 4 && at != std::string::npos; ++word) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string::npos ? at : line.find(' ', at);
    }
    if (at == std::string::npos) return entry;
    const auto sender = line.find_first_not_of(' ', at);
    // A search that starts at npos finds nothing and gives npos again, so a failure anywhere in
    // this chain carries through to the one test below.
    const auto open = line.find('[', sender);
    const auto close = line.find("] <", open);
    const auto levelEnd = close == std::string::npos ? close : line.find(">: ", close);
    if (sender == std::string::npos || open == std::string::npos || levelEnd == std::string::npos) return entry;
    try {
        // Parsed before other fields are set, so a pid that isn't a number returns the entry still
        // marked as the kernel's.
        entry.pid = static_cast<std::uint32_t>(std::stoul(line.substr(open + 1, close - open - 1)));
    } catch (const std::exception&) {
        return entry;
    }
    const auto named = line.substr(sender, open - sender);
    const auto paren = named.find('(');
    entry.image = named.substr(0, paren);
    if (paren != std::string::npos && named.back() == ')') entry.subsystem = named.substr(paren + 1, named.size() - paren - 2);
    // The 3 is the length of "] <", and below that of ">: ".
    const auto level = line.substr(close + 3, levelEnd - close - 3);
    // Any other level name, such as "Notice", becomes 0.
    entry.level = level == "Info" ? 1 : level == "Debug" ? 2 : level == "Error" ? 0x10 : level == "Fault" ? 0x11 : 0;
    entry.message = line.substr(levelEnd + 3);
    return entry;
}

// Lowest byte first: 300 in two bytes is 0x2C 0x01. Bytes beyond the count are cut off, and the
// count may be at most 8, the width of the value.
void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putText(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// An entry's record: 0x02, its length, then the fixed fields at the places
// hosts read them (the process at 9, the time at 55, the level at 68, the
// sizes of the texts at 107 and 117, the sender's path at 129) and the
// texts, each ended by a NUL.
std::vector<std::uint8_t> traceRecord(const TraceEntry& entry, const std::string& file) {
    // The record carries the time at which it is built, not the date written in the line.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    // Places are counted in the body, without the five bytes of marker and length put before it at
    // the end. Each resize fills a gap with zeros: 9 + 4 + 42 = 55 for the time, 55 + 8 + 4 + 1 =
    // 68 for the level. Changing one field's width moves all that follow.
    std::vector<std::uint8_t> body(9, 0);
    putLe(body, entry.pid, 4);
    body.resize(body.size() + 42, 0);
    putLe(body, static_cast<std::uint64_t>(seconds.count()), 8);
    putLe(body, static_cast<std::uint64_t>(micros.count()), 4);
    body.push_back(0);
    body.push_back(entry.level);
    body.resize(body.size() + 38, 0);
    // Sizes include the closing NUL, so "Mail" is given as 5.
    putLe(body, entry.image.size() + 1, 2);
    putLe(body, entry.message.size() + 1, 2);
    body.resize(body.size() + 6, 0);
    const bool labelled = !entry.subsystem.empty();
    // Without a subsystem both sizes are 0 and neither text is written. With one, the empty
    // category still has size 1 for its NUL. Sizes and texts must agree, or a host reading by size
    // loses its place.
    putLe(body, labelled ? entry.subsystem.size() + 1 : 0, 4);
    putLe(body, labelled ? 1 : 0, 4);  // the category, empty
    body.resize(body.size() + 4, 0);
    putText(body, file);
    putText(body, entry.image);
    putText(body, entry.message);
    if (labelled) {
        putText(body, entry.subsystem);
        putText(body, "");
    }
    std::vector<std::uint8_t> record{0x02};
    putLe(record, body.size(), 4);
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// "PidList": a byte, then a frame naming each running process by its id.
void sendPidList(DeviceStream& stream, const DeviceState& device) {
    PlistDictionary processes;
    // The pids become text because property list dictionaries have string keys.
    for (const auto& process : device.processes().running())
        processes.set(std::to_string(process.pid), PlistDictionary{{"ProcessName", process.name}});
    const std::uint8_t first = 1;
    stream.writeAll(std::span(&first, 1));
    stream.sendPlist(PlistDictionary{{"Payload", std::move(processes)}, {"Status", "RequestSuccessful"}});
}

// "StartActivity": the answer behind its length's size and its length,
// then each line logged from then on (of one process, when "Pid" names
// one), until the host leaves.
void streamActivity(DeviceStream& stream, ServiceContext& context, const PlistDictionary& request) {
    const auto* given = request.find("Pid");
    // A "Pid" that isn't an integer is treated like a missing one, and every line goes.
    const auto named = given ? given->int64() : std::nullopt;
    // A negative "Pid" names no process: every line goes.
    const bool oneProcess = named && *named >= 0;
    const std::uint64_t onlyPid = oneProcess ? static_cast<std::uint64_t>(*named) : 0;
    // What is logged once the host has the answer is the host's.
    auto& log = context.device.part<DeviceLog>();
    // Taken before the answer is sent, so a line logged while it is on its way isn't missed.
    auto cursor = log.end();
    const auto answer = PropertyList(PlistDictionary{{"Status", "RequestSuccessful"}}).xml();
    std::vector<std::uint8_t> opening;
    // The opening is 04 00 00 00, then the answer's length in those four bytes, then its XML.
    putLe(opening, 4, 4);
    putLe(opening, answer.size(), 4);
    opening.insert(opening.end(), answer.begin(), answer.end());
    stream.writeAll(opening);
    for (;;) {
        for (const auto& line : log.linesFrom(cursor, std::chrono::milliseconds(100))) {
            const auto entry = traceEntryOf(line);
            // Lines that couldn't be parsed have pid 0, so a host that asked for another process
            // doesn't get them.
            if (oneProcess && entry.pid != onlyPid) continue;
            // The process may be gone by now, or never have been known; the image name from the
            // line then stands in for its path.
            const auto process = context.device.processes().process(entry.pid);
            stream.writeAll(traceRecord(entry, process ? process->executablePath : entry.image));
        }
        if (hostGone(stream)) return;
    }
}

void serveTraceRelay(DeviceStream& stream, ServiceContext& context) {
    while (auto message = stream.readPlist()) {
        const auto* request = message->dictionary();
        const auto* name = request ? request->find("Request") : nullptr;
        const auto* text = name ? name->string() : nullptr;
        // After a list or a refusal the loop reads the next request, so a host can ask for the
        // processes and then start the activity on one connection.
        if (text && *text == "PidList") {
            sendPidList(stream, context.device);
        } else if (text && *text == "StartActivity") {
            // The activity takes over the rest of the connection. The request can be dereferenced
            // here because a non-null text was found in it.
            return streamActivity(stream, context, *request);
        } else {
            stream.sendPlist(PlistDictionary{{"Status", "RequestFailed"}, {"Error", "UnknownRequest"}});
        }
    }
}

const LockdownShimRegistration relayService{{"com.apple.syslog_relay", true, serveSyslogRelay}};
const LockdownShimRegistration traceRelayService{{"com.apple.os_trace_relay", true, serveTraceRelay}};

const ControlCommand logCommand{"log", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                    std::string line;
                                    // Takes the whole rest of the line, without leading spaces;
                                    // with no argument an empty line is logged.
                                    std::getline(arguments >> std::ws, line);
                                    state.part<DeviceLog>().append(std::move(line));
                                    return std::string("ok");
                                }};
// The argument is the unfinished text that each plain relay sends before closing; it may be empty.
const ControlCommand logEndCommand{"log-end", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                       std::string partial;
                                       std::getline(arguments >> std::ws, partial);
                                       state.part<DeviceLog>().endReaders(std::move(partial));
                                       return std::string("ok");
                                   }};
// Counts open plain relays only, as a trace activity doesn't add itself.
const ControlCommand readersCommand{"log-readers", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                        return "ok " + std::to_string(state.part<DeviceLog>().readers());
                                    }};

}  // namespace

}  // namespace tolvane::appledevice
