#include "tools/ToolRows.h"
#include "tools/ToolSchemas.h"

namespace tolvane::TolvaneTools {

// Reporting a bug in Tolvane to its makers.
ToolRow reportBugRow(const ToolContext&) { return makeRow("report_bug", DeviceSelector::none); }

// Several tools in one call.
ToolRow batchRow(const ToolContext&) {
    auto row = makeRow("batch_commands", DeviceSelector::none);
    row.properties["then"] = Schemas::screenAfter();
    row.secretArguments = {"commands"};
    return row;
}

}  // namespace tolvane::TolvaneTools
