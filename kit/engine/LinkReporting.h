#pragma once
// What an engine that reaches its device over a link of its own choosing
// (the real-device engine: a cable or the network) tells of that link; the
// tools find it by cast. Engines that don't adopt it report no link.
#include <string>

namespace tolvane {

class LinkReporting {
public:
    virtual ~LinkReporting() = default;
    // The name of the link the device session runs over now, "USB" over
    // the cable; read under the engine's own lock.
    virtual std::string link() const = 0;
};

}  // namespace tolvane
