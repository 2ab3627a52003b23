// The Android engine's simulated location (the emulator console's
// arguments, recorded at the engine's adb-actions interface, since no
// emulator runs here; a phone's refusal) and display settings: the readers
// and the command line they make, and end to end on the virtual phone,
// applied and read back from its own settings.
#include <gtest/gtest.h>

#include <mutex>

#include "AndroidEngineOnPhone.h"
#include "FakeEmulatorConsole.h"
#include "Refusal.h"
#include "ScriptedADB.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "android/ADBCommands.h"
#include "android/AndroidSettingsMemory.h"
#include "androidengine/AndroidEngine.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;
using tolvane::testing::AndroidEngineOnPhone;
using tolvane::testing::callsMatching;
using tolvane::testing::plainFailure;
using tolvane::testing::scriptedADB;
using tolvane::testing::TempDir;

namespace {

// The emulator console as the engine reaches it: what it was asked, with an
// answer or a refusal that the test chooses.
class RecordingGeoConsole : public AndroidCommands {
  public:
    // The location tests never look at the other overrides; they return empty answers just so the
    // class can be built.
    std::vector<std::uint8_t> execOut(const std::string&, const std::string&, double) const override { return {}; }
    void push(const std::filesystem::path&, const std::string&, const std::string&, double) const override {}
    // The engine calls through a const interface, which is why the recorded lists and their mutex
    // are mutable.
    std::string emulatorConsole(const std::vector<std::string>& arguments, const std::string& serial) const override {
        std::lock_guard lock(mutex);
        calls.push_back(arguments);
        serials.push_back(serial);
        // Thrown after the call is recorded, so a refused command still appears in seen().
        if (failing) throw TolvaneError("The emulator said: bad");
        return "OK\n";
    }
    std::vector<DeviceCtl::AppInfo> listApps(const std::string&) const override { return {}; }
    bool insertText(const std::string&, const std::string&, const std::string&) const override { return false; }

    // Returns a copy made under the lock, so a test can look through it while another thread adds
    // a call.
    std::vector<std::vector<std::string>> seen() const {
        std::lock_guard lock(mutex);
        return calls;
    }

    mutable std::mutex mutex;
    mutable std::vector<std::vector<std::string>> calls;
    // Filled under the same lock as calls, so serials[i] belongs to calls[i].
    mutable std::vector<std::string> serials;
    bool failing = false;
};

// An engine whose one working part is the console. The other parts are null or empty, so it suits
// tests of locations and not those that need adb. The serial set here is the one the engine must
// hand to the console with each fix.
std::shared_ptr<AndroidEngine> emulatorEngine(const std::shared_ptr<RecordingGeoConsole>& console) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    emulator.serial = "emulator-5554";
    DeviceRecord record(emulator);
    record.name = "Pixel 9";
    return AndroidEngine::make(record, AndroidEngine::Parts{nullptr, console, nullptr, AndroidSDK{}});
}

using Args = std::vector<std::string>;

}  // namespace

TEST(AndroidEngineSettings, EmulatorLocations) {
    auto console = std::make_shared<RecordingGeoConsole>();
    auto engine = emulatorEngine(console);

    engine->setLocation(48.8584, 2.2945);
    // The order flips on the way: setLocation takes latitude first, while the console's geo fix
    // wants longitude first.
    EXPECT_EQ(console->seen().back(), (Args{"geo", "fix", "2.2945", "48.8584"}));
    EXPECT_EQ(console->serials.back(), "emulator-5554");
    EXPECT_EQ(engine->simulatedLocation(), SimulatedLocation::coordinate({48.8584, 2.2945}));
    engine->setLocation(10, -3);
    // Whole numbers keep a decimal, so 10 goes out as "10.0" and -3 as "-3.0".
    EXPECT_EQ(console->seen().back(), (Args{"geo", "fix", "-3.0", "10.0"}));

    engine->clearLocation();
    // The console is not told to forget a place. Clearing sends one more fix, to a fixed default
    // place, and the engine then reports that nothing is simulated.
    EXPECT_EQ(console->seen().back(), (Args{"geo", "fix", "-122.0841", "37.422"}));
    EXPECT_EQ(engine->simulatedLocation(), std::nullopt);

    // A route plays from its first place; another place stops it, keeping
    // the new one.
    const LocationRoute route("walk", {{1, 2}, {1.001, 2.001}}, 1);
    engine->startLocationRoute(route);
    // This reads the newest call straight after the start, so the first place has to be sent
    // before startLocationRoute returns. The place {1, 2} arrives as 2.0 1.0, longitude first
    // again.
    EXPECT_EQ(console->seen().back(), (Args{"geo", "fix", "2.0", "1.0"}));
    // While a route plays, the engine reports the whole route and not the place it has reached.
    EXPECT_EQ(engine->simulatedLocation(), SimulatedLocation::route(route));
    engine->setLocation(5, 6);
    EXPECT_EQ(engine->simulatedLocation(), SimulatedLocation::coordinate({5, 6}));

    // A console that refuses keeps what was simulated.
    console->failing = true;
    EXPECT_THROW(engine->setLocation(7, 8), TolvaneError);
    // Still the place from before the refusal: the engine may record a new place just when the
    // console has taken it, or it would report one the emulator never got.
    EXPECT_EQ(engine->simulatedLocation(), SimulatedLocation::coordinate({5, 6}));
    EXPECT_THROW(engine->startLocationRoute(LocationRoute("one", {{1, 1}}, 1)), TolvaneError);
}

