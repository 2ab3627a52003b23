/*
 * Keeps the shared state as plain files, whose paths are worked out afresh from stateFolder at
 * each use, so separate processes meet only through the file system. JSON records are replaced
 * whole by writeAtomically and read back by readJsonFile, which lets readers go without a lock.
 * The log instead grows by appended lines, one JSON object each. Whether a device is online or its
 * tunnel held is not stored as such: it follows from recorded pids, which processAlive checks when
 * asked.
 */
#include "macstate/MacState.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <utility>
#include <sstream>

namespace tolvane::standin::mac {

namespace fs = std::filesystem;

namespace {

// A static inside a function is constructed at first use, so code that runs during start-up can
// already call it.
fs::path& chosenFolder() {
    static fs::path folder;
    return folder;
}

}  // namespace

// Returns the previous choice, so a caller can put it back later.
fs::path useStateFolder(const fs::path& folder) { return std::exchange(chosenFolder(), folder); }

fs::path stateFolder() {
    // A folder chosen in the process wins over the environment, and a variable set to nothing
    // counts as unset.
    if (!chosenFolder().empty()) return chosenFolder();
    if (const char* chosen = std::getenv("TOLVANE_MAC_STATE"); chosen && *chosen) return chosen;
    return standinsDataFolder() / "Mac";
}

fs::path standinsDataFolder() {
    fs::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // Without a usable HOME the path becomes /.local/share.
        data = fs::path(home && *home ? home : "/") / ".local" / "share";
    }
    return data / "tolvane-standins";
}

// The temporary file sits beside its target, because rename can replace a file in one step only
// within one file system. A failure throws.
void writeAtomically(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    auto temporary = path;
    // The pid keeps two processes writing the same path apart: a.json becomes a.json.tmp4321 in
    // process 4321.
    temporary += ".tmp" + std::to_string(::getpid());
    {
        // The inner block closes the stream, so the buffered text is handed over before the
        // rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("can't write " + temporary.string());
    }
    fs::rename(temporary, path);
}

std::optional<nlohmann::json> readJsonFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // The last argument turns exceptions off: malformed text comes back as a discarded value, and
    // the caller gets nullopt, just as for a file that can't be opened.
    auto value = nlohmann::json::parse(text.str(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool processAlive(pid_t pid) {
    if (pid <= 0) return false;
    // Signal 0 only probes. A refusal for lack of permission still proves that the process exists,
    // so ESRCH alone means it is gone.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A zombie has ended as far as anyone asking is concerned.
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(status, line);
    // The state letter follows the process name in parentheses, and the name may itself contain
    // one, hence the search from the right: in "812 (a) b) Z 1" the last one is at 9 and the
    // letter at 11. If the line can't be read, the process counts as alive.
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::string DeviceRecord::udid() const { return fields.value("udid", std::string()); }

// A record without a pid falls back to 0, which processAlive reports as not running.
bool DeviceRecord::online() const { return processAlive(fields.value("pid", 0)); }

std::vector<DeviceRecord> devices() {
    std::vector<DeviceRecord> out;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(stateFolder() / "coredevice", error)) {
        if (file.path().extension() != ".json") continue;
        if (auto fields = readJsonFile(file.path()); fields && fields->is_object()) out.push_back({*fields});
    }
    // Directory order is unspecified, so sorting gives callers a stable order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.udid() < b.udid(); });
    return out;
}

std::optional<DeviceRecord> findDevice(const std::string& udidOrIdentifier) {
    // Takes copies and upper-cases both, so the case in which an identifier is typed doesn't
    // matter.
    auto same = [](std::string a, std::string b) {
        for (auto& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (auto& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return a == b;
    };
    for (auto& device : devices()) {
        if (same(device.udid(), udidOrIdentifier) || same(device.fields.value("identifier", ""), udidOrIdentifier))
            return device;
    }
    return std::nullopt;
}

void saveDevice(const nlohmann::json& fields) {
    // at throws when the record has no udid, so no file without a device's name is written.
    writeAtomically(stateFolder() / "coredevice" / (fields.at("udid").get<std::string>() + ".json"), fields.dump(2));
}

fs::path holdersFolder(const std::string& udid) { return stateFolder() / "coredevice" / (udid + ".holders"); }

bool tunnelHeld(const std::string& udid) {
    std::error_code error;
    for (const auto& file : fs::directory_iterator(holdersFolder(udid), error)) {
        const auto name = file.path().filename().string();
        char* end = nullptr;
        long pid = std::strtol(name.c_str(), &end, 10);
        // The whole file name must be a number, so "12x" is passed over. A file left behind by an
        // observer that has ended doesn't count, as its pid is no longer alive.
        if (end && !*end && processAlive(static_cast<pid_t>(pid))) return true;
    }
    return false;
}

fs::path faultFile(const std::string& name) { return stateFolder() / name; }

fs::path deviceFaultFile(const std::string& udid, const std::string& name) {
    return stateFolder() / "coredevice" / (udid + "." + name);
}

void appendLog(const LogLine& line) {
    auto folder = stateFolder() / "log";
    fs::create_directories(folder);
    // dump escapes line breaks inside a message, so an entry stays on one line, as logLines
    // expects.
    nlohmann::json entry{{"time", line.time},
                         {"process", line.process},
                         {"pid", line.pid},
                         {"subsystem", line.subsystem},
                         {"message", line.message}};
    auto text = entry.dump() + "\n";
    // One write of a whole line to a file opened for appending: lines of
    // several writers never interleave.
    int fd = ::open((folder / "lines.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // When the file can't be opened the line is dropped without telling the caller.
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

std::vector<LogLine> logLines() {
    std::vector<LogLine> out;
    std::ifstream in(stateFolder() / "log" / "lines.jsonl");
    std::string text;
    while (std::getline(in, text)) {
        auto entry = nlohmann::json::parse(text, nullptr, false);
        // Text that doesn't parse is discarded and thus no object either, so a damaged line is
        // skipped and the rest still read.
        if (!entry.is_object()) continue;
        out.push_back({entry.value("time", 0.0), entry.value("process", ""), entry.value("pid", 0L),
                       entry.value("subsystem", ""), entry.value("message", "")});
    }
    return out;
}

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tolvane::standin::mac
