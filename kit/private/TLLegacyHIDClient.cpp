#include "private/TLLegacyHIDClient.h"

#include <new>

#include "private/SimPlatform.h"

namespace tolvane::priv {

namespace {
constexpr const char* legacyHIDDomain = "TLLegacyHIDClient";

std::string reasonOrName(const PlatformException& exception) {
    return exception.reason.empty() ? exception.name : exception.reason;
}
}  // namespace

NativeError TLLegacyHIDError(std::string text) { return NativeError{legacyHIDDomain, 1, std::move(text)}; }

std::shared_ptr<LegacyHIDClient> TLLegacyHIDClientCreate(Device& device, const std::filesystem::path& simulatorKit,
                                                         std::optional<NativeError>* error) {
    auto platform = simulatorPlatform();
    if (!platform) {
        if (error) *error = TLLegacyHIDError("Xcode's SimulatorKit didn't load (not found)");
        return nullptr;
    }
    auto& kit = platform->simulatorKit();
    if (auto loaderMessage = kit.load(simulatorKit.string())) {
        if (error)
            *error = TLLegacyHIDError("Xcode's SimulatorKit didn't load (" +
                                      (loaderMessage->empty() ? std::string("not found") : *loaderMessage) + ")");
        return nullptr;
    }
    if (!kit.hasLegacyHIDClientClass()) {
        if (error) *error = TLLegacyHIDError("this Xcode's SimulatorKit has no SimDeviceLegacyHIDClient");
        return nullptr;
    }
    std::shared_ptr<LegacyHIDClient> client;
    std::optional<NativeError> raised;
    if (auto caught = catchPlatformException([&] { client = kit.createLegacyHIDClient(device); }))
        raised = TLLegacyHIDError(reasonOrName(*caught));
    if (!client && error)
        *error = raised ? *raised : TLLegacyHIDError("the simulator refused SimulatorKit's input client");
    return client;
}

void TLLegacyHIDClientSend(LegacyHIDClient& client, const std::vector<std::uint8_t>& message,
                           std::shared_ptr<DispatchQueue> queue,
                           std::function<void(std::optional<NativeError>)> completion) {
    std::vector<std::uint8_t> copy;
    try {
        copy.assign(message.begin(), message.end());
    } catch (const std::bad_alloc&) {
        completion(TLLegacyHIDError("out of memory"));
        return;
    }
    auto caught = catchPlatformException([&] {
        client.send(std::move(copy), std::move(queue), [completion](std::optional<std::string> failure) {
            if (failure)
                completion(NativeError{"SimulatorKit", 0, *failure});
            else
                completion(std::nullopt);
        });
    });
    if (caught) completion(TLLegacyHIDError(reasonOrName(*caught)));
}

}  // namespace tolvane::priv
