// A simulator's job list as launchctl prints it: the user apps it names,
// each with a process id above 0, newest first, and never a failure.
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "viewcapture/SimulatorApps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& app : SimulatorApps::parse(text)) {
        fuzz::check(app.pid > 0, "apps have a process");
        fuzz::check(app.bundleID.find('[') == std::string::npos, "bracketed suffixes are dropped");
    }
    return 0;
}
