/*
 * Remembers one value of each kind per device UDID, in maps that are read and written under their
 * own locks. Storing replaces the earlier value, and reading hands out a copy, so a later store
 * doesn't change what a caller holds. Listings and views go to the current agent when there is
 * one, else to the maps here, and reads choose by the same test.
 */
#include "toolbase/ToolListings.h"

#include "mcp/MCPAgent.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane::TolvaneTools {

namespace {

template <class Map>
std::optional<typename Map::mapped_type> entry(const Protected<Map>& map, const std::string& key) {
    return map.read([&](const Map& all) -> std::optional<typename Map::mapped_type> {
        auto found = all.find(key);
        if (found == all.end()) return std::nullopt;
        return found->second;
    });
}

template <class Map, class Value>
void store(Protected<Map>& map, const std::string& key, Value value) {
    map.write([&](Map& all) { all.insert_or_assign(key, std::move(value)); });
}

}  // namespace

Listings::Listings() = default;
Listings::~Listings() = default;

void Listings::rememberListing(AccessibilityTree tree, const std::string& udid) {
    if (auto agent = MCPAgent::current()) {
        store(*agent->listed, udid, std::move(tree));
    } else {
        store(trees_, udid, std::move(tree));
    }
}

std::optional<AccessibilityTree> Listings::lastListing(const std::string& udid) const {
    if (auto agent = MCPAgent::current()) return agent->listing(udid);
    return entry(trees_, udid);
}

void Listings::rememberView(const ViewHierarchySnapshot& snapshot, const std::string& udid) {
    // The copy is made before any lock is taken. Being shared and const, it stays valid for a
    // reader after a newer view replaces it.
    auto kept = std::make_shared<const ViewHierarchySnapshot>(snapshot.withoutPictures());
    if (auto agent = MCPAgent::current()) {
        store(*agent->read, udid, std::move(kept));
    } else {
        store(views_, udid, std::move(kept));
    }
}

std::shared_ptr<const ViewHierarchySnapshot> Listings::lastView(const std::string& udid) const {
    if (auto agent = MCPAgent::current()) return agent->viewSnapshot(udid);
    return entry(views_, udid).value_or(nullptr);
}

std::optional<ForegroundApp> Listings::knownForeground(std::int64_t pid, const std::string& name,
                                                       const std::string& udid) const {
    auto known = entry(foreground_, udid);
    // Both must match, since a system can give an old process id to another app: an entry for 412
    // "Notes" doesn't answer for 412 "Maps".
    if (!known || known->pid != pid || known->name != name) return std::nullopt;
    return known->app;
}

void Listings::rememberForeground(std::int64_t pid, const std::string& name, const std::string& udid,
                                  ForegroundApp app) {
    // One entry per device: after app A, then B, a return to A finds nothing known.
    store(foreground_, udid, Foreground{pid, name, std::move(app)});
}

}  // namespace tolvane::TolvaneTools
