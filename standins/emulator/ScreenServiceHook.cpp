#include "ScreenServiceHook.h"

namespace tolvane::emulator {

std::shared_ptr<void> startScreenService(androiddevice::PhoneDevice& phone, std::uint16_t port,
                                         const ScreenServiceAuth& auth, const EmulatorFacts& facts) {
    return std::make_shared<ScreenService>(phone, port, auth, facts);
}

}  // namespace tolvane::emulator
