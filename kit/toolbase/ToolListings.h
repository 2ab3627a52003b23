#pragma once
// What the tools of one server remember per device between calls: the last
// element listing (which element references resolve against), the last view
// hierarchy and the last foreground app identified. Listings and view
// hierarchies belong to the calling agent when there is one; a caller
// without an agent (the command-line tool's first calls, tests) shares the
// server-wide entries. The foreground app is shared by everyone.
//
// Each map has its own lock; any thread may call any operation.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Lock.h"
#include "toolbase/ForegroundApp.h"

namespace tolvane {

struct ViewHierarchySnapshot;

namespace TolvaneTools {

class Listings {
public:
    Listings();
    ~Listings();
    Listings(const Listings&) = delete;
    Listings& operator=(const Listings&) = delete;

    void rememberListing(AccessibilityTree tree, const std::string& udid);
    // An agent sees only its own listings, never the server-wide ones.
    std::optional<AccessibilityTree> lastListing(const std::string& udid) const;

    // Kept without its pictures.
    void rememberView(const ViewHierarchySnapshot& snapshot, const std::string& udid);
    std::shared_ptr<const ViewHierarchySnapshot> lastView(const std::string& udid) const;

    // The app last identified for this process, when both the process id and
    // the app name the screen reports are still the same.
    std::optional<ForegroundApp> knownForeground(std::int64_t pid, const std::string& name,
                                                 const std::string& udid) const;
    void rememberForeground(std::int64_t pid, const std::string& name, const std::string& udid, ForegroundApp app);

private:
    struct Foreground {
        std::int64_t pid = 0;
        std::string name;
        ForegroundApp app;
    };

    Protected<std::map<std::string, AccessibilityTree>> trees_;
    Protected<std::map<std::string, std::shared_ptr<const ViewHierarchySnapshot>>> views_;
    Protected<std::map<std::string, Foreground>> foreground_;
};

}  // namespace TolvaneTools
}  // namespace tolvane
