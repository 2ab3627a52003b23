#include "foundation/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace tolvane::paths {

namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path; relative ones
// are to be ignored.
std::optional<fs::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

fs::path baseDir(const char* variable, const char* fallbackUnderHome) {
    if (auto p = absoluteEnv(variable)) return *p;
    return home() / fallbackUnderHome;
}

// The user's media folders: the environment first, then the user-dirs.dirs
// file that desktop sessions keep in the config folder, then ~/<fallback>.
fs::path userDir(const char* variable, const char* fallback) {
    if (auto p = absoluteEnv(variable)) return *p;
    std::istringstream in(readContents(config() / "user-dirs.dirs").value_or(""));
    const std::string prefix = std::string(variable) + "=\"";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME/", 0) == 0) return home() / value.substr(6);
        if (value == "$HOME") return home();
        if (!value.empty() && value[0] == '/') return fs::path(value);
    }
    return home() / fallback;
}

}  // namespace

fs::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::path("/");
}

fs::path applicationSupport() { return baseDir("XDG_DATA_HOME", ".local/share"); }
fs::path logs() { return baseDir("XDG_STATE_HOME", ".local/state"); }
fs::path caches() { return baseDir("XDG_CACHE_HOME", ".cache"); }
fs::path config() { return baseDir("XDG_CONFIG_HOME", ".config"); }
fs::path movies() { return userDir("XDG_VIDEOS_DIR", "Videos"); }
fs::path pictures() { return userDir("XDG_PICTURES_DIR", "Pictures"); }
fs::path desktop() { return userDir("XDG_DESKTOP_DIR", "Desktop"); }

fs::path screenshots() {
    std::error_code ec;
    for (const auto& folder : {desktop(), pictures()})
        if (fs::is_directory(folder, ec)) return folder;
    return home();
}

fs::path recordings() { return movies() / "Tolvane"; }

std::string shown(const fs::path& path) {
    const std::string home = paths::home().lexically_normal().string();
    const std::string text = path.lexically_normal().string();
    if (home.empty() || home == "/") return text;
    if (text == home) return "~";
    if (text.size() > home.size() && text.compare(0, home.size(), home) == 0 && text[home.size()] == '/')
        return "~" + text.substr(home.size());
    return text;
}

fs::path temporary() {
    if (auto p = absoluteEnv("TMPDIR")) return *p;
    return fs::path("/tmp");
}

fs::path tolvaneSupport() { return applicationSupport() / "Tolvane"; }
fs::path appLock() { return tolvaneSupport() / "app.lock"; }
fs::path tolvaneLogs() { return logs() / "Tolvane"; }
fs::path tolvaneCaches() { return caches() / "Tolvane"; }

std::optional<std::string> readContents(const std::filesystem::path& path, std::uint64_t offset, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Whole blocks: hashed executables run to megabytes. A folder opens as a
    // file here and fails only when read.
    std::string bytes;
    char block[64 * 1024];
    while (bytes.size() < limit) {
        const ssize_t count = ::read(fd, block, std::min(sizeof block, limit - bytes.size()));
        if (count > 0) {
            bytes.append(block, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace tolvane::paths
