#pragma once
// How a running emulator's gRPC service is reached, and the running
// emulators, as their discovery files ("pid_<pid>.ini" in the discovery
// folder) tell. Nothing here throws or keeps state: a folder or file that
// can't be read counts as empty or absent, and every call reads afresh.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ProcessList.h"

namespace tolvane {

struct EmulatorEndpoint {
    // How requests are authorised.
    struct Token {
        std::string value;  // a fixed bearer token
        bool operator==(const Token&) const = default;
    };
    struct JWT {
        std::filesystem::path keys;    // the folder the emulator reads JWK files from
        std::filesystem::path active;  // the file in which it lists the keys it loaded
        bool operator==(const JWT&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    using Auth = std::variant<Token, JWT, None>;

    // One running emulator, from its discovery file.
    struct Running {
        std::int32_t pid = 0;
        std::optional<std::string> avd;         // the AVD's id
        std::optional<std::int64_t> console;    // adb calls it "emulator-<console>"
        std::optional<std::filesystem::path> folder;  // the AVD folder it runs ("avd.dir")
        bool operator==(const Running&) const = default;

        // It runs the AVD `avd` of that folder: its id is the AVD's, and its
        // folder is the one given, or the file names none.
        bool runs(const std::string& avd, const std::optional<std::filesystem::path>& avdFolder) const;

        // The file's live emulator: none when the file's name names no live
        // emulator of this user's, another process listens on the file's
        // console port, or the file can't be read.
        static std::optional<Running> fromFile(const std::filesystem::path& file,
                                               const ProcessList& processes = ProcessList::machine());
    };

    using Values = std::map<std::string, std::string>;

    std::uint16_t port = 0;  // of the gRPC service on 127.0.0.1, 1 to 65535
    Auth auth = None{};
    bool headless = false;                // runs without a window
    std::vector<std::string> otherFlags;  // launch arguments beyond the well-known ones

    bool operator==(const EmulatorEndpoint&) const = default;

    // The endpoint a discovery file's values describe: none without a usable
    // "grpc.port", or when the command line asks for a token the file lacks.
    static std::optional<EmulatorEndpoint> fromValues(const Values& ini);

    using Folders = std::vector<std::filesystem::path>;
    // Where the environment's variable of that name is set (and not empty).
    using Variable = std::function<std::optional<std::string>(const char* name)>;

    // The emulators' discovery folder: $XDG_RUNTIME_DIR/avd/running, where the
    // emulator writes it on Linux (else the temporary folder's
    // "android-<user>/avd/running"), for this process's environment.
    static std::filesystem::path discoveryFolder();
    // The same for another environment: the folder an emulator started with
    // it writes its file in.
    static std::filesystem::path discoveryFolder(const Variable& variable);
    // This process's discovery folder, then the folders the running
    // emulators of these AVD folders (told by each AVD's lock) write in: an
    // emulator started from another session (a desktop's, with its own
    // XDG_RUNTIME_DIR, or a client's that passed none) is found all the same,
    // and no other emulator of this user is.
    static Folders discoveryFolders(const Folders& avdFolders);
    // The same for every AVD of an AVD home.
    static Folders discoveryFolders(const std::filesystem::path& avdHome);
    // The live emulators whose discovery files lie in the folders, in listing
    // order; stale files are skipped.
    static std::vector<Running> running(const Folders& folders, const ProcessList& processes = ProcessList::machine());
    static std::vector<Running> running(const std::filesystem::path& folder,
                                        const ProcessList& processes = ProcessList::machine()) {
        return running(Folders{folder}, processes);
    }
    // The endpoint of the emulator adb calls by the serial: the first live
    // file's, else the first file's.
    static std::optional<EmulatorEndpoint> forSerial(const std::string& serial, const Folders& folders);
    static std::optional<EmulatorEndpoint> forSerial(const std::string& serial, const std::filesystem::path& folder) {
        return forSerial(serial, Folders{folder});
    }
    // The live process of the emulator adb calls by the serial: that of its
    // discovery file, else the console's owner.
    static std::optional<std::int32_t> pid(const std::string& serial, const Folders& folders,
                                           const ProcessList& processes = ProcessList::machine());
    static std::optional<std::int32_t> pid(const std::string& serial, const std::filesystem::path& folder,
                                           const ProcessList& processes = ProcessList::machine()) {
        return pid(serial, Folders{folder}, processes);
    }
    // The live emulator of this user's a discovery file's name
    // ("pid_<digits>…") names (AVDFiles::isOwnEmulatorProcess): only the
    // user's own emulator writes one, so a file naming anything else was left
    // by one that ended and its id went on to another process.
    static std::optional<std::int32_t> pidOfFile(const std::filesystem::path& file,
                                                 const ProcessList& processes = ProcessList::machine());
    // The emulator of this user that holds the listeners on the serial's
    // console port, as the process list shows it: what finds one whose discovery file lies in a runtime folder this
    // process doesn't know (the session that started it had another) and
    // whose AVD's lock lies in an AVD home it doesn't know either.
    static std::optional<std::int32_t> consoleOwner(const std::string& serial,
                                                    const ProcessList& processes = ProcessList::machine());
    // The discovery files of the serial's console port: each file's values
    // and its live process, in listing order; when none of the folders holds
    // a live one, those of the folder the console's owner writes in follow.
    static std::vector<std::pair<Values, std::optional<std::int32_t>>> files(
        const std::string& serial, const Folders& folders, const ProcessList& processes = ProcessList::machine());
    static std::vector<std::pair<Values, std::optional<std::int32_t>>> files(const std::string& serial,
                                                                             const std::filesystem::path& folder) {
        return files(serial, Folders{folder});
    }
    // The launch arguments of a command line (quoted arguments when it holds
    // a double quote, else blank-separated words) without the program and the
    // well-known ones the system itself passes.
    static std::vector<std::string> otherFlagsIn(const std::string& commandLine);
};

}  // namespace tolvane
