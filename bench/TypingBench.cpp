// type_text's typing stage end to end on a booted virtual iPhone: 200
// characters into the test app's focused Name field, emptied first, until
// the field has been read back. Plain ASCII goes in as HID key strokes of
// the keyboard route's layout; a Cyrillic text, which no key of a US
// keyboard types, is pasted through the device clipboard while the Russian
// keyboard is in front. Manual time per typing; the time per character as a
// counter.
//
// The stand-in xcrun and the device program are the ones built beside this
// program; the simulator and the learned layouts live in a temporary folder.
//
//   build-release/bin/TypingBench

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchRun.h"
#include "BenchSimulators.h"
#include "foundation/Text.h"
#include "typingtools/TypeIntoField.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

const std::size_t typedCharacters = bench::count<std::size_t>(200, 20);

// The phone, with the test app's Name field focused.
bench::EnginePhone& typingPhone() {
    static bench::EnginePhone& phone = [] () -> bench::EnginePhone& {
        // Learned layouts are saved in the user's settings: keep them in a
        // folder that goes away.
        char folder[] = "/tmp/tolvane-bench-config-XXXXXX";
        if (!::mkdtemp(folder)) throw std::runtime_error("can't make a temporary folder");
        ::setenv("XDG_CONFIG_HOME", folder, 1);
        bench::atEnd([made = std::string(folder)] {
            std::error_code error;
            std::filesystem::remove_all(made, error);
        });
        static bench::EnginePhone made("Typing iPhone");
        made.engine().tap(made.pointOf(made.frameOf("name")));
        const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
        while (SteadyClock::now() < deadline) {
            bool focused = false;
            for (const auto& e : SimulatorAccessibility::read(made.device(), false).elements)
                if (e.identifier == "name" && e.isFocused) focused = true;
            if (focused) return made;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the Name field didn't take the focus");
    }();
    return phone;
}

// The pattern repeated to `typedCharacters` user-perceived characters.
std::string repeated(const std::string& pattern) {
    std::string text;
    const auto characters = text::graphemes(pattern);
    for (std::size_t i = 0; i < typedCharacters; ++i) text += characters[i % characters.size()];
    return text;
}

void typeInto(benchmark::State& state, const std::string& text) {
    auto& phone = typingPhone();
    const auto& engine = phone.enginePointer();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const auto result =
            TolvaneTools::typeIntoField(text, true, false, std::nullopt, std::nullopt, engine->device(), engine);
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        if (result.note) state.SetLabel(*result.note);
    }
    state.counters["ms_per_character"] = seconds * 1000 / double(state.iterations() * typedCharacters);
}

// The device's current keyboard and the next ones.
void keyboards(bench::EnginePhone& phone, const std::vector<std::string>& modes) {
    std::vector<std::string> words{"simctl", "spawn", phone.udid(), "defaults", "write",
                                   "com.apple.keyboard.preferences", "KeyboardsCurrentAndNext", "-array"};
    words.insert(words.end(), modes.begin(), modes.end());
    phone.xcrun(words);
}

// With the Russian keyboard in front, whose keys don't type what a US
// keyboard's say, the whole text is pasted at once.
void PasteCyrillic(benchmark::State& state) {
    auto& phone = typingPhone();
    keyboards(phone, {"ru_RU", "en_US@sw=QWERTY;hw=Automatic"});
    typeInto(state, repeated("\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 "));
}
BENCHMARK(PasteCyrillic)->UseManualTime()->Iterations(bench::iterations(3))->Unit(benchmark::kMillisecond);

// Then the US keyboard: the keys route's keys type the text. (Run second:
// once keys typed into the app, it is known to read them with US, and would
// get keys also under the Russian keyboard.)
void TypeASCIIWithKeys(benchmark::State& state) {
    auto& phone = typingPhone();
    keyboards(phone, {"en_US@sw=QWERTY;hw=Automatic"});
    typeInto(state, repeated("The quick brown fox, 42 jumps. "));
}
BENCHMARK(TypeASCIIWithKeys)->UseManualTime()->Iterations(bench::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
