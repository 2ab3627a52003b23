#pragma once
// Turns the tool calls an agent made into a flow that replays them without
// the agent: the calls that change the device become steps, reads and
// session management are left out, typed text becomes variables the user
// fills in, element references (valid only during the agent's session)
// become something a later run can find, and the file's comments say what
// could not be kept. Pure functions: no files, no devices; the caller passes
// the time and the environment the flow will run in.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/Flow.h"
#include "flows/FlowRecordedCall.h"
#include "foundation/Clock.h"

namespace tolvane {

class FlowRecorder {
public:
    FlowRecorder() = delete;

    // Where flows are documented, which saved files and the run command's
    // help point to: this build's own README, as no site documents it.
    static constexpr const char* documentationURL = "README.md, \"The command-line tool and flows\"";

    // Whether the tool's calls never become steps (its row leaves it out of
    // flows: it only reads state, manages the app or the session, or cannot
    // be replayed).
    static bool skipsTool(std::string_view tool);

    struct Saved {
        Flow flow;
        std::string yaml;  // the whole file, comments included, ending with a line feed
        int kept = 0;      // steps made
        int skipped = 0;   // the agent's calls that made no step
        // Variables standing for typed text, which need a value before the
        // flow runs, in the order they were made.
        std::vector<std::string> missing;
        // Variables standing for values the caller hid (a flow's secrets,
        // shown as "***"), which need a value too and stay hidden.
        std::vector<std::string> secrets;
    };

    // The agents whose calls could be saved, the most active first (equal
    // counts in text order); a call without an agent counts for "Agent".
    static std::vector<std::string> agents(const std::vector<FlowRecordedCall>& calls);

    // The flow of one agent's calls (every call when `agent` is absent), in
    // date order. `name` defaults to "Recorded " and the date. Never fails.
    static Saved save(const std::vector<FlowRecordedCall>& calls, const std::optional<std::string>& agent,
                      const std::optional<std::string>& name, Clock::WallTime now,
                      const std::map<std::string, std::string>& environment);

    // `now` as a short date and time in the computer's time zone, as the
    // default name and the header show it: "Dec 19, 2026 at 14:05".
    static std::string dateText(Clock::WallTime now);
};

}  // namespace tolvane
