/*
 * Builds two rows that act on no device of their own: one that opens a filled-in bug report and
 * one that runs several tools in a single call. Both are made with DeviceSelector::none; a batch's
 * steps name their devices in their own arguments. Their handlers are lambdas that keep copies of
 * the context members they use, and both rows are left out of flows.
 */
#include <string>

#include "bugreports/BugReport.h"
#include "bugreports/ReportBug.h"
#include "foundation/HostWords.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "toolbase/ToolSchemas.h"
#include "tools/BatchCommands.h"

namespace tolvane::TolvaneTools {

// Reporting a bug in Tolvane to its makers.
ToolRow reportBugRow(const ToolContext& context) {
    // Only title and description are required; steps and expected may be left out. The tracker's
    // address comes from BugReport::tracker(), so the text the agent reads follows that function.
    auto row = describe(
        makeRow("report_bug", DeviceSelector::none),
        "Report a bug in Tolvane: opens GitHub's New Issue page on Tolvane's public issue tracker (" +
            BugReport::tracker() +
            ") in the user's browser, filled in with your report and " TOLVANE_THIS_COMPUTER
            "'s and the devices' setup (versions and "
            "models only). The user reviews it and submits it from their own GitHub account. Write it for "
            "Tolvane's "
            "developers: what you did (tools and arguments), what happened (the exact error), what you "
            "expected. "
            "Leave out personal data: no names, e-mail addresses, phone numbers, paths or what is on the "
            "user's "
            "screen. Tolvane also removes the names, UDIDs, paths and e-mail addresses that it knows of.",
        {{"title", Schemas::text("One line: what's wrong.")},
         {"description", Schemas::text("What happened, with the exact error text.")},
         {"steps", Schemas::text("How to make it happen again (optional).")},
         {"expected", Schemas::text("What should have happened (optional).")}},
        {"title", "description"});
    // Copies the host member instead of capturing the context, which is only a reference parameter
    // here and may be gone by the time the handler runs.
    row.handler = [host = context.host](const nlohmann::json& arguments) { return openBugReport(arguments, *host); };
    row.facts = {.inFlows = leftOutOfFlows};
    return row;
}

// Several tools in one call.
ToolRow batchRow(const ToolContext& context) {
    // The schema of one step. Only tool is required, and arguments may be an object or null, so
    // {"tool": "take_screenshot"} is a complete step.
    const nlohmann::json step = {
        {"type", "object"},
        {"properties",
         {{"tool", Schemas::text("A Tolvane tool's name.")},
          {"arguments", Schemas::described({{"type", {"object", "null"}}},
                                           "That tool's arguments (null also means no arguments).")}}},
        {"required", {"tool"}},
    };
    // batchLimit feeds both the sentence for the agent and the schema's maxItems, so the two can't
    // drift apart. minItems refuses an empty list.
    auto row = describe(
        makeRow("batch_commands", DeviceSelector::none),
        "Run several tools in one call, in order, to save round trips: e.g. fill, fill, tap_text \"Sign In\", "
        "wait_for \"Welcome\", take_screenshot. commands: [{\"tool\": \"tap\", \"arguments\": {\"ref\": \"e12\"}}, "
        "…], at most " +
            std::to_string(batchLimit) +
            ". Stops at the first step that fails unless stop_on_error=false. Answers with each step's result "
            "(screenshots included) and, with then, the screen after the last step (steps before it don't wait for "
            "the screen); an error when a step failed, saying whether it sent anything. Each tool still asks for the "
            "user's approval where it would on its own.",
        {{"then", Schemas::screenAfter()},
         {"commands", Schemas::described({{"type", "array"}, {"items", step}, {"minItems", 1}, {"maxItems", batchLimit}},
                                         "The steps in order, each {\"tool\": name, \"arguments\": {…}}; a step that "
                                         "acts on a device names it in its own arguments.")},
         {"stop_on_error", Schemas::boolean("Default true.")}},
        {"commands"});
    // The steps' values show only in each step's own record; in the batch's
    // error and answer only what the steps' own tools keep secret is hidden.
    row.secretArguments = {"commands"};
    // Lets the steps inside a call be listed without running them; the handler below is what runs
    // them. Both work from the same arguments and server.
    row.innerCalls = [server = context.server](const nlohmann::json& arguments) {
        return batchCalls(arguments, server);
    };
    // The host and listings are dereferenced only when a call comes in, so both must still exist
    // then, not just while the row is built.
    row.handler = [server = context.server, host = context.host,
                   listings = context.listings](const nlohmann::json& arguments) {
        return runBatch(arguments, server, *host, *listings);
    };
    row.facts = {.inFlows = leftOutOfFlows};
    return row;
}

}  // namespace tolvane::TolvaneTools
