#pragma once
// A project the user built before or added: what the build runner can build.
#include <optional>
#include <string>

#include "foundation/Clock.h"

namespace tolvane {

struct BuildProject {
    enum class Kind { xcode, android };

    Kind kind = Kind::xcode;
    // xcode: the .xcodeproj or .xcworkspace; android: the Gradle root folder.
    std::string path;
    std::string name;
    std::optional<Clock::WallTime> lastOpened;  // none when nothing recorded a date

    bool operator==(const BuildProject&) const = default;

    const std::string& id() const { return path; }
    // The folder shown for the project (an Xcode container's folder, an
    // Android project's own), the home folder written "~".
    std::string displayFolder() const;

    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const std::string& text);
};

}  // namespace tolvane
