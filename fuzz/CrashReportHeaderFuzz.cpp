// A device crash report's first line, as the bytes read from the report
// file's start: read into a JSON object or into nothing, never a failure,
// and only from the bytes before the first line feed; what it says about
// the report (kind, process, bundle) reads from any object.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "CrashReportTasks.h"
#include "devicedata/DeviceReport.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = bridge::files::headerLine(bytes);
    const auto lineFeed = std::find(bytes.begin(), bytes.end(), std::uint8_t{0x0A});
    if (lineFeed != bytes.end()) {
        const auto firstLine = bytes.first(static_cast<std::size_t>(lineFeed - bytes.begin()));
        fuzz::check(bridge::files::headerLine(firstLine) == header, "only the first line is read");
    }
    if (header) {
        fuzz::check(header->is_object(), "a header is an object");
        const auto read = DeviceReport::Header::fromJSON(*header);
        fuzz::check(!read.process || !read.process->empty(), "an empty name counts as none");
    }
    return 0;
}
