#pragma once
// What the sidebar lists, worked out with no widget: the filter's query,
// the devices it lets through, their split into real devices, simulators
// and emulators, each virtual kind shortened to its shortlist (running and
// starting ones first), the creation jobs it lets through, which sections
// show and whether each is open, and how the list's selection tag maps to
// the app model's selection. The view builds its rows from what this gives.
//
//   auto query = SidebarSections::filterQuery(filterText);
//   auto lists = SidebarSections::lists(inputs);
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"

namespace tolvane::SidebarSections {

// The selection tag of the placeholder row shown when no real device is known.
inline constexpr const char* noDeviceTag = "no-device";
inline constexpr const char* canvasTagPrefix = "canvas:";

// The filter text with blanks and tabs off both ends (line breaks stay);
// empty: no filter.
std::string filterQuery(const std::string& filter);

// Whether `text` holds `query`, case aside. The view passes a comparison
// that follows the user's locale; the default folds case as the framework does.
using Matcher = std::function<bool(const std::string& text, const std::string& query)>;
bool foldedContains(const std::string& text, const std::string& query);

// The devices, in their order, that the query finds by name, marketing name,
// product type, "<platform> <OS version>", or link (in English or in the
// user's words); the UDID isn't searched. All of them without a query.
std::vector<DeviceRecord> filteredDevices(const std::vector<DeviceRecord>& devices, const std::string& query,
                                          const Matcher& matches = foldedContains);

// One virtual section's rows and how many devices its shortlist leaves out.
struct Shortlisted {
    std::vector<DeviceRecord> rows;
    int hidden = 0;
};
// With a query every device shows and none is hidden. Without, the
// shortlist's devices in its order (UDIDs nobody has are skipped), then,
// with show-all, the rest in the list's order; the rest is counted either
// way. Running or starting devices come first, each group in its order.
Shortlisted shortlist(const std::vector<DeviceRecord>& section, const std::vector<std::string>& shortlist,
                      bool showsAll, bool filtering, const std::set<std::string>& starting);

enum class Placeholder { none, noDevice, noMatches };

struct Inputs {
    std::vector<DeviceRecord> devices;  // the registry's, in its order
    std::string query;
    std::vector<std::string> simulatorShortlist;
    std::vector<std::string> emulatorShortlist;
    bool showsAllSimulators = false;
    bool showsAllEmulators = false;
    std::set<std::string> starting;  // simulators and emulators being started
    // The creation jobs: their ids and emulator names, in order. An
    // emulator whose AVD name is a job's id shows as that job alone.
    struct Job {
        std::string id;
        std::string name;
    };
    std::vector<Job> jobs;
    Matcher matches = foldedContains;
};

struct Lists {
    Placeholder placeholder = Placeholder::none;
    std::vector<DeviceRecord> realDevices;  // filtered, in order
    int simulatorCount = 0;                 // filtered, shown or not
    Shortlisted simulators;
    std::vector<std::string> jobs;  // the ids of the filtered jobs
    int emulatorCount = 0;          // filtered emulators, shown or not
    Shortlisted emulators;
    bool showsSimulators() const { return simulatorCount > 0; }
    bool showsEmulators() const { return emulatorCount > 0 || !jobs.empty(); }
};
Lists lists(const Inputs& inputs);

// A section shows open while its flag is set or a query is typed.
inline bool expanded(bool flag, const std::string& query) {
    return flag || !query.empty();
}

// The list's selection: the shown canvas's tag, else the selected UDID,
// else the placeholder's tag.
std::string selectionTag(bool showsCanvas, const std::optional<std::string>& canvasID,
                         const std::optional<std::string>& selectedUDID);
// What choosing a row's tag does: show a canvas (by id), or select a device
// (none for the placeholder) after hiding the canvas.
struct Choice {
    std::optional<std::string> canvasID;  // set: show that canvas
    std::optional<std::string> udid;      // otherwise: select this, none clears
};
Choice choice(const std::optional<std::string>& tag);

// How many devices a canvas holds, in words: "No devices", "1 device", "<n> devices".
std::string deviceCount(std::size_t count);
// The names joined as a list in English: "A", "A and B", "A, B, and C".
std::string namesList(const std::vector<std::string>& names);

}  // namespace tolvane::SidebarSections
