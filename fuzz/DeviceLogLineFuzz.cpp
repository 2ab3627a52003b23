// Log lines of a simulator's log tool and of a real device's relayed system
// log: any line is read into a log line or nothing, never a failure, and a
// line read prints with its message; any stamp is read into a time or
// nothing, and a line kept since a time is the line read.
#include <optional>
#include <string>

#include "devicedata/DeviceLog.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto text = fuzz::text(data, size);
    (void)logStampTime(text);
    // The host is the relayed line's fourth word, as a device's own lines
    // name it, or none.
    for (const auto& host : {std::optional<std::string>(), std::optional<std::string>("iPhone")}) {
        if (const auto relayed = DeviceLogLine::parseSyslog(text, host)) {
            fuzz::check(relayed->text().ends_with(relayed->message), "a relayed line ends with its message");
            fuzz::check(!relayed->uid, "a relayed line has no uid");
        }
    }
    const auto line = DeviceLogLine::parseNDJSON(text);
    const auto kept = ndjsonLinesSince(text, std::chrono::system_clock::time_point{});
    if (text.find_first_of("\r\n") == std::string_view::npos)
        fuzz::check(kept.empty() || (line && kept.size() == 1 && kept[0] == *line), "a kept line is the line read");
    if (!line) return 0;
    fuzz::check(text.starts_with("{"), "only an object is a line");
    const auto printed = line->text();
    fuzz::check(printed.ends_with(line->message), "a printed line ends with its message");
    DeviceLogFilter filter({line->process}, {}, {}, line->message);
    fuzz::check(filter.keeps(*line), "a line passes the filter made of it");
    return 0;
}
