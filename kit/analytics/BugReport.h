#pragma once
// Bug reports sent to the vendor.
#include <string>

namespace tolvane {

class HostSystem;

class BugReport {
public:
    // The address of the product's public issue tracker (a repository), as
    // absolute text without a trailing slash; made once on first use.
    static const std::string& tracker();

    // The machine's model followed by ", Intel" ("Intel" alone when the
    // model is empty or can't be read), read anew on every call.
    static std::string macModel();
    static std::string macModel(const HostSystem& host);
};

}  // namespace tolvane
