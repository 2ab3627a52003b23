#pragma once
// A running emulator's discovery file as the emulator writes it, for tests
// of what reads it: "pid_<this process>.ini" (a live process) in the
// folder, for console port 5554 ("emulator-5554") with its gRPC service at
// `grpcPort`. `more` adds lines; `flags` adds quoted launch arguments.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace tolvane::testing {

inline std::filesystem::path writeEmulatorDiscoveryFile(const std::filesystem::path& folder, std::uint16_t grpcPort,
                                                        const std::string& more = "", const std::string& flags = "") {
    std::filesystem::create_directories(folder);
    const auto file = folder / ("pid_" + std::to_string(::getpid()) + ".ini");
    writeFile(file, "avd.name=Pixel_9\navd.id=Pixel_9\nport.serial=5554\nport.adb=5555\ngrpc.port=" +
                        std::to_string(grpcPort) +
                        "\ncmdline=\"/sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64\" \"-avd\" \"Pixel_9\"" + flags +
                        "\n" + more);
    return file;
}

}  // namespace tolvane::testing
