#pragma once
// The vocabulary of slim simulators: the groups of background launchd jobs a
// slim start may switch off, what each group costs and saves, the jobs never
// switched off, and the rules of which simulators start slim and with which
// jobs off.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct SimulatorInfo;

struct SimulatorSlimCatalog {
    struct Category {
        std::string id;        // the key settings, state and tools use
        std::string name;      // English display name
        std::string downside;  // English: what stops working while it is off
        int approxMemoryMB = 0;
        std::vector<std::string> labels;         // launchd labels of its jobs
        std::vector<std::string> alwaysEnabled;  // its jobs that are never switched off

        // The name in the user's language for the built-in ids; `name` otherwise.
        std::string localizedName() const;

        bool operator==(const Category&) const = default;
        std::size_t hashValue() const;
    };

    std::string version;
    std::string commit;  // revision of the catalog's source data; informational
    std::vector<Category> categories;  // in display order
    std::vector<std::string> neverDisable;

    // Every label of every category, `alwaysEnabled` included.
    std::set<std::string> managed() const;
    // The first category with that id.
    const Category* category(std::string_view id) const;
    // Its localized name, or the id itself when no category has it.
    std::string localizedName(std::string_view id) const;

    // The built-in catalog.
    static const SimulatorSlimCatalog& simslim();

    bool operator==(const SimulatorSlimCatalog&) const = default;
};

namespace SimulatorSlim {

// Categories a slim start never switches off.
const std::set<std::string>& keptCategories();
// Also kept for a watch simulator or a phone simulator paired with a watch.
const std::set<std::string>& keptForWatchPairs();
// Per platform name, the newest major OS version the rules are known to work with.
const std::map<std::string, int>& newestVerified();

// Why a simulator of that platform ("iOS", "watchOS", …) and OS version can't
// start slim, in the user's language; nothing when it can.
std::optional<std::string> unsupportedReason(std::string_view platform, const std::optional<std::string>& osVersion);
bool canStartSlim(const SimulatorInfo& simulator);
// The launchd labels a slim start of this simulator switches off.
std::set<std::string> servicesToTurnOff(const SimulatorInfo& simulator, bool pairedWithWatch,
                                        const SimulatorSlimCatalog& catalog);
// The catalog's categories, in order, with at least one label in `labels`.
std::vector<SimulatorSlimCatalog::Category> categoriesOff(const std::set<std::string>& labels,
                                                          const SimulatorSlimCatalog& catalog);

}  // namespace SimulatorSlim

}  // namespace tolvane
