/*
 * Builds the rows of wait_for and wait, and holds wait's own handler. wait_for is bound to the
 * context and watches a device's screen for text, while wait only sleeps on the shared clock and
 * needs neither device nor context. waitAWhile reads its argument through WaitArguments and limits
 * it before sleeping.
 */
#include <algorithm>
#include <chrono>

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"
#include "toolbase/ToolSchemas.h"

namespace tolvane::TolvaneTools {

namespace {

// What wait is given.
struct WaitArguments {
    double seconds = 1;
    static WaitArguments read(const nlohmann::json& arguments) {
        // Without a number this falls back to 1 second, the same value as the member's default;
        // change the two together.
        return {numberArgument("seconds", arguments).value_or(1.0)};
    }
};

std::vector<MCPContent> waitAWhile(const nlohmann::json& json) {
    const auto arguments = WaitArguments::read(json);
    auto seconds = arguments.seconds;
    // Not above 0 (NaN included) waits not at all.
    seconds = seconds > 0 ? std::min(seconds, 30.0) : 0.0;
    // The cap has to come before the cast, as a huge double wouldn't fit the nanosecond count. 1.5
    // becomes 1,500,000,000 ns.
    Clock::shared()->sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    return {MCPContent::makeText("Waited " + formatDouble(seconds, true) + "s.")};
}

}  // namespace

// Waiting for the screen, or for time to pass.
std::vector<ToolRow> waitingRows(const ToolContext& context) {
    auto waitFor = describe(makeRow("wait_for", DeviceSelector::optional),
                            "Wait until text appears on screen (an element's label, value or identifier, else text "
                            "read off the screen), e.g. after a tap that loads; gone=true waits until it disappears "
                            "(a spinner, \"Loading…\"). Answers as soon as it does.",
                            {{"text", Schemas::text("The text to wait for: an element's label, value or identifier.")},
                             {"gone", Schemas::boolean("Wait until the text disappears instead. Default false.")},
                             {"timeout_seconds", Schemas::number(0, 60, "Default 10.")}},
                            {"text"});
    auto wait = describe(makeRow("wait", DeviceSelector::none),
                         "Wait for a number of seconds (max 30), e.g. for an app to load.",
                         {{"seconds", Schemas::number(0, 30, "How many seconds to wait.")}}, {"seconds"});
    waitFor.facts = {.readsScreen = true};
    // The local row hides the function of the same name, so the handler has to be qualified.
    waitFor.handler = bound(context, TolvaneTools::waitFor);
    wait.handler = waitAWhile;  // bound to nothing
    return {std::move(waitFor), std::move(wait)};
}

}  // namespace tolvane::TolvaneTools
