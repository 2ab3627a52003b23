/*
 * Turns the emulators' discovery files into endpoints, live processes and launch flags. Folders
 * are listed, each ".ini" file is read under an ownership check and parsed into key and value
 * pairs, and the process id in its name is held against the process list to tell a live emulator
 * from a leftover file. Lookups by adb serial go through filesAndOwner: it searches the given
 * folders and, when they hold no live file, asks which emulator listens on the console port and
 * searches that one's folder as well.
 */
#include "android/EmulatorEndpoint.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

#include "android/AVDFiles.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Text.h"
#include "platform/ProcessList.h"

namespace tolvane {
namespace fs = std::filesystem;
namespace {

// The ".ini" entries of the folders, each in its listing order; none of a
// folder that can't be listed, and a folder named twice is listed once.
std::vector<fs::path> discoveryFiles(const EmulatorEndpoint::Folders& folders) {
    std::vector<fs::path> files;
    std::set<fs::path> listed;
    for (const auto& folder : folders) {
        // The comparison is on the text of the normalized path: "/a/./b" and "/a/b" count as one
        // folder, while a symbolic link to it counts as another.
        if (!listed.insert(folder.lexically_normal()).second) continue;
        std::error_code error;
        // Both the constructor and increment report through the error code. An error ends this
        // folder's listing but keeps the entries already gathered, and the next folder starts with
        // a fresh code.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".ini") files.push_back(it->path());
    }
    return files;
}

// A discovery file's values, only from a file of this user's that nobody
// else may change: without a runtime folder the folder lies in the shared
// temporary folder, where anyone could plant a file that points us at a
// gRPC server and a key folder of theirs.
std::optional<EmulatorEndpoint::Values> discoveryValues(const fs::path& file) {
    std::string refusal;
    // 022 is octal: the write bits of the group and of others.
    const auto contents = readOwnedFile(file, refusal, 022);
    if (!contents || !text::isValidUTF8(*contents)) return std::nullopt;
    return AVDFiles::parseINI(*contents);
}

// The pointer leads into the map, so it holds only while the map lives unchanged. A null pointer
// means the key is absent; a key with an empty value gives a pointer to an empty string, which
// callers test for themselves.
const std::string* lookUp(const EmulatorEndpoint::Values& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// The console port of an adb serial "emulator-<port>".
std::optional<std::int64_t> consoleOfSerial(const std::string& serial) {
    constexpr std::string_view prefix = "emulator-";
    if (!serial.starts_with(prefix)) return std::nullopt;
    // "emulator-5554" gives 5554. The range isn't checked here, so a caller that narrows the
    // number to a port must do so first.
    return text::decimalInteger(std::string_view(serial).substr(prefix.size()));
}

// A port written in decimal, with an optional "+": 1 to 65535.
std::optional<std::uint16_t> discoveredPortNumber(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // With one "+" gone only digits may remain: "+8554" gives 8554, while "++8554", "-1" and "
    // 8554" give nothing. "0" and "65536" pass here and fail the range check below.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto number = text::decimalInteger(text);
    if (!number || *number < 1 || *number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

// The discovery folder an emulator writes in, from the environment it
// started with.
std::optional<fs::path> discoveryFolderOf(std::int32_t pid, const ProcessList& processes = ProcessList::machine()) {
    const auto variables = processes.variables(pid);
    if (!variables) return std::nullopt;
    return EmulatorEndpoint::discoveryFolder([&](const char* name) -> std::optional<std::string> {
        const auto found = variables->find(name);
        // Empty counts as unset, as in the lookup through getenv below, so both environments lead
        // to a folder by the same rules.
        if (found == variables->end() || found->second.empty()) return std::nullopt;
        return found->second;
    });
}

}  // namespace

fs::path EmulatorEndpoint::discoveryFolder() {
    return discoveryFolder([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    });
}

// With XDG_RUNTIME_DIR=/run/user/1000 the result is /run/user/1000/avd/running. Without it, and
// with TMPDIR=/var/tmp and USER=dev, it is /var/tmp/android-dev/avd/running. An unset USER leaves
// the bare "android-".
fs::path EmulatorEndpoint::discoveryFolder(const Variable& variable) {
    if (auto runtime = variable("XDG_RUNTIME_DIR")) return fs::path(*runtime) / "avd" / "running";
    // As std::filesystem::temp_directory_path() picks it.
    fs::path temporary = "/tmp";
    // The order matters: the first variable that is set wins, and the later ones aren't looked at.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (auto value = variable(name)) {
            temporary = *value;
            break;
        }
    return temporary / ("android-" + variable("USER").value_or("")) / "avd" / "running";
}

EmulatorEndpoint::Folders EmulatorEndpoint::discoveryFolders(const Folders& avdFolders) {
    // This process's own folder stays first, so its files come first in every listing built from
    // the result.
    Folders folders{discoveryFolder()};
    for (const auto& avd : avdFolders) {
        const auto pid = AVDFiles::runningPID(avd);
        if (!pid) continue;
        // The folder comes from the running process's environment. When that can't be read, the
        // emulator adds no folder here, and consoleOwner remains as a way to find it by its port.
        auto folder = discoveryFolderOf(*pid);
        if (folder && std::find(folders.begin(), folders.end(), *folder) == folders.end())
            folders.push_back(std::move(*folder));
    }
    return folders;
}

EmulatorEndpoint::Folders EmulatorEndpoint::discoveryFolders(const fs::path& avdHome) {
    Folders avds;
    std::error_code error;
    // An AVD home holds one "<id>.ini" per AVD, so the stem is the id that leads to the AVD's
    // folder. When the home can't be listed, the result is this process's discovery folder alone.
    for (fs::directory_iterator it(avdHome, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".ini")
            if (auto folder = AVDFiles::folder(it->path().stem().string(), avdHome)) avds.push_back(std::move(*folder));
    return discoveryFolders(avds);
}

std::optional<std::int32_t> EmulatorEndpoint::pidOfFile(const fs::path& file, const ProcessList& processes) {
    const auto stem = file.stem().string();
    if (!stem.starts_with("pid_")) return std::nullopt;
    // 4 is the length of "pid_". For "pid_4321" the scan stops at 8 and the digits are the 4
    // characters from index 4; text after the digits is ignored. With "pid_x" it stays at 4, which
    // means no digits.
    std::size_t end = 4;
    while (end < stem.size() && stem[end] >= '0' && stem[end] <= '9') ++end;
    if (end == 4) return std::nullopt;
    const auto number = text::decimalInteger(std::string_view(stem).substr(4, end - 4));
    // Checked before the cast, so that a number too large for a process id can't wrap round to the
    // id of some other process.
    if (!number || *number > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    const auto pid = static_cast<std::int32_t>(*number);
    if (!AVDFiles::isOwnEmulatorProcess(pid, processes)) return std::nullopt;
    return pid;
}

std::optional<EmulatorEndpoint::Running> EmulatorEndpoint::Running::fromFile(const fs::path& file,
                                                                              const ProcessList& processes) {
    // The name is judged before the contents: a leftover file whose process is gone is dropped
    // without being read.
    const auto pid = pidOfFile(file, processes);
    if (!pid) return std::nullopt;
    const auto values = discoveryValues(file);
    if (!values) return std::nullopt;
    Running running;
    running.pid = *pid;
    if (auto folder = lookUp(*values, "avd.dir"); folder && !folder->empty()) {
        running.folder = fs::path(*folder);
        auto name = fs::path(*folder).filename().string();
        if (name.empty()) name = fs::path(*folder).parent_path().filename().string();  // ".../Pixel_9.avd/"
        // "Pixel_9.avd" gives "Pixel_9". A folder without that ending leaves the id unset unless
        // "avd.id" gives it.
        if (name.ends_with(".avd")) running.avd = name.substr(0, name.size() - 4);
    }
    // Comes after the folder's name on purpose: an id stated in the file replaces the one derived
    // from the folder.
    if (auto id = lookUp(*values, "avd.id"); id && !id->empty()) running.avd = *id;
    if (auto console = lookUp(*values, "port.serial")) running.console = text::decimalInteger(*console);
    // Without a readable console port there is nothing to compare, and the emulator still counts
    // as running, with no console.
    if (running.console && !AVDFiles::isOwnEmulatorOnConsole(*pid, *running.console, processes)) return std::nullopt;
    return running;
}

bool EmulatorEndpoint::Running::runs(const std::string& id, const std::optional<fs::path>& avdFolder) const {
    // An entry whose file told no id equals no string, so it runs no AVD by this test.
    if (avd != id) return false;
    return !folder || !avdFolder || AVDFiles::sameFolder(*folder, *avdFolder);
}

std::vector<EmulatorEndpoint::Running> EmulatorEndpoint::running(const Folders& folders, const ProcessList& processes) {
    std::vector<Running> found;
    for (const auto& file : discoveryFiles(folders))
        if (auto entry = Running::fromFile(file, processes)) found.push_back(std::move(*entry));
    return found;
}

std::optional<std::int32_t> EmulatorEndpoint::consoleOwner(const std::string& serial,
                                                           const ProcessList& processes) {
    const auto console = consoleOfSerial(serial);
    // The range is checked before the cast: 71090 would otherwise become 5554 in 16 bits and name
    // another emulator's console.
    if (!console || *console < 1 || *console > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    const auto holder = processes.holderOfListener(static_cast<std::uint16_t>(*console));
    if (!holder || !AVDFiles::isEmulatorProcess(*holder, processes)) return std::nullopt;
    return holder;
}

namespace {

using Files = std::vector<std::pair<EmulatorEndpoint::Values, std::optional<std::int32_t>>>;

bool holdsLive(const Files& files) {
    return std::any_of(files.begin(), files.end(), [](const auto& file) { return file.second.has_value(); });
}

// Appends the files that name this console port. A file without a live process is appended too,
// with an empty id, because forSerial falls back on such files.
void addFiles(Files& found, std::int64_t console, const EmulatorEndpoint::Folders& folders,
              const ProcessList& processes) {
    for (const auto& file : discoveryFiles(folders)) {
        auto values = discoveryValues(file);
        if (!values) continue;
        auto port = lookUp(*values, "port.serial");
        // A port that isn't a number parses to nothing, which differs from every console, so such
        // a file is skipped as well.
        if (!port || port->empty() || text::decimalInteger(*port) != console) continue;
        auto pid = EmulatorEndpoint::pidOfFile(file, processes);
        // The process lives but isn't the one on this console, so the file is kept as a stale one
        // instead of being dropped.
        if (pid && !AVDFiles::isOwnEmulatorOnConsole(*pid, console, processes)) pid.reset();
        // Moves the map that the port pointer leads into, so the pointer mustn't be used after
        // this.
        found.emplace_back(std::move(*values), pid);
    }
}

// The serial's files, and the console's owner when it was looked for.
std::pair<Files, std::optional<std::int32_t>> filesAndOwner(const std::string& serial,
                                                           const EmulatorEndpoint::Folders& folders,
                                                           const ProcessList& processes = ProcessList::machine()) {
    Files found;
    const auto console = consoleOfSerial(serial);
    if (!console) return {};
    addFiles(found, *console, folders, processes);
    // A live file settles the matter and the port's owner isn't looked up. An empty owner in the
    // result therefore doesn't mean that nobody listens.
    if (holdsLive(found)) return {std::move(found), std::nullopt};
    const auto owner = EmulatorEndpoint::consoleOwner(serial, processes);
    if (!owner) return {std::move(found), std::nullopt};
    // A folder already among those given was searched above; searching it again would list its
    // files twice.
    if (auto folder = discoveryFolderOf(*owner, processes);
        folder && std::find(folders.begin(), folders.end(), *folder) == folders.end()) {
        Files more;
        addFiles(more, *console, {*folder}, processes);
        // The owner's own file goes first: a stale one of the same port in
        // the known folders only told the way for want of it.
        found.insert(found.begin(), more.begin(), more.end());
    }
    return {std::move(found), owner};
}

}  // namespace

Files EmulatorEndpoint::files(const std::string& serial, const Folders& folders, const ProcessList& processes) {
    return filesAndOwner(serial, folders, processes).first;
}

std::optional<EmulatorEndpoint> EmulatorEndpoint::forSerial(const std::string& serial, const Folders& folders) {
    std::optional<EmulatorEndpoint> first;
    for (const auto& [values, pid] : files(serial, folders)) {
        auto endpoint = fromValues(values);
        if (!endpoint) continue;
        // A live file wins at once, even after a stale one. A live file that describes no endpoint
        // was passed over above, and the search goes on.
        if (pid) return endpoint;
        if (!first) first = std::move(endpoint);
    }
    // A stale file still tells the way when it is the only one of its port.
    return first;
}

std::optional<std::int32_t> EmulatorEndpoint::pid(const std::string& serial, const Folders& folders,
                                                  const ProcessList& processes) {
    const auto [found, owner] = filesAndOwner(serial, folders, processes);
    for (const auto& [values, pid] : found)
        if (pid) return pid;
    // Reached when no file names a live process: the owner is then the emulator found on the port,
    // or empty.
    return owner;
}

std::optional<EmulatorEndpoint> EmulatorEndpoint::fromValues(const Values& ini) {
    auto portText = lookUp(ini, "grpc.port");
    if (!portText) return std::nullopt;
    auto port = discoveredPortNumber(*portText);
    if (!port) return std::nullopt;

    EmulatorEndpoint endpoint;
    endpoint.port = *port;
    // Without a "cmdline" the empty string stands in: not headless, no other flags, and the
    // authorisation follows from the keys alone.
    const std::string commandLine = lookUp(ini, "cmdline") ? *lookUp(ini, "cmdline") : std::string();
    // A quoted "-no-window", or a quoted argument that ends in -headless (the
    // program path of the emulator's windowless build).
    endpoint.headless = commandLine.find("\"-no-window\"") != std::string::npos ||
                        commandLine.find("-headless\"") != std::string::npos;

    std::optional<std::string> token;
    if (auto found = lookUp(ini, "grpc.token"); found && !found->empty()) token = *found;
    auto keys = lookUp(ini, "grpc.jwks");
    auto active = lookUp(ini, "grpc.jwk_active");
    // The order decides. The flag demands a token even when key files are named too; without the
    // flag the key files win over a token, and a token over nothing. Naming just one of the two
    // key entries doesn't count.
    if (commandLine.find("-grpc-use-token") != std::string::npos) {
        if (!token) return std::nullopt;
        endpoint.auth = Token{*token};
    } else if (keys && active) {
        endpoint.auth = JWT{fs::path(*keys), fs::path(*active)};
    } else if (token) {
        endpoint.auth = Token{*token};
    } else {
        endpoint.auth = None{};
    }
    endpoint.otherFlags = otherFlagsIn(commandLine);
    return endpoint;
}

std::vector<std::string> EmulatorEndpoint::otherFlagsIn(const std::string& commandLine) {
    std::vector<std::string> arguments;
    if (commandLine.find('"') != std::string::npos) {
        std::size_t index = 0, start = 0;
        for (;;) {
            const auto quote = commandLine.find('"', start);
            const auto piece = commandLine.substr(start, quote == std::string::npos ? std::string::npos : quote - start);
            // Cut at the quotes, the pieces with an odd index lie inside a pair: "emu" "-avd" with
            // its quotes gives an empty piece, emu, a blank, -avd and an empty piece, so 1 and 3
            // are kept. What follows an unclosed quote counts as an argument.
            if (index % 2 == 1) arguments.push_back(piece);
            if (quote == std::string::npos) break;
            start = quote + 1;
            ++index;
        }
    } else {
        for (auto word : text::blankSeparatedWords(commandLine)) arguments.emplace_back(word);
    }

    // What the system itself passes when it starts an emulator, and the
    // network and idle settings that don't change how it draws.
    static const std::set<std::string> alone{"-no-window", "-qt-hide-window", "-grpc-use-token", "-grpc-use-jwt",
                                             "-no-snapshot-load"};
    static const std::set<std::string> withValue{"-avd", "-netdelay", "-netspeed", "-idle-grpc-timeout"};
    std::vector<std::string> others;
    // Starts at 1 to pass over the program's path. An empty list never enters the loop.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (alone.contains(argument)) continue;
        if (withValue.contains(argument)) {
            // Skips the flag's value too, which would otherwise be reported as a flag of its own.
            ++i;
            continue;
        }
        // Only the pair "-gpu host" is dropped. With "-gpu off" both words end up in the result.
        if (argument == "-gpu" && i + 1 < arguments.size() && arguments[i + 1] == "host") {
            ++i;
            continue;
        }
        others.push_back(argument);
    }
    return others;
}

}  // namespace tolvane
