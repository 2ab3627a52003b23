#include "ScreenServiceHook.h"

namespace tolvane::emulator {

// The gRPC screen service is not served yet: the discovery file still names
// the port held for it.
std::shared_ptr<void> startScreenService(androiddevice::PhoneDevice&, std::uint16_t, const ScreenServiceAuth&) {
    return nullptr;
}

}  // namespace tolvane::emulator
