#pragma once
// Where an engine's connection to its device stands. The engine replaces
// the whole value whenever something in it changes.
#include <optional>
#include <string>
#include <string_view>

#include "devices/DeviceIssue.h"
#include "foundation/EnumTable.h"

namespace tolvane {

struct EngineStatus {
    enum class Phase { idle, preparing, connecting, streaming, needsAttention, failed, stopped };

    Phase phase;
    std::string message;        // a short status text, in the user's language
    bool inputReady;            // input sent now reaches the device
    std::string mirrorPath;     // how the picture reaches the Mac; empty when there is none
    std::string codec;          // the picture's video codec; empty until known
    std::string mirrorQuality;  // the quality the picture streams in; empty when there is none
    std::optional<DeviceIssue> issue;  // the problem that holds the engine up
    bool slowWiFi = false;      // the Wi-Fi link is too slow for the high-quality picture

    EngineStatus(Phase phase, std::string message, bool inputReady, std::string mirrorPath, std::string mirrorQuality,
                 std::optional<DeviceIssue> issue = std::nullopt)
        : phase(phase),
          message(std::move(message)),
          inputReady(inputReady),
          mirrorPath(std::move(mirrorPath)),
          mirrorQuality(std::move(mirrorQuality)),
          issue(std::move(issue)) {}

    // Every engine starts with this status: idle, "Idle" in the user's
    // language (looked up once, on first use), no input, no picture.
    static const EngineStatus& idle();

    bool operator==(const EngineStatus&) const = default;
};

template <>
struct EnumTraits<EngineStatus::Phase> {
    using E = EngineStatus::Phase;
    static constexpr EnumTable<E, std::string_view, 7> table{{{
        {E::idle, "idle"},
        {E::preparing, "preparing"},
        {E::connecting, "connecting"},
        {E::streaming, "streaming"},
        {E::needsAttention, "needsAttention"},
        {E::failed, "failed"},
        {E::stopped, "stopped"},
    }}};
};

}  // namespace tolvane
