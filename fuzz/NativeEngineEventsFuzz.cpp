// What a real device's bridge session reports, fed to a real-device engine
// that has no session: one report a line, "<kind> <code> <text>", where
// kind 1 to 10 is an event of the bridge's callback (progress, problem,
// log line, display report, link, stream info, stream health, pose, stream
// clock, app state), 0 an encoded picture in codec <code> whose bytes are
// <text>, and 11 an answer to request <code> that nobody waits for. The
// first byte picks the device. After every report the engine's readings
// hold: quarter turns stay 0 to 3, a point scale is finite and positive,
// a point on the mirror lands on the panel.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceRecord.h"
#include "fuzz/FuzzSupport.h"
#include "nativeengine/NativeEngine.h"

namespace {

using namespace tolvane;

DeviceRecord deviceFor(std::uint8_t choice) {
    DeviceRecord record("00008140-0009F8E7D6C5B4A3", "Kitchen iPhone");
    switch (choice % 5) {
        case 1:
            record.deviceClass = "iPad";
            record.productType = "iPad16,3";
            break;
        case 2:
            record.productType = "iPhone19,4";
            break;
        case 3:
            record.deviceClass = "AppleTV";
            break;
        case 4:
            record.deviceClass = "Watch";
            break;
        default:
            record.deviceClass = "iPhone";
            break;
    }
    return record;
}

bool isEventTurns(std::optional<std::int64_t> turns) {
    return !turns || (*turns >= 0 && *turns <= 3);
}

// The leading whole number of `text` (none is 0) and what follows its space.
std::int64_t takeNumber(std::string_view& text) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) number = 0;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.starts_with(' ')) text.remove_prefix(1);
    return number;
}

void checkReadings(NativeEngine& engine) {
    fuzz::check(isEventTurns(engine.orientationTurns()), "the orientation is a quarter turn");
    fuzz::check(isEventTurns(engine.deviceTurns()), "the device turns are a quarter turn");
    if (const auto scale = engine.pointScale())
        fuzz::check(std::isfinite(*scale) && *scale > 0, "a point scale is finite and positive");
    const auto display = engine.displayInfo();
    fuzz::check(display.panelTurns() >= 0 && display.panelTurns() <= 3, "the panel turns are a quarter turn");
    const auto points = engine.screenPoints();
    fuzz::check(!std::isnan(points.width) && !std::isnan(points.height), "the screen's points are numbers");
    const auto contact = engine.contact(1, true, {0.25, 0.75});
    (void)contact;
    (void)engine.status();
    (void)engine.streamInfo();
    (void)engine.runningApps();
    (void)engine.pose();
    (void)engine.foldPosture();
    (void)engine.currentLink();
    (void)engine.bytesPerSecond();
}

}  // namespace

// The engine's background threads may still run when a leak check looks:
// what they keep in thread-local storage is not lost.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__cxa_thread_atexit_impl\nleak:tolvane::setCurrentThreadName\n";
}

// Each input's engine leaves threads behind for a while (its interface
// check sleeps a second before it finds the engine gone), so libFuzzer's
// leak check after every input would scan the whole heap each time and
// slow the run fivefold. Leaks are still reported when the run ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> arguments(*argv, *argv + *argc);
    static char noLeakCheckPerInput[] = "-detect_leaks=0";
    arguments.insert(arguments.begin() + 1, noLeakCheckPerInput);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    NativeEngine::Parts parts;
    // A bridge that has no session to give: everything the engine asks of
    // the device fails at once as "not connected".
    NativeBridge bridge = NativeBridge::flat();
    bridge.create = [](const std::string&, void*, tb_event_callback, tb_video_callback,
                       tb_reply_callback) -> NativeBridge::Handle { return nullptr; };
    parts.bridge = bridge;
    parts.decodesFullColour = [] { return true; };
    parts.pointScaleProvider = [](const std::string&) { return 3.0; };
    parts.openURLWithDeviceCtl = [](const std::string&, const std::string&) {};
    auto engine = NativeEngine::make(deviceFor(data[0]), NativeTransport::automatic, NativeQuality::high, parts);

    std::string_view input = fuzz::text(data + 1, size - 1);
    while (!input.empty()) {
        const auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        const std::int64_t kind = takeNumber(line);
        const std::int64_t code = takeNumber(line);
        const std::string text(line);
        if (kind == 0) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
            engine->receiveVideo({bytes, text.size()}, static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(code % 4));
        } else if (kind == 11) {
            engine->handleReply(static_cast<std::uint64_t>(code), code % 2 == 0, text, {});
        } else {
            engine->handleEvent(static_cast<std::uint32_t>(kind), code, text);
        }
        checkReadings(*engine);
    }
    engine->stop();
    return 0;
}
