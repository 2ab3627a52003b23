// "app_icons": each app's icon as springboardservices draws it, written
// into the caller's folder as "<bundle id>.png".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "FileOperations.h"
#include "StepFailure.h"
#include "foundation/TolvaneError.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Quellink.h"

namespace tolvane::bridge::files {

namespace {

constexpr std::string_view springBoardService = "com.apple.springboardservices";

// An identifier names a file straight inside the folder, or it is skipped:
// no separator, no leading dot (nothing hidden, no "..") and, beyond what
// a device could mean, not empty (no "<dir>/.png") and no NUL byte (which
// would cut the name short).
bool namesAnIconFile(const std::string& bundleId) {
    return !bundleId.empty() && bundleId.find('/') == std::string::npos && bundleId.front() != '.' &&
           bundleId.find('\0') == std::string::npos;
}

// Writes the bytes under a temporary name, then renames it into place, so
// a failed write never leaves a cut icon that the caller would take for a
// whole one. False when anything fails.
bool writeIcon(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::path temporary = file;
    temporary.replace_filename("." + file.filename().string() + ".part");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (written != bytes.size() || !closed || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The icon's bytes, or nothing when the device has none or the exchange
// failed; the connection stays for the next identifier either way.
quellink::Awaitable<std::optional<std::vector<std::uint8_t>>> askIcon(quellink::Quellink& connection,
                                                                     const std::string& bundleId) {
    try {
        PlistDictionary request;
        request.set("command", std::string("getIconPNGData"));
        request.set("bundleId", bundleId);
        co_await connection.sendPlist(std::move(request));
        PlistDictionary answer = co_await connection.readPlist();
        if (const PropertyList* png = answer.find("pngData"); png && png->data()) co_return *png->data();
    } catch (const quellink::QuellinkError&) {
    } catch (const quellink::IoError&) {
    } catch (const TolvaneError&) {
        // An identifier the property-list writer can't carry.
    }
    co_return std::nullopt;
}

}  // namespace

quellink::Awaitable<Reply> appIcons(Task& task, const Links& links, const nlohmann::json& request) {
    const std::string directory = requiredString(request, "directory");
    auto listed = request.find("bundle_ids");
    if (listed == request.end() || !listed->is_array()) throw TaskFailure("missing 'bundle_ids'");
    std::vector<std::string> bundleIds;
    for (const auto& element : *listed)
        if (element.is_string()) bundleIds.push_back(element.get<std::string>());

    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made) throw TaskFailure(directory + ": " + made.message());

    std::optional<quellink::Quellink> connection;
    try {
        quellink::Quellink opened = co_await Svc(links.front()).open(springBoardService);
        connection.emplace(std::move(opened));
    } catch (...) {
        throw TaskFailure("springboardservices: " + libraryDiagnostic(std::current_exception()));
    }

    nlohmann::json icons = nlohmann::json::object();
    for (const std::string& bundleId : bundleIds) {
        task.check();
        if (!namesAnIconFile(bundleId)) continue;
        std::optional<std::vector<std::uint8_t>> png = co_await askIcon(*connection, bundleId);
        if (!png) continue;
        const std::filesystem::path file = std::filesystem::path(directory) / (bundleId + ".png");
        if (writeIcon(file, *png)) icons[bundleId] = file.string();
    }
    co_return Reply{nlohmann::json{{"icons", std::move(icons)}}, {}};
}

}  // namespace tolvane::bridge::files
