#pragma once
// Locks a booted virtual simulator of a stand-in simulator home, as a user
// who set a passcode and pressed the lock button would find it: the device
// sleeps, wakes to its Lock Screen, Home brings up the passcode keypad and
// only the passcode opens it. The request is the device's
// runtime/passcode.json, written whole with mode 0600 (the passcode goes on
// no command line); every new request locks again.
//
//   StandInSimulators sims;                  // or the --sim-home folder
//   auto udid = sims.create("Phone"); sims.boot(udid);
//   lockVirtualDevice(sims.home(), udid, "1234");
//
// With a passcode it returns once the stand-in reports the device locked
// (SpringBoard's lock state, which the simulator engine's isLocked() reads);
// without one the device shows a Lock Screen that Home opens, and it
// returns once the request is written. A device hosted in the test's own
// process is locked with VirtualDevice::lockWithPasscode instead.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace tolvane::testing {

inline std::filesystem::path virtualDeviceRuntime(const std::filesystem::path& simHome, const std::string& udid) {
    return simHome / "devices" / udid / "runtime";
}

// Whether the device's runtime/lockstate.json says a passcode locks it.
inline bool virtualDeviceReportsLocked(const std::filesystem::path& simHome, const std::string& udid) {
    const auto path = virtualDeviceRuntime(simHome, udid) / "lockstate.json";
    if (!std::filesystem::exists(path)) return false;
    const auto state = nlohmann::json::parse(readFile(path), nullptr, false);
    return state.is_object() && state.contains("locked") && state["locked"] == true;
}

inline void lockVirtualDevice(const std::filesystem::path& simHome, const std::string& udid,
                              const std::optional<std::string>& passcode,
                              std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto runtime = virtualDeviceRuntime(simHome, udid);
    if (!std::filesystem::is_directory(runtime)) throw std::runtime_error("the simulator " + udid + " isn't booted");
    const nlohmann::json request{{"passcode", passcode ? nlohmann::json(*passcode) : nlohmann::json(nullptr)},
                                 {"request", std::chrono::steady_clock::now().time_since_epoch().count()}};
    const auto text = request.dump();
    const auto temporary = runtime / ".passcode.json.new";
    std::filesystem::remove(temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("can't write " + temporary.string());
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) throw std::runtime_error("can't write " + temporary.string());
    std::filesystem::rename(temporary, runtime / "passcode.json");
    if (passcode && !waitUntil([&] { return virtualDeviceReportsLocked(simHome, udid); }, within))
        throw std::runtime_error("the simulator " + udid + " didn't lock");
}

}  // namespace tolvane::testing
