#pragma once
// An Android engine made, and not started, for the online virtual phone of
// OnlineAndroidPhone.h: for the operations that are adb commands alone. The
// process clock is a manual one that moves while the test's thread sleeps
// on it, so the engine's screen watches take no time. The phone's own
// answers (its shell through the test's adb) judge the effects. A started
// engine is AndroidEngineThroughAdb.h's.
#include <memory>
#include <string>

#include "ManualClockRunner.h"
#include "OnlineAndroidPhone.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "androidengine/AndroidEngine.h"
#include "foundation/Text.h"

namespace tolvane::testing {

// The virtual phone's test app.
inline const std::string testAppPackage = "com.vantorel.tolvane.testapp";

struct AndroidEngineOnPhone : OnlineAndroidPhone {
    // A phone record (reached at "127.0.0.1:<port>", so over Wi-Fi as far as
    // the engine knows), or an emulator's with the same serial.
    enum class Kind { phone, emulator };
    explicit AndroidEngineOnPhone(Kind kind = Kind::phone) {
        runner.followThisThread();
        engine = AndroidEngine::make(record(kind == Kind::emulator),
                                     AndroidEngine::Parts{nullptr, nullptr, nullptr, client.sdk});
    }

    DeviceRecord record(bool asEmulator) const {
        if (asEmulator) {
            AndroidEmulator emulator;
            emulator.avdName = "Virtual_Pixel";
            emulator.name = "Virtual Pixel";
            emulator.serial = phone.serial();
            emulator.state = AndroidEmulator::State::booted;
            DeviceRecord record(emulator);
            record.name = "Virtual Pixel";
            return record;
        }
        AndroidPhone facts("VIRTUAL9", {AndroidPhone::Link{false, phone.serial(), AndroidPhone::State::online}});
        facts.deviceName = "Test Pixel";
        DeviceRecord record(facts);
        record.name = "Test Pixel";
        return record;
    }

    // The phone's answer to a shell line, trimmed.
    std::string answer(const std::string& line) const { return text::trimmed(shell(line).out); }
    // The package the phone's activity manager has resumed.
    std::string resumed() const {
        const auto dump = answer("dumpsys activity activities");
        const auto at = dump.find("mResumedActivity: ActivityRecord{");
        if (at == std::string::npos) return {};
        const auto line = dump.substr(at, dump.find('\n', at) - at);
        const auto words = text::blankSeparatedWords(line);
        return words.size() > 3 ? std::string(words[3].substr(0, words[3].find('/'))) : std::string();
    }

    ScopedManualClock clock;
    ManualClockRunner runner{clock.get()};
    std::shared_ptr<AndroidEngine> engine;
};

// An engine for "Work Phone" whose adb is a script (ScriptedADB.h): each
// call is recorded in the folder, and the body answers it. Also on a manual
// clock that moves while the test's thread sleeps.
struct ScriptedAndroidEngine {
    struct Options {
        std::string serial = "R5CT1";  // adb's serial; a cabled phone's by default
        bool emulator = false;
        std::optional<std::int64_t> apiLevel{};
    };
    explicit ScriptedAndroidEngine(const std::string& body) : ScriptedAndroidEngine(body, Options{}) {}
    ScriptedAndroidEngine(const std::string& body, const Options& options) : sdk(scriptedADB(folder, body)) {
        DeviceRecord record;
        if (options.emulator) {
            AndroidEmulator facts;
            facts.avdName = "Work_Phone";
            facts.serial = options.serial;
            facts.apiLevel = options.apiLevel;
            record = DeviceRecord(facts);
        } else {
            AndroidPhone facts("R5CT1", {AndroidPhone::Link{options.serial.find(':') == std::string::npos,
                                                            options.serial, AndroidPhone::State::online}});
            facts.apiLevel = options.apiLevel;
            record = DeviceRecord(facts);
        }
        record.name = "Work Phone";
        engine = AndroidEngine::make(record, AndroidEngine::Parts{nullptr, nullptr, nullptr, sdk});
        runner.followThisThread();
    }
    // How many adb calls held the fragment.
    std::size_t calls(const std::string& fragment = "-s") const { return callsMatching(folder, fragment); }

    TempDir folder;
    AndroidSDK sdk;
    ScopedManualClock clock;
    ManualClockRunner runner{clock.get()};
    std::shared_ptr<AndroidEngine> engine;
};

}  // namespace tolvane::testing