TEST(AndroidEngineSettings, EmulatorLocationsThroughTheRealAdbToAConsole) {
    TempDir home;
    // adb looks in the home folder for the console's auth token, so HOME has to point to the
    // temporary folder before adb runs. Locals go in reverse order, so the console and this
    // override are gone before the folder is.
    tolvane::testing::ScopedEnv homeVariable("HOME", home.path().string());
    tolvane::testing::FakeEmulatorConsole console;
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    // adb finds an emulator's console through the port in its serial, so the serial must come from
    // the fake console and can't be made up.
    emulator.serial = console.serial();
    // Made without Parts, so the engine uses its own adb path instead of a recorder. It is
    // declared after the console and so is destroyed before it.
    auto engine = AndroidEngine::make(DeviceRecord(emulator));

    engine->setLocation(48.8584, 2.2945);
    // Compares the whole list, so this also shows that one setLocation sends exactly one command.
    EXPECT_EQ(console.commands(), (Args{"geo fix 2.2945 48.8584"}));
    engine->clearLocation();
    EXPECT_EQ(console.commands().back(), "geo fix -122.0841 37.422");

    // A route's places follow one another, a second apart.
    engine->startLocationRoute(LocationRoute("walk", {{1, 2}, {1.01, 2.01}}, 10));
    EXPECT_EQ(console.commands().back(), "geo fix 2.0 1.0");
    // Three commands have come so far: the fix, the clearing and the route's first place. The
    // fourth is the route's next step. The 60 s are a generous limit for a slow machine, not the
    // expected wait.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return console.commands().size() >= 4; }, std::chrono::seconds(60)));
    // Where the second step lands depends on the speed and the time passed, so the test asks no
    // more than that it has left the start.
    EXPECT_NE(console.commands()[3], "geo fix 2.0 1.0");
    engine->setLocation(5, 6);
    EXPECT_EQ(engine->simulatedLocation(), SimulatedLocation::coordinate({5, 6}));
}

TEST(AndroidEngineSettings, APhoneTakesNoSimulatedLocation) {
    auto console = std::make_shared<RecordingGeoConsole>();
    DeviceRecord record(AndroidPhone("R5CT1", {AndroidPhone::Link{true, std::string("R5CT1"), AndroidPhone::State::online}}));
    record.name = "Work Phone";
    // The phone gets a working console on purpose: if the engine tried to send a location anyway,
    // the recorder would show it.
    auto engine = AndroidEngine::make(record, AndroidEngine::Parts{nullptr, console, nullptr, AndroidSDK{}});
    const std::string refusal =
        "Work Phone is a real phone: Android takes a simulated location only from a mock location app (Developer "
        "options › Select mock location app). Tolvane simulates locations on Android emulators, iOS Simulators and "
        "iPhones.";
    EXPECT_EQ(plainFailure([&] { engine->setLocation(1, 2); }), refusal);
    EXPECT_EQ(plainFailure([&] { engine->clearLocation(); }), refusal);
    // Two places and a speed make a playable route, so the refusal can be blamed on the phone and
    // not on the route.
    EXPECT_EQ(plainFailure([&] { engine->startLocationRoute(LocationRoute("r", {{1, 2}, {3, 4}}, 10)); }), refusal);
    // All three calls must be refused before the console is reached, clearing included.
    EXPECT_TRUE(console->seen().empty());
    EXPECT_EQ(engine->simulatedLocation(), std::nullopt);
}

