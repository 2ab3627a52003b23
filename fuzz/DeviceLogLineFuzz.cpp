// Log lines of a simulator's log tool: any line is read into a log line or
// nothing, never a failure, and a line read prints with its message.
#include "devicedata/DeviceLog.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto text = fuzz::text(data, size);
    const auto line = DeviceLogLine::parseNDJSON(text);
    if (!line) return 0;
    fuzz::check(text.starts_with("{"), "only an object is a line");
    const auto printed = line->text();
    fuzz::check(printed.ends_with(line->message), "a printed line ends with its message");
    DeviceLogFilter filter({line->process}, {}, {}, line->message);
    fuzz::check(filter.keeps(*line), "a line passes the filter made of it");
    return 0;
}
