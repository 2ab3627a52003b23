#include <time.h>

#include <array>
#include <string>

#include "private/SimPlatform.h"

namespace tolvane::priv {

namespace {

// A kernel return code is system (6 bits), subsystem (12 bits) and code (14
// bits). The texts are the ones the platform's own error table gives.
constexpr int systemOf(int kern) { return (kern >> 26) & 0x3F; }
constexpr int subsystemOf(int kern) { return (kern >> 14) & 0xFFF; }
constexpr int codeOf(int kern) { return kern & 0x3FFF; }

constexpr std::array<const char*, 6> kernTexts{
    "(os/kern) successful",        "(os/kern) invalid address", "(os/kern) protection failure",
    "(os/kern) no space available", "(os/kern) invalid argument", "(os/kern) failure",
};

constexpr std::array<const char*, 22> ipcSendTexts{
    "(ipc/send) no error",
    "(ipc/send) send in progress",
    "(ipc/send) invalid data",
    "(ipc/send) invalid destination port",
    "(ipc/send) timed out",
    "(ipc/send) will notify",
    "(ipc/send) notify in progress",
    "(ipc/send) interrupted",
    "(ipc/send) msg too small",
    "(ipc/send) invalid reply port",
    "(ipc/send) invalid port right",
    "(ipc/send) invalid notify port",
    "(ipc/send) invalid memory",
    "(ipc/send) no msg buffer",
    "(ipc/send) send too large",
    "(ipc/send) invalid msg-type",
    "(ipc/send) invalid msg-header",
    "(ipc/send) invalid msg-trailer",
    "(ipc/send) unused error",
    "(ipc/send) unused error",
    "(ipc/send) unused error",
    "(ipc/send) out-of-line buffer too large",
};

constexpr int systemKern = 0;
constexpr int systemIpc = 4;
constexpr int subsystemIpcSend = 0;

}  // namespace

std::string machErrorString(int kern) {
    const int system = systemOf(kern), subsystem = subsystemOf(kern);
    const auto code = static_cast<std::size_t>(codeOf(kern));
    if (system == systemKern && subsystem == 0) {
        if (code < kernTexts.size()) return kernTexts[code];
        return "(os/kern) unknown error code";
    }
    if (system == systemIpc && subsystem == subsystemIpcSend) {
        if (code < ipcSendTexts.size()) return ipcSendTexts[code];
        return "(ipc/send) unknown error code";
    }
    return "unknown error code";
}

std::uint64_t machAbsoluteTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace tolvane::priv
