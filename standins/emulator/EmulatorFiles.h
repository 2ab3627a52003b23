#pragma once
// The files a running emulator keeps for others to find it: its discovery
// file "pid_<pid>.ini" (console and adb ports, AVD, command line, gRPC port
// and authorisation), "hardware-qemu.ini" with the GPU mode it chose and
// "hardware-qemu.ini.lock" with its process id in the AVD folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tolvane::emulator {

struct DiscoveryRecord {
    std::string avd;
    std::uint16_t console = 0;
    std::uint16_t adb = 0;
    std::uint16_t grpcPort = 0;  // 0: none
    std::optional<std::string> token;
    std::string commandLine;  // each argument in double quotes
};

class EmulatorFiles {
public:
    EmulatorFiles(std::filesystem::path avdFolder, std::filesystem::path discoveryFolder);

    // Takes the AVD's lock; false when a live process holds it. A lock left
    // by a process that is gone is taken over. Throws std::system_error
    // when the lock file can't be written.
    bool lock();
    // Writes the discovery file and hardware-qemu.ini.
    void writeRunning(const DiscoveryRecord& record, const std::string& gpuMode,
                      const std::map<std::string, std::string>& config);
    // Where JWK files for the gRPC service go, and the file that lists the
    // keys it loaded (both beside the discovery file, removed with it).
    std::filesystem::path keysFolder() const;
    std::filesystem::path activeKeysFile() const;
    // Removes what writeRunning and lock made; never fails.
    void remove();

private:
    std::filesystem::path avdFolder_;
    std::filesystem::path discoveryFolder_;
    bool locked_ = false;
    bool wrote_ = false;
};

}  // namespace tolvane::emulator
