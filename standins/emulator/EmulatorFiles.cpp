#include "EmulatorFiles.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"

namespace tolvane::emulator {

namespace fs = std::filesystem;

namespace {

constexpr const char* lockName = "hardware-qemu.ini.lock";

bool alive(std::int64_t pid) { return pid > 0 && pid <= INT32_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

std::string ownFolderName() { return fmt::format("pid_{}.d", ::getpid()); }

}  // namespace

EmulatorFiles::EmulatorFiles(fs::path avdFolder, fs::path discoveryFolder)
    : avdFolder_(std::move(avdFolder)), discoveryFolder_(std::move(discoveryFolder)) {}

bool EmulatorFiles::lock() {
    const auto file = avdFolder_ / lockName;
    const auto pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            writeNewFile(file, pid);
            locked_ = true;
            return true;
        } catch (const std::system_error& e) {
            if (e.code().value() != EEXIST) throw;
        }
        const auto holder = text::decimalInteger(text::trimmed(paths::readContents(file).value_or("")));
        if (holder && alive(*holder)) return false;
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    return false;
}

fs::path EmulatorFiles::keysFolder() const { return discoveryFolder_ / ownFolderName() / "jwks"; }

fs::path EmulatorFiles::activeKeysFile() const { return discoveryFolder_ / ownFolderName() / "active.jwk"; }

void EmulatorFiles::writeRunning(const DiscoveryRecord& record, const std::string& gpuMode,
                                 const std::map<std::string, std::string>& config) {
    std::string hardware = "hw.gpu.mode = " + gpuMode + "\n";
    for (const char* key : {"hw.lcd.width", "hw.lcd.height", "hw.lcd.density", "hw.device.name"})
        if (auto it = config.find(key); it != config.end()) hardware += it->first + " = " + it->second + "\n";
    hardware += "avd.name = " + record.avd + "\n";
    writeFileReplacing(avdFolder_ / "hardware-qemu.ini", hardware);

    makeOwnerOnlyFolders(keysFolder());
    writeFileReplacing(activeKeysFile(), "{\"keys\":[]}", 0600);
    std::string discovery = fmt::format("port.serial={}\nport.adb={}\navd.name={}\navd.dir={}\navd.id={}\ncmdline={}\n",
                                        record.console, record.adb, record.avd, avdFolder_.string(), record.avd,
                                        record.commandLine);
    if (record.grpcPort) discovery += fmt::format("grpc.port={}\n", record.grpcPort);
    if (record.token) discovery += "grpc.token=" + *record.token + "\n";
    discovery += "grpc.jwks=" + keysFolder().string() + "\n";
    discovery += "grpc.jwk_active=" + activeKeysFile().string() + "\n";
    // Its token is a secret: the file is the user's alone.
    writeFileReplacing(discoveryFolder_ / fmt::format("pid_{}.ini", ::getpid()), discovery, 0600);
    wrote_ = true;
}

void EmulatorFiles::remove() {
    std::error_code ignored;
    if (wrote_) {
        fs::remove(discoveryFolder_ / fmt::format("pid_{}.ini", ::getpid()), ignored);
        fs::remove_all(discoveryFolder_ / ownFolderName(), ignored);
        fs::remove(avdFolder_ / "hardware-qemu.ini", ignored);
    }
    if (locked_) fs::remove(avdFolder_ / lockName, ignored);
    wrote_ = locked_ = false;
}

}  // namespace tolvane::emulator
