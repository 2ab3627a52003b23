#pragma once
// Where the emulator starts its gRPC screen service, once the phone runs.
#include <cstdint>
#include <memory>

#include "ScreenService.h"

namespace tolvane::emulator {

// Starts the screen service for the phone on 127.0.0.1:port, checking the
// given authorisation. The port is held for it by the caller (bound with
// SO_REUSEADDR, never listening) so nobody else takes it meanwhile. The
// service lives as long as the returned handle; none when this build serves
// no gRPC.
std::shared_ptr<void> startScreenService(androiddevice::PhoneDevice& phone, std::uint16_t port,
                                         const ScreenServiceAuth& auth, const EmulatorFacts& facts = {});

}  // namespace tolvane::emulator
