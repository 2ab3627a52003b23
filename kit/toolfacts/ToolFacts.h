#pragma once
// What the layers below the tool table know of each agent tool: whether it
// reads the screen, which risky-action keys its calls ask the user about,
// whether a call of it becomes a step of a saved flow and how, and whether
// a successful call chooses the device later calls mean.
//
// Each tool's facts are written on its row in the tool table
// (kit/tools/ToolEntries*.cpp); the table here is written from those rows
// and a test of the tool table holds the two alike, so that the flow
// engine, the approval centre, the headless options and tolvane-cli, which
// stand below the tools or apart from them, read the same facts.
//
//   if (const auto* facts = ToolFacts::of("app_files"); facts && !facts->gateKeys.empty()) …
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct ToolFacts {
    enum class InFlows { kept, leftOut };

    // Every call reads the screen (other calls do when they name an element
    // or ask for the screen after them).
    bool readsScreen = false;
    // The risky-action keys the tool's calls may ask the user about, each
    // one the approval centre knows; none for a tool that never waits for
    // the user.
    std::vector<std::string> gateKeys{};
    // Whether a recorded call becomes a step of a saved flow: a tool that
    // only reads, manages the app or the session, or can't be replayed is
    // left out.
    InFlows inFlows = InFlows::kept;
    // A step that named an element by ref does the same at the element's
    // point.
    bool replaysAtPoint = false;
    // The argument a flow step's one bare value fills when the tool's
    // schema doesn't settle it; empty for none.
    std::string shortForm{};
    // Arguments naming a file or folder the tool reads, and ones it
    // writes: a flow's relative paths are taken from the flow's folder.
    std::vector<std::string> readPaths{};
    std::vector<std::string> writtenPaths{};
    // A successful call chooses the device that later calls without one
    // mean.
    bool selectsDevice = false;

    bool operator==(const ToolFacts&) const = default;

    using Table = std::map<std::string, ToolFacts, std::less<>>;
    // Every tool of the table by name.
    static const Table& all();
    // The tool's facts; none for a name no tool has.
    static const ToolFacts* of(std::string_view tool);
    // The tools whose calls may wait for the user's approval.
    static std::vector<std::string> askingTools();
};

}  // namespace tolvane
