#include "platform/InstallLayout.h"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

namespace tolvane::InstallLayout {

// Found once, as the library is: the program is where it was started from
// for the process's life (once an update replaced its file, the link names
// it "(deleted)"), and agents' calls look for resources beside it many
// times a second, each reading the link through the process's own folder.
// Both paths are never destroyed: work on a detached thread (a reading's
// helper found) may look for them while the program's exit runs.
std::optional<std::filesystem::path> programPath() {
    using Found = std::optional<std::filesystem::path>;
    static const auto* found = new const Found([]() -> Found {
        std::error_code error;
        auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error || program.empty()) return std::nullopt;
        return program;
    }());
    return *found;
}

// Found once: the library stays where it was loaded from for the process's
// life, and the look-up takes the loader's lock, which every thread of the
// process shares (agents' calls look for resources beside it many times a
// second, each at once with the others).
std::optional<std::filesystem::path> libraryPath() {
    using Found = std::optional<std::filesystem::path>;
    static const auto* found = new const Found([]() -> Found {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&libraryPath), &info) == 0 || !info.dli_fname) return std::nullopt;
        std::error_code error;
        auto library = std::filesystem::weakly_canonical(info.dli_fname, error);
        if (error || library.empty()) return std::nullopt;
        return library;
    }());
    return *found;
}

std::filesystem::path prefixOf(const std::filesystem::path& binary) {
    return binary.parent_path().parent_path();
}

std::optional<std::filesystem::path> folder(Place place) {
    const auto binary = place.binary == Binary::program ? programPath() : libraryPath();
    if (!binary) return std::nullopt;
    switch (place.folder) {
    case Folder::beside:
        return binary->parent_path();
    case Folder::libexec:
        return prefixOf(*binary) / "libexec" / "tolvane";
    case Folder::share:
        return prefixOf(*binary) / "share" / "tolvane";
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> candidates(const std::string& name, std::initializer_list<Place> places) {
    std::vector<std::filesystem::path> found;
    for (const auto& place : places)
        if (const auto where = folder(place)) found.push_back(*where / name);
    return found;
}

std::optional<std::filesystem::path> findProgram(const std::string& name,
                                                 std::initializer_list<Place> places) {
    for (const auto& candidate : candidates(name, places)) {
        std::error_code error;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> findFile(const std::string& name, std::initializer_list<Place> places) {
    std::error_code error;
    for (const auto& candidate : candidates(name, places))
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    return std::nullopt;
}

}  // namespace tolvane::InstallLayout
