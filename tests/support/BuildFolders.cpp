// The build's own folders, found when a program first asks rather than
// compiled in: they differ from clone to clone, and a file that held them
// would miss the compiler cache in every new clone. Test programs and
// benchmarks live in <build>/bin, and the build folder's CMakeCache.txt
// names the checkout it was made from.
#include "TestSupport.h"
#include "platform/InstallLayout.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tolvane::testing {

namespace {

const std::string& binDirOfThisProgram() {
    static const std::string dir = [] {
        const auto exe = InstallLayout::programPath();
        if (!exe) throw std::runtime_error("can't read /proc/self/exe");
        return exe->parent_path().string();
    }();
    return dir;
}

const std::string& sourceDirOfThisBuild() {
    static const std::string dir = [] {
        const auto cache = std::filesystem::path(binDirOfThisProgram()).parent_path() / "CMakeCache.txt";
        std::ifstream in(cache);
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0) return line.substr(key.size());
        throw std::runtime_error("the build folder's " + cache.string() + " names no source folder");
    }();
    return dir;
}

}  // namespace

const char* builtBinDir() { return binDirOfThisProgram().c_str(); }
const char* builtSourceDir() { return sourceDirOfThisBuild().c_str(); }

}  // namespace tolvane::testing
