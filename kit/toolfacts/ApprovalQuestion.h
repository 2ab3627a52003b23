#pragma once
// What a tool call asks the user before it goes ahead: the risky-action key
// the answer is remembered by, and what exactly the call will do. It goes
// whole from the tool that asks (or the dispatcher, for a tool that asks
// with its own name) through the server's gate and the app's approval gate
// to the approval centre's request and the sheet that shows it, so a new
// detail for the sheet is a field here, filled by its tool and shown there.
//
//   if (auto refusal = server->toolGate({"delete_simulator", summary})) throw TolvaneError(*refusal);
#include <string>

namespace tolvane {

struct ApprovalQuestion {
    std::string key;      // a key the approval centre knows ("install_app"), else the tool's name
    std::string summary;  // shown as is; empty for a call with no arguments

    bool operator==(const ApprovalQuestion&) const = default;
};

}  // namespace tolvane
