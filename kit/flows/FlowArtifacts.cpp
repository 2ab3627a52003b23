/*
 * Gives flow runs their output folders and file paths. runFolder() picks a folder name unused by
 * this object, and keepImage() and outputPath() then place files inside the folder the caller
 * passes back to them. File errors are collected in an error_code, so a failed operation leads to
 * a fallback path or is passed over.
 */
#include "flows/FlowArtifacts.h"

#include <system_error>

#include "flows/FlowRunner.h"

namespace tolvane {
namespace fs = std::filesystem;
namespace {

// The path's text without a trailing "/" (the root keeps its own).
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

fs::path FlowArtifacts::runFolder(const fs::path& artifacts, const std::string& flowName) {
    const std::string base = FlowRunner::slug(flowName);
    std::string name = base;
    // The suffixed names are looked up too: with "login" and "login-2" both given out, the next
    // "login" becomes "login-3".
    for (int n = 2; folderNames_.count(name) > 0; ++n) name = base + "-" + std::to_string(n);
    folderNames_.insert(name);
    return artifacts / name;
}

std::string FlowArtifacts::keepImage(const std::optional<fs::path>& folder, const std::string& path,
                                     const std::string& name) {
    if (!folder) return path;
    std::string extension = fs::path(path).extension().string();
    extension = extension.empty() ? "jpg" : extension.substr(1);
    const fs::path destination = *folder / (FlowRunner::slug(name) + "." + extension);
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return path;
    // copy_file refuses an existing destination by default, so an older image has to go first.
    fs::remove_all(destination, error);
    fs::copy_file(path, destination, error);
    if (error) return path;
    return destination.string();
}

std::string FlowArtifacts::outputPath(const std::optional<fs::path>& folder, const std::string& value) {
    std::error_code error;
    if (!folder) {
        const fs::path current = fs::current_path(error);
        if (error) return value;
        return withoutTrailingSlash((current / value).lexically_normal().string());
    }
    if (value.empty()) return value;
    const bool namesFolder = value.back() == '/';
    const fs::path destination = (*folder / value).lexically_normal();
    const std::string d = withoutTrailingSlash(destination.string());
    // The closing slash keeps a sibling from passing as inside: for the folder "/a/login", the
    // value "../login-2/x.png" gives "/a/login-2/x.png", which doesn't start with "/a/login/".
    const std::string f = withoutTrailingSlash(folder->lexically_normal().string()) + "/";
    // A value that leads out of the run's folder is passed on resolved,
    // and nothing outside the folder is made or removed.
    if (d.compare(0, f.size(), f) != 0) return d;
    fs::create_directories(fs::path(d).parent_path(), error);
    if (!namesFolder) fs::remove_all(d, error);
    return namesFolder ? d + "/" : d;
}

}  // namespace tolvane
