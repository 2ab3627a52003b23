/*
 * Keeps the crash reports as plain files in two folders under the device's home, and lets hosts
 * and control commands work on them. A report added as waiting becomes visible to a host only
 * after a mover connection has renamed it into the store folder, which the copy service then
 * serves over AFC. Both services and the control commands share one CrashReportStore, taken from
 * the device with part(). Its mutex guards the file changes made here, the chosen mover answer and
 * the two counters.
 */
#include "appledevice/CrashReportServices.h"

#include <array>
#include <fstream>
#include <system_error>

#include "appledevice/AfcService.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

namespace fs = std::filesystem;

// Strips leading slashes first, because joining an absolute path with operator/ would drop
// `folder` altogether. "/a/b.ips" becomes folder/a/b.ips, while "" and "///" give nothing. Whole
// parts are compared with "..", so "a..b" passes, but "a/../b" is refused although it would end up
// inside.
std::optional<fs::path> pathInside(const fs::path& folder, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    const fs::path relative(path);
    if (relative.empty() || relative.is_absolute()) return std::nullopt;
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    return folder / relative;
}

// Creation errors are dropped, and folders that already exist aren't errors. add and moveIn create
// the parent folders they need again before they write or rename.
CrashReportStore::CrashReportStore(DeviceState& device) : root_(device.home().root()) {
    std::error_code ignored;
    fs::create_directories(folder(), ignored);
    fs::create_directories(waitingFolder(), ignored);
}

fs::path CrashReportStore::folder() const { return root_ / "crash_reports"; }

fs::path CrashReportStore::waitingFolder() const { return root_ / "crash_reports_waiting"; }

// Replaces a report that already has this path. The folders need no lock, since root_ doesn't
// change after construction. A file that can't be opened leaves the stream failed, so that case
// returns false just like a refused path.
bool CrashReportStore::add(const std::string& path, std::string_view content, bool waiting) {
    const auto file = pathInside(waiting ? waitingFolder() : folder(), path);
    if (!file) return false;
    std::lock_guard lock(mutex_);
    std::error_code error;
    fs::create_directories(file->parent_path(), error);
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

std::size_t CrashReportStore::moveIn() {
    std::lock_guard lock(mutex_);
    std::size_t moved = 0;
    std::error_code error;
    // The files are listed before the first rename, since changing a folder while iterating over
    // it may skip or repeat entries.
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(waitingFolder(), error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) files.push_back(it->path());
    for (const auto& file : files) {
        // Keeps the subfolder: crash_reports_waiting/Retired/a.ips goes to
        // crash_reports/Retired/a.ips. A report of the same name already there is replaced.
        const auto target = folder() / fs::relative(file, waitingFolder());
        std::error_code failed;
        fs::create_directories(target.parent_path(), failed);
        fs::rename(file, target, failed);
        // A report that couldn't be renamed isn't counted and stays waiting for the next mover
        // connection.
        if (!failed) ++moved;
    }
    return moved;
}

CrashReportStore::MoverAnswer CrashReportStore::moverAnswer() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

void CrashReportStore::setMoverAnswer(MoverAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

std::size_t CrashReportStore::flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

void CrashReportStore::countFlush() {
    std::lock_guard lock(mutex_);
    ++flushes_;
}

std::size_t CrashReportStore::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void CrashReportStore::countConnection() {
    std::lock_guard lock(mutex_);
    ++connections_;
}

namespace {

// The mover brings waiting reports into the store, then says "ping" with
// its NUL, five bytes in all; it reads nothing from the host.
void serveMover(DeviceStream& stream, ServiceContext& context) {
    auto& store = context.device.part<CrashReportStore>();
    // The move comes before any answer, so a host that has read "ping" can list the reports
    // straight away. The move and the count happen for every kind of answer, silent included.
    store.moveIn();
    const auto answer = store.moverAnswer();
    store.countFlush();
    static constexpr std::array<std::uint8_t, 5> ping{'p', 'i', 'n', 'g', 0};
    static constexpr std::array<std::uint8_t, 5> pong{'p', 'o', 'n', 'g', 0};
    switch (answer) {
        case CrashReportStore::MoverAnswer::ping: stream.writeAll(ping); break;
        case CrashReportStore::MoverAnswer::wrongBytes: stream.writeAll(pong); break;
        // Sends just "pi" and returns without waiting for the host, unlike the other answers.
        case CrashReportStore::MoverAnswer::shortAnswer: stream.writeAll(std::span(ping).first(2)); return;
        case CrashReportStore::MoverAnswer::silent: break;
    }
    // Stay until the host hangs up.
    std::array<std::uint8_t, 64> sink{};
    while (stream.read(sink) > 0) {
    }
}

const LockdownShimRegistration moverService{{"com.apple.crashreportmover", true, serveMover}};

// The store as AFC; the host sees its folder as "/".
void serveCopyMobile(DeviceStream& stream, ServiceContext& context) {
    auto& store = context.device.part<CrashReportStore>();
    // Counted before serve, which runs the session, so a connection still open is included in the
    // number.
    store.countConnection();
    AfcServer(store.folder(), context.device.identity().productType).serve(stream);
}

const LockdownShimRegistration copyService{{"com.apple.crashreportcopymobile", true, serveCopyMobile}};

std::string addReport(DeviceState& state, std::istream& arguments, bool waiting) {
    std::string path;
    // The path ends at the first space, so it can't contain one; the rest of the line, spaces
    // included, becomes the report's first line.
    arguments >> path;
    std::string firstLine;
    std::getline(arguments >> std::ws, firstLine);
    if (path.empty()) return "error crash takes a path and a first line";
    // The header line, then the report's body as a device writes it.
    const std::string content = firstLine + "\n{\n  \"incident\" : \"" + path + "\",\n  \"exception\" : {}\n}\n";
    if (!state.part<CrashReportStore>().add(path, content, waiting)) return "error bad path " + path;
    return "ok";
}

const ControlCommand crashCommand{"crash", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                      return addReport(state, arguments, false);
                                  }};
const ControlCommand waitingCrashCommand{"crash-waiting",
                                         [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                             return addReport(state, arguments, true);
                                         }};
const ControlCommand moverCommand{
    "crash-mover", [](DeviceState& state, DeviceScreen&, std::istream& arguments) -> std::string {
        std::string word;
        arguments >> word;
        using Answer = CrashReportStore::MoverAnswer;
        // Stays empty for a missing or unknown word, and then the answer set earlier is kept.
        std::optional<Answer> answer;
        if (word == "ping") answer = Answer::ping;
        if (word == "pong") answer = Answer::wrongBytes;
        if (word == "short") answer = Answer::shortAnswer;
        if (word == "silent") answer = Answer::silent;
        if (!answer) return "error crash-mover takes ping, pong, short or silent";
        state.part<CrashReportStore>().setMoverAnswer(*answer);
        return "ok";
    }};
const ControlCommand flushesCommand{"crash-flushes", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                        return "ok " + std::to_string(state.part<CrashReportStore>().flushes());
                                    }};
const ControlCommand connectionsCommand{"crash-connections", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                            return "ok " +
                                                   std::to_string(state.part<CrashReportStore>().connections());
                                        }};

}  // namespace

}  // namespace tolvane::appledevice
