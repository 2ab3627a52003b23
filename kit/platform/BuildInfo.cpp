// The build's numbers come in as compile definitions of this file alone, so
// a new commit or build number recompiles nothing else.
#include "platform/BuildInfo.h"


#include "platform/HostSystem.h"

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION ""
#endif
#ifndef TOLVANE_BUILD_NUMBER
#define TOLVANE_BUILD_NUMBER ""
#endif
#ifndef TOLVANE_COMMIT
#define TOLVANE_COMMIT ""
#endif
#ifndef TOLVANE_BUILD_TYPE
#define TOLVANE_BUILD_TYPE ""
#endif

namespace tolvane {

BuildInfo::BuildInfo(std::string buildNumber, std::string version, std::string osVersion)
    : buildNumber(std::move(buildNumber)), version(std::move(version)), osVersion(std::move(osVersion)) {}

BuildInfo BuildInfo::current() { return current(HostSystem()); }

BuildInfo BuildInfo::current(const HostSystem& host) {
    const std::string_view buildNumber = TOLVANE_BUILD_NUMBER;
    return BuildInfo(buildNumber.empty() ? "0" : std::string(buildNumber), TOLVANE_VERSION,
                     host.operatingSystemVersionString());
}

std::string_view BuildInfo::commit() { return TOLVANE_COMMIT; }

std::string_view BuildInfo::buildType() {
    const std::string_view type = TOLVANE_BUILD_TYPE;
    return type.empty() ? "Release" : type;
}

}  // namespace tolvane
