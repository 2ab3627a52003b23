#pragma once
// What the benchmarks on the virtual iPhone share: the real-device engine
// started on it as the app's session starts it, over USB through the
// usbmuxd socket that USBMUXD_SOCKET_ADDRESS names.
#include <chrono>
#include <memory>
#include <stdexcept>

#include "devices/DeviceRecord.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "support/TestSupport.h"

namespace tolvane::bench {

// The engine for `record` once it streams with input ready and its surface
// shows a first picture (within 90 s); throws when it doesn't, the engine
// stopped.
inline std::shared_ptr<NativeEngine> liveNativeEngine(const DeviceRecord& record) {
    auto engine = NativeEngine::make(record, NativeTransport::usb, NativeQuality::high);
    engine->start();
    const bool live = testing::waitUntil(
        [&] {
            const auto status = engine->status();
            return status.phase == EngineStatus::Phase::streaming && status.inputReady &&
                   engine->video()->frameSerial() > 0;
        },
        std::chrono::seconds(90));
    if (live) return engine;
    const auto message = engine->status().message;
    engine->stop();
    engine->released(30);
    throw std::runtime_error("the virtual iPhone's engine didn't go live: " + message);
}

}  // namespace tolvane::bench