TEST(AndroidEngineSettings, TextSizesOfFontScales) {
    // A scale between two steps goes to a near one: 1.1 lies closer to 1.15, which is extraLarge,
    // than to 1.0, which is large. Scales beyond the ends stop at the end sizes, so 0 gives the
    // smallest and 3.0 the largest. NaN compares false with everything, so its answer has to be
    // pinned as well.
    const std::pair<double, const char*> cases[] = {
        {1.1, "extraLarge"},  {0.95, "medium"}, {1.4, "extraExtraLarge"}, {3.0, "accessibilityExtraExtraExtraLarge"},
        {0, "extraSmall"},    {0.85, "small"},  {1.0, "large"},           {std::nan(""), "extraSmall"},
        {0.825, "extraSmall"},
    };
    for (auto [scale, name] : cases) EXPECT_EQ(AndroidEngine::textSize(scale), name) << scale;
}

TEST(AndroidEngineSettings, SettingsAnswers) {
    using Appearance = DeviceSettings::Appearance;
    // The answer is read by position: night mode, font scale, animation scale, high contrast. The
    // empty line is skipped and the carriage return and spaces are trimmed, which leaves four
    // values. An animation scale of 0.5 is slower or faster but not off, so motion isn't reduced.
    auto read = AndroidEngine::settingsFromAnswer("Night mode: yes\n\n1.15\r\n0.5\n 0 \n");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->appearance, Appearance::dark);
    EXPECT_EQ(read->textSize, "extraLarge");
    EXPECT_EQ(read->reduceMotion, false);
    EXPECT_EQ(read->increaseContrast, false);
    // Ties the reader to the list of supported settings: adding a setting to one and not the other
    // fails here.
    EXPECT_EQ(read->present(), AndroidEngine::make(DeviceRecord("x", "x"))->supportedSettings());

    // "auto" is neither light nor dark, so the appearance stays unset. A font scale of null means
    // the phone never stored one, which reads as the normal size, large. The fifth line is
    // ignored.
    read = AndroidEngine::settingsFromAnswer("Night mode: auto\nnull\n0\n1\nextra");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->appearance, std::nullopt);
    EXPECT_EQ(read->textSize, "large");
    EXPECT_EQ(read->reduceMotion, true);
    EXPECT_EQ(read->increaseContrast, true);

    // A font scale that isn't a number leaves the text size unset without spoiling the other
    // values. A null animation scale counts as motion on, and for contrast "true" is not the
    // expected 1.
    read = AndroidEngine::settingsFromAnswer("Night mode: no\nbig\nnull\ntrue");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->appearance, Appearance::light);
    EXPECT_EQ(read->textSize, std::nullopt);
    EXPECT_EQ(read->reduceMotion, false);
    EXPECT_EQ(read->increaseContrast, false);

    // The line with one space doesn't count, so three values remain. With fewer than four the
    // positions can't be trusted, and nothing is returned.
    EXPECT_FALSE(AndroidEngine::settingsFromAnswer("Night mode: no\n \n1.0\n0\n"));
}

TEST(AndroidEngineSettings, TheLineThatAppliesAChange) {
    DeviceSettings change;
    change.reduceMotion = true;
    // One setting becomes three commands, since Android keeps separate scales for windows,
    // transitions and animators.
    EXPECT_EQ(AndroidEngine::settingsLine(change),
              "settings put global window_animation_scale 0; settings put global transition_animation_scale 0; "
              "settings put global animator_duration_scale 0");
    change = {};
    change.appearance = DeviceSettings::Appearance::light;
    change.textSize = "small";
    change.increaseContrast = false;
    // The commands come in a fixed order whatever was set first. A false contrast is written as 0,
    // which differs from an unset one, for which no command is made.
    EXPECT_EQ(AndroidEngine::settingsLine(change),
              "cmd uimode night no; settings put system font_scale 0.85; settings put secure "
              "high_text_contrast_enabled 0");
    change.textSize = "large";
    // The semicolon in the search pins the end of the number, so the scale must be written 1.0 and
    // not 1 or 1.05.
    EXPECT_NE(AndroidEngine::settingsLine(change).find("font_scale 1.0;"), std::string::npos);
    EXPECT_EQ(AndroidEngine::settingsLine({}), "");

    // Size names are matched by exact case. The change still holds a valid appearance and
    // contrast, yet no partial line comes back.
    change.textSize = "Large";
    EXPECT_EQ(plainFailure([&] { AndroidEngine::settingsLine(change); }), "Unknown text size Large");
    DeviceSettings sound;
    sound.audioOutput = DeviceSettings::AudioRoute::system();
    sound.volume = 3;
    // A supported setting beside the unsupported ones doesn't save the change: the whole of it is
    // refused, and the message names just the two that Android lacks.
    sound.appearance = DeviceSettings::Appearance::dark;
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { AndroidEngine::settingsLine(sound); }, ToolErrorCode::unsupported),
              "Android has no Sound or Sound Output setting");
}

