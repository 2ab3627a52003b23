// What a client may send a virtual device's services once its frames are
// read: a raw port message, a legacy input message, or any typed value to
// the HID, display-information, device, look-up or accessibility services.
// Each is served or refused with a service error; none brings the device
// down. The first byte picks the service, the rest is the message.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "private/DeviceWire.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"
#include "simdevice/VirtualDevice.h"

namespace {

using namespace tolvane;
using namespace tolvane::simdevice;
namespace protocol = priv::virtualdevice;

DeviceServices& hostedServices() {
    static DeviceServices* const services = [] {
        // In the run's own folder, which goes when the run ends.
        const auto folder = fuzz::scratchFile("device");
        DeviceOptions options;
        options.udid = "F0E1D2C3-B4A5-4697-8879-6A5B4C3D2E1F";
        options.productType = "iPhone18,1";
        options.dataPath = folder / "data";
        options.runtimePath = folder / "runtime";
        std::filesystem::create_directories(options.dataPath);
        std::filesystem::create_directories(options.runtimePath);
        auto* device = new VirtualDevice(options);
        return new DeviceServices(*device);
    }();
    return *services;
}

}  // namespace

// Fontconfig keeps its caches for the process's life, and the hosted device
// draws for as long as the run lasts: what it holds at exit is no leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcairo.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& services = hostedServices();
    const std::span<const std::uint8_t> message(data + 1, size - 1);
    static const char* const valueServices[] = {
        protocol::hidDigitizerService, protocol::hidButtonService, protocol::hidVendorDefinedService,
        protocol::displayInfoService,  protocol::deviceService,    protocol::lookupService,
        protocol::accessibilityService,
    };
    const std::size_t pick = data[0] % (2 + std::size(valueServices));
    if (pick == 0) {
        services.sendToPort(message);
        return 0;
    }
    priv::XpcValue value;
    const char* service = protocol::legacyHIDService;
    if (pick == 1) {
        value = priv::XpcValue::dictionary({{"bytes", priv::XpcValue::data({message.begin(), message.end()})}});
    } else {
        auto decoded = priv::wire::decodeValue(message);
        if (!decoded.value) return 0;
        value = std::move(*decoded.value);
        service = valueServices[pick - 2];
    }
    auto session = services.open(service, [](priv::XpcValue) {}, nullptr);
    tolvane::fuzz::check(session != nullptr, "every service opens");
    for (bool request : {false, true}) {
        try {
            session->handle(value, request);
        } catch (const ServiceError&) {
        }
    }
    return 0;
}
