/*
 * Finds one simulator's reports among the host's diagnostic files and reads, locates or removes
 * them. A scan walks the folder and its "Retired" subfolder, takes each file's owner from the
 * owners_ cache or from the file's beginning, and keeps those whose identifier matches. The cache
 * is shared by scans for different simulators, so it holds the owners of all report files seen,
 * not just the wanted ones. Removal drops the entries of the files it deletes.
 */
#include "simulator/SimulatorReports.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/DeviceIdentifier.h"
#include "foundation/HostWords.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t ownerBytes = 16'384;

bool isReportKind(const fs::path& path) {
    static const std::set<std::string> kinds{".ips", ".crash", ".spin", ".hang"};
    return kinds.contains(text::lowercased(path.extension().string()));
}

TolvaneError gone(const DeviceReport& report) {
    return TolvaneError::localized(LocalizedString(
        "%@ is no longer on " TOLVANE_THIS_COMPUTER ". List the reports again.", {report.name}));
}

}  // namespace

fs::path SimulatorReports::defaultFolder() { return paths::home() / "Library" / "Logs" / "DiagnosticReports"; }

SimulatorReports::SimulatorReports(fs::path folder) : folder_(std::move(folder)) {}

SimulatorReports::Owner SimulatorReports::readOwner(const fs::path& path, std::int64_t size) {
    // A file that can't be read counts as empty and gives an owner with a size but no identifier,
    // which matches no simulator.
    const std::string bytes = paths::readContents(path, 0, ownerBytes).value_or("");

    Owner owner{size, std::nullopt, std::nullopt};
    // Two spellings are accepted: the JSON key "coalitionName" and a plain "Coalition:" line
    // followed by white space. The captured identifier ends at the first character that isn't a
    // letter, digit or hyphen, such as the closing quote.
    static const text::Regex coalition(
        R"((?:"coalitionName"\s*:\s*"|Coalition:\s+)com\.apple\.CoreSimulator\.SimDevice\.([A-Za-z0-9-]+))");
    // The lossy conversion matters because the byte limit can cut a multi-byte character in half.
    if (auto match = coalition.firstMatch(text::fromBytesLossy(bytes)); match && match->groups[1])
        owner.udid = DeviceIdentifier(*match->groups[1]);

    // Only a complete first line is tried as the JSON header. When no line ends within the bytes
    // read there is no header, though the identifier may still be found.
    if (auto lineEnd = bytes.find('\n'); lineEnd != std::string::npos) {
        auto first = readJson(std::string_view(bytes).substr(0, lineEnd));
        if (first.is_object()) owner.header = DeviceReport::Header::fromJSON(first);
    }
    return owner;
}

std::vector<DeviceReport> SimulatorReports::reports(const std::string& udid) {
    // The closure uses this object, which stays valid because value() waits for the scan to
    // finish.
    return Task<std::vector<DeviceReport>>::detached([this, udid] { return scan(udid); }, "tolvane.simulator-reports")
        .value();
}

std::vector<DeviceReport> SimulatorReports::scan(const std::string& udid) {
    const DeviceIdentifier wanted(udid);
    std::vector<DeviceReport> found;
    std::set<std::string> seen;
    for (const auto& dir : {folder_, folder_ / "Retired"}) {
        std::error_code error;
        fs::directory_iterator entries(dir, error);
        // The error-code overloads keep the scan from throwing: a folder that can't be opened
        // skips the loop, and a failure midway ends that folder with what was found so far.
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const auto& entry = *entries;
            auto name = entry.path().filename().string();
            if (name.starts_with('.') || !isReportKind(entry.path())) continue;
            std::error_code attributes;
            // A link is not a report, whatever it points at.
            if (!entry.is_regular_file(attributes) || attributes || entry.is_symlink(attributes) || attributes)
                continue;
            auto size = static_cast<std::int64_t>(entry.file_size(attributes));
            if (attributes) continue;
            auto modified = entry.last_write_time(attributes);
            auto path = (dir / name).string();
            // Noted before the owner is compared, so that another simulator's files keep their
            // cache entries in the clean-up below.
            seen.insert(path);

            auto owner = owners_.read([&](const auto& owners) -> std::optional<Owner> {
                auto it = owners.find(path);
                // Size is the only test of freshness: an entry read at 4000 bytes serves until the
                // file has another size, say 5200, and is then replaced.
                if (it == owners.end() || it->second.size != size) return std::nullopt;
                return it->second;
            });
            if (!owner) {
                // The file is read between the two accesses to owners_, so slow disk work doesn't
                // hold up other users of the cache.
                owner = readOwner(path, size);
                owners_.write([&](auto& owners) { owners[path] = *owner; });
            }
            if (owner->udid != wanted) continue;
            // A file whose modification time can't be read is still listed; distantPast puts it at
            // the end of the newest-first order.
            found.push_back(DeviceReport{
                path, name, size,
                attributes ? DeviceReport::distantPast
                           : std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                 std::chrono::file_clock::to_sys(modified)),
                owner->header});
        }
    }
    // Runs after both folders are walked; pruning after the first would drop the entries of
    // "Retired".
    owners_.write([&](auto& owners) { std::erase_if(owners, [&](const auto& entry) { return !seen.contains(entry.first); }); });
    std::stable_sort(found.begin(), found.end(),
                     [](const DeviceReport& a, const DeviceReport& b) { return a.modified > b.modified; });
    return found;
}

std::string SimulatorReports::contents(const DeviceReport& report) const {
    auto bytes = paths::readContents(report.path);
    if (!bytes) {
        // errno is saved at once, before another call can change it.
        int reason = errno;
        if (reason == ENOENT || !fs::exists(report.path)) throw gone(report);
        throw std::system_error(reason, std::generic_category(), report.path);
    }
    return std::move(*bytes);
}

fs::path SimulatorReports::file(const DeviceReport& report) const {
    std::error_code error;
    if (!fs::exists(report.path, error)) throw gone(report);
    return report.path;
}

void SimulatorReports::remove(const std::vector<DeviceReport>& reports) {
    for (const auto& report : reports) {
        std::error_code error;
        // For a missing file fs::remove returns false without an error, so the loop goes on. An
        // entry left in the cache by that goes with the next scan.
        bool removed = fs::remove(report.path, error);
        if (error && error != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("Couldn't remove the report", report.path, error);
        if (removed) owners_.write([&](auto& owners) { owners.erase(report.path); });
    }
}

}  // namespace tolvane
