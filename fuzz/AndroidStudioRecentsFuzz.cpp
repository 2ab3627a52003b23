// Android Studio's recent-projects list, as any file under its
// configuration folder may hold: whatever the document, every project read
// is an Android project dated, if at all, within the range of a file's life.
#include <chrono>
#include <string>

#include "build/BuildProjects.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    for (const auto& project : BuildProjects::androidStudioProjects(fuzz::text(data, size), "/home/u")) {
        fuzz::check(project.kind == BuildProject::Kind::android, "a recent project is an Android project");
        if (project.lastOpened) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(project.lastOpened->time_since_epoch()).count();
            fuzz::check(seconds > -9'000'000'000 && seconds < 9'000'000'000,
                        "a recent project's date is one a file can have");
        }
    }
    return 0;
}
