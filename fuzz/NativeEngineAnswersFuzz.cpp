// A real device's answers to the engine's JSON requests, read by the
// engine's own operations as they arrive through the bridge's reply
// callback: the first byte picks the operation (low four bits), whether the
// answer is a success (bit 4) and the device (bits 5 to 7); the answer's
// JSON text runs to the first NUL byte and its bytes are what follows.
// Display reports go straight to applyDisplayReport. Every operation ends
// with a result or a TolvaneError; readings stay within their ranges.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceProcess.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceSettings.h"
#include "engine/PasteboardContents.h"
#include "engine/SensorUsage.h"
#include "foundation/Json.h"
#include "fuzz/FuzzSupport.h"
#include "nativeengine/NativeEngine.h"
#include "xcode/DeviceCtl.h"

namespace {

using namespace tolvane;

// The answer the next request gets, and where the bridge delivers it.
struct Answer {
    bool ok = true;
    std::string json;
    std::vector<std::uint8_t> data;
};
Answer current;

struct Callbacks {
    void* context = nullptr;
    tb_reply_callback reply = nullptr;
};

// A bridge whose one session answers every request at once with `current`,
// through the reply callback the engine gave it, as the bridge would.
NativeBridge answeringBridge(std::shared_ptr<Callbacks> callbacks) {
    NativeBridge bridge = NativeBridge::flat();
    static char handle;
    bridge.create = [callbacks](const std::string&, void* context, tb_event_callback, tb_video_callback,
                                tb_reply_callback reply) -> NativeBridge::Handle {
        callbacks->context = context;
        callbacks->reply = reply;
        return reinterpret_cast<NativeBridge::Handle>(&handle);
    };
    bridge.start = [](NativeBridge::Handle) { return 0; };
    bridge.stop = [](NativeBridge::Handle) {};
    bridge.free = [](NativeBridge::Handle) {};
    bridge.setTransport = [](NativeBridge::Handle, std::int32_t) {};
    bridge.setQuality = [](NativeBridge::Handle, std::int32_t) {};
    bridge.requestKeyframe = [](NativeBridge::Handle) { return 0; };
    bridge.key = [](NativeBridge::Handle, std::uint32_t, bool) { return 0; };
    bridge.button = [](NativeBridge::Handle, std::uint32_t, std::uint32_t, bool) { return 0; };
    bridge.touch = [](NativeBridge::Handle, const std::vector<TBContact>&) { return 0; };
    // It answers before it returns, then says the request wasn't queued, so
    // that the engine starts no time-out (a thread asleep for the request's
    // whole time-out) for a request already answered.
    bridge.request = [callbacks](NativeBridge::Handle, std::uint64_t id, const std::string&) {
        callbacks->reply(callbacks->context, id, current.ok ? 1 : 0, current.json.c_str(), current.data.data(),
                         current.data.size());
        return 1;
    };
    return bridge;
}

std::shared_ptr<NativeEngine> startedEngine(DeviceRecord record) {
    NativeEngine::Parts parts;
    parts.bridge = answeringBridge(std::make_shared<Callbacks>());
    parts.decodesFullColour = [] { return true; };
    parts.pointScaleProvider = [](const std::string&) { return 3.0; };
    parts.openURLWithDeviceCtl = [](const std::string&, const std::string&) {};
    auto engine = NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
    engine->start();
    return engine;
}

// One engine per kind of device for the whole run: an iPhone, a foldable,
// an iPad, an Apple TV and an Apple Watch.
NativeEngine& engineFor(std::uint8_t choice) {
    static const std::vector<std::shared_ptr<NativeEngine>> engines = [] {
        std::vector<std::shared_ptr<NativeEngine>> made;
        for (int kind = 0; kind < 5; ++kind) {
            DeviceRecord record("00008140-0009F8E7D6C5B4A" + std::to_string(kind), "Fuzzed device");
            if (kind == 0) record.deviceClass = "iPhone";
            if (kind == 1) record.productType = "iPhone19,4";
            if (kind == 2) record.deviceClass = "iPad";
            if (kind == 3) record.deviceClass = "AppleTV";
            if (kind == 4) record.deviceClass = "Watch";
            made.push_back(startedEngine(record));
        }
        return made;
    }();
    return *engines[choice % engines.size()];
}

bool isAnswerTurns(std::optional<std::int64_t> turns) {
    return !turns || (*turns >= 0 && *turns <= 3);
}

void askEngine(NativeEngine& engine, int op) {
    switch (op) {
        case 0: {
            const auto report = readJson(current.json);
            if (report.is_object()) engine.applyDisplayReport(report);
            const auto display = engine.displayInfo();
            fuzz::check(display.panelTurns() >= 0 && display.panelTurns() <= 3, "the panel turns are a quarter turn");
            fuzz::check(isAnswerTurns(engine.orientationTurns()), "the orientation is a quarter turn");
            fuzz::check(isAnswerTurns(engine.deviceTurns()), "the device turns are a quarter turn");
            if (const auto scale = engine.pointScale())
                fuzz::check(std::isfinite(*scale) && *scale > 0, "a point scale is finite and positive");
            (void)engine.screenPoints();
            (void)engine.innerScreenPoints();
            (void)engine.contact(1, true, {0.25, 0.75});
            return;
        }
        case 1: {
            const auto answer = engine.requestTree(std::nullopt, false, 0);
            if (answer.tree)
                for (std::size_t i = 0; i < answer.tree->nodes.size(); ++i)
                    fuzz::check(answer.tree->nodes[i].index == static_cast<std::int64_t>(i),
                                "a node's index is its position");
            return;
        }
        case 2:
            for (const auto& app : engine.listApps()) fuzz::check(!app.bundleID.empty(), "a listed app has a bundle id");
            return;
        case 3:
            (void)engine.processPath(7);
            return;
        case 4:
            (void)engine.sensorUsage({"com.example.camera", "com.example.notes"});
            return;
        case 5:
            (void)engine.processes();
            return;
        case 6:
            (void)engine.isLocked();
            return;
        case 7:
            (void)engine.lockScreenShown();
            return;
        case 8: {
            const auto language = engine.lockdownLanguage();
            for (const auto& [wanted, locale] :
                 {std::pair<std::string, std::optional<std::string>>{"fr", std::nullopt}, {"en-GB", "en_GB"}}) {
                try {
                    (void)NativeEngine::resolveLanguage(wanted, locale, "Fuzzed device", language);
                } catch (const TolvaneError&) {
                }
            }
            (void)engine.deviceLanguage();
            return;
        }
        case 9:
            (void)engine.language();
            return;
        case 10:
            (void)engine.pasteboard();
            return;
        case 11:
            (void)engine.settings();
            return;
        case 12:
            (void)engine.screenshotPNG();
            return;
        case 13:
            (void)engine.accessibilityTree(false);
            return;
        default:
            return;
    }
}

}  // namespace

// The engine's background threads may still run when a leak check looks:
// what they keep in thread-local storage is not lost.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__cxa_thread_atexit_impl\nleak:tolvane::setCurrentThreadName\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string_view rest = fuzz::text(data + 1, size - 1);
    const auto nul = rest.find('\0');
    current.ok = (choice & 0x10) == 0;
    current.json = std::string(rest.substr(0, nul));
    current.data.clear();
    if (nul != std::string_view::npos) current.data.assign(data + 2 + nul, data + size);
    auto& engine = engineFor(static_cast<std::uint8_t>(choice >> 5));
    try {
        askEngine(engine, choice & 0x0f);
    } catch (const TolvaneError&) {
        // A failed answer, or one the operation refuses, ends as an error.
    }
    return 0;
}
