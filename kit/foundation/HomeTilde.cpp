#include "foundation/HomeTilde.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "foundation/Paths.h"

namespace tolvane {

namespace {

// The home folder of a user by name; none for an unknown user.
std::optional<std::string> homeOfUser(const std::string& user) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

std::string expandingTilde(const std::string& path, bool otherUsers) {
    if (!path.starts_with("~")) return path;
    const auto slash = path.find('/');
    const auto user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (!user.empty() && !otherUsers) return path;
    const auto rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::optional<std::string> home = user.empty() ? std::optional<std::string>(paths::home().string())
                                                   : homeOfUser(user);
    if (!home) return path;
    if (home->size() > 1 && home->ends_with("/") && rest.starts_with("/")) home->pop_back();
    return *home + rest;
}

}  // namespace tolvane
