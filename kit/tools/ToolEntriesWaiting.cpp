#include <algorithm>
#include <chrono>

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "tools/ToolDevices.h"
#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

std::vector<MCPContent> waitAWhile(const nlohmann::json& arguments) {
    auto seconds = numberArgument("seconds", arguments).value_or(1.0);
    // Not above 0 (NaN included) waits not at all.
    seconds = seconds > 0 ? std::min(seconds, 30.0) : 0.0;
    Clock::shared()->sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    return {MCPContent::makeText("Waited " + formatDouble(seconds, true) + "s.")};
}

}  // namespace

// Waiting for the screen, or for time to pass.
std::vector<ToolRow> waitingRows(const ToolContext&) {
    auto waitFor = makeRow("wait_for", DeviceSelector::optional);
    auto wait = makeRow("wait", DeviceSelector::none);
    wait.properties["seconds"] = {{"type", "number"}, {"minimum", 0}, {"maximum", 30}};
    wait.required = {"seconds"};
    wait.handler = waitAWhile;  // bound to nothing
    return {std::move(waitFor), std::move(wait)};
}

}  // namespace tolvane::TolvaneTools
