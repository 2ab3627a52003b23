#pragma once
// Three plain functions around the simulator kit's legacy input client, so
// that the code above needs neither the kit's class nor the platform's
// exceptions: create the client for a device, send one ready-made message,
// and make the error value both report.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"

namespace tolvane::priv {

class Device;
class LegacyHIDClient;

// A platform error value: a domain, a code and the text to show.
struct NativeError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    bool operator==(const NativeError&) const = default;
};

// Domain "TLLegacyHIDClient", code 1.
NativeError TLLegacyHIDError(std::string text);

// The client for `device`, with the kit loaded from `simulatorKit`; null on
// failure, with the reason in `error` when one is given: "Xcode's
// SimulatorKit didn't load (<loader message|not found>)", "this Xcode's
// SimulatorKit has no SimDeviceLegacyHIDClient", the reason (else the name)
// of an exception the kit raised, or "the simulator refused SimulatorKit's
// input client".
std::shared_ptr<LegacyHIDClient> TLLegacyHIDClientCreate(Device& device, const std::filesystem::path& simulatorKit,
                                                         std::optional<NativeError>* error);

// Hands the kit a private copy of `message`. `completion` runs on `queue`
// when the kit has handled it, or at once on this thread, before returning,
// when sending could not start ("out of memory", or an exception's reason).
void TLLegacyHIDClientSend(LegacyHIDClient& client, const std::vector<std::uint8_t>& message,
                           std::shared_ptr<DispatchQueue> queue,
                           std::function<void(std::optional<NativeError>)> completion);

}  // namespace tolvane::priv
