#pragma once
// The running build and system in three texts: the version, the build
// number and the system's version. The build's own numbers are compiled in.
#include <string>
#include <string_view>

namespace tolvane {

class HostSystem;

struct BuildInfo {
    std::string buildNumber;  // "0" when the build was given none
    std::string version;      // empty when the build was given none
    std::string osVersion;    // the system's name from os-release ("Debian GNU/Linux 12 (bookworm)")

    BuildInfo(std::string buildNumber, std::string version, std::string osVersion);
    bool operator==(const BuildInfo&) const = default;

    // Made anew on each call.
    static BuildInfo current();
    static BuildInfo current(const HostSystem& host);

    // The commit the build was made from ("" when unknown) and its build
    // type ("Debug", "Release", …).
    static std::string_view commit();
    static std::string_view buildType();
};

}  // namespace tolvane
