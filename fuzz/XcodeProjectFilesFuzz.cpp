// What an Xcode workspace and project leave on disk: the workspace's
// contents and a project file's bundle identifiers. Every project found is
// a package path without dot segments; identifiers are listed once, none
// names a build setting, shortest first.
#include <string>

#include "build/BuildProjects.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto text = fuzz::text(data, size);
    for (const auto& project : BuildProjects::workspaceProjects(text, "/dev/App/App.xcworkspace")) {
        fuzz::check(project.extension() == ".xcodeproj", "a workspace's project is an .xcodeproj");
        fuzz::check(project.lexically_normal() == project || project.string().back() == '/',
                    "a workspace's project has no dot segments");
    }
    const auto ids = BuildProjects::bundleIdentifiers(text);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        fuzz::check(ids[i].find('$') == std::string::npos, "no identifier names a setting");
        for (std::size_t j = i + 1; j < ids.size(); ++j) fuzz::check(ids[i] != ids[j], "identifiers are listed once");
        if (i > 0)
            fuzz::check(text::toUTF32(ids[i - 1]).size() <= text::toUTF32(ids[i]).size(), "shortest first");
    }
    return 0;
}
