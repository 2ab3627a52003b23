// What a Gradle project leaves on disk, read without running Gradle: the
// settings script's includes, a build script's flavours, the error lines of
// output, the build's output metadata and the application ids a script
// can produce. Every name read is non-empty and listed once, and at most 40
// error lines come back.
#include <algorithm>
#include <string>
#include <vector>

#include "build/Gradle.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool fuzzListedOnce(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].empty() || std::find(names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end(), names[i]) !=
                                    names.end())
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto text = fuzz::text(data, size);
    const auto modules = Gradle::moduleIncludes(text);
    fuzz::check(fuzzListedOnce(modules), "modules are named and listed once");
    for (const auto& module : modules) fuzz::check(module.front() != ':', "a module's leading colon is dropped");
    fuzz::check(fuzzListedOnce(Gradle::flavorNames(text)), "flavours are named and listed once");
    const auto ids = Gradle::applicationIDs(text);
    fuzz::check(fuzzListedOnce(ids), "application ids are named and listed once");
    for (const auto& id : ids) fuzz::check(id.rfind(ids.front(), 0) == 0, "every id starts with the base id");

    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    fuzz::check(Gradle::errorLines(lines).size() <= 40, "at most 40 error lines");

    if (const auto apk = Gradle::parseOutputMetadata(text, "/out", "debug", true))
        fuzz::check(apk->path.string().rfind("/out", 0) == 0, "the APK lies in the metadata's folder");
    return 0;
}