TEST(AndroidEngineSettings, RefusedChangesRunNothing) {
    TempDir folder;
    DeviceRecord record(AndroidPhone("R5CT1", {AndroidPhone::Link{true, std::string("R5CT1"), AndroidPhone::State::online}}));
    record.name = "Work Phone";
    auto engine = AndroidEngine::make(record, AndroidEngine::Parts{nullptr, nullptr, nullptr, scriptedADB(folder, "")});
    DeviceSettings change;
    change.voiceOver = true;
    change.colorFilter = DeviceSettings::ColorFilter::grayscale;
    EXPECT_EQ(tolvane::testing::refusalMessage([&] { engine->apply(change); }, ToolErrorCode::unsupported),
              "Android has no VoiceOver or Color Filter setting");
    // adb is given the phone's serial after -s, so no such call means that no command went to the
    // phone.
    EXPECT_EQ(callsMatching(folder, "-s"), 0u);
    // A phone that answers too little.
    EXPECT_EQ(plainFailure([&] { engine->settings(); }), "Work Phone didn't report its settings");
}

TEST(AndroidEngineSettings, OnTheVirtualPhone) {
    auto defaults = UserDefaults::inMemory();
    // Set up before the engine, so that the engine and the checks below work on the same in-memory
    // store.
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    AndroidEngineOnPhone on;
    auto& engine = *on.engine;
    const auto udid = engine.device().udid.text();
    // Scales remembered from an earlier time, planted to see which changes drop them: the first
    // apply must leave them alone, the second must clear them.
    AndroidAnimationScaleMemory(defaults).remember({1, 1, 1}, udid);
    int scalesChanged = 0;
    engine.setOnAnimationScalesChange([&] { ++scalesChanged; });

    DeviceSettings change;
    change.appearance = DeviceSettings::Appearance::dark;
    change.textSize = "accessibilityMedium";
    change.increaseContrast = true;
    auto read = engine.apply(change);
    EXPECT_EQ(read.appearance, DeviceSettings::Appearance::dark);
    EXPECT_EQ(read.textSize, "accessibilityMedium");
    EXPECT_EQ(read.increaseContrast, true);
    EXPECT_EQ(on.answer("cmd uimode night"), "Night mode: yes");
    EXPECT_EQ(on.answer("settings get system font_scale"), "1.6");
    EXPECT_EQ(on.answer("settings get secure high_text_contrast_enabled"), "1");
    // No reduceMotion in this change, so the animation scales, their callback and the remembered
    // values stay untouched.
    EXPECT_EQ(scalesChanged, 0);
    EXPECT_TRUE(AndroidAnimationScaleMemory(defaults).recall(udid));

    change = {};
    change.reduceMotion = true;
    change.appearance = DeviceSettings::Appearance::light;
    read = engine.apply(change);
    EXPECT_EQ(read.reduceMotion, true);
    EXPECT_EQ(read.appearance, DeviceSettings::Appearance::light);
    for (const char* key : {"window_animation_scale", "transition_animation_scale", "animator_duration_scale"})
        EXPECT_EQ(on.answer(std::string("settings get global ") + key), "0") << key;
    // One call for the whole change, although three scales were written.
    EXPECT_EQ(scalesChanged, 1);
    // Setting reduceMotion outright makes the remembered scales out of date, so they must be gone,
    // or a later restore could undo the user's choice.
    EXPECT_FALSE(AndroidAnimationScaleMemory(defaults).recall(udid));
    // What apply returns is the state read back from the phone, so a fresh reading must match it
    // in full.
    EXPECT_EQ(engine.settings(), read);
}
