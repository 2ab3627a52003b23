// The simulator engine's language: refusals off iPhones and iPads, the
// commands, log lines and read-back check of a change on a simulator whose
// xcrun records and answers them, the Home Screen wait against scripted
// accessibility answers, and a virtual iPhone whose preferences and
// SpringBoard the stand-in keeps.
#include <gtest/gtest.h>

#include <regex>

#include "EngineTestSupport.h"
#include "HostedSimulatorPlatform.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "ScriptedAccessibilityDevice.h"
#include "TestSupport.h"
#include "engine/LanguageSwitching.h"
#include "kit/simulator/RecordingXcrun.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/Offload.h"
#include "simulator/Simctl.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using Strings = std::vector<std::string>;
using std::nullopt;

// The global domain as the simulator's defaults tool exports it.
std::string exportedLanguages(const Strings& languages, std::optional<std::string> locale) {
    PlistDictionary domain;
    if (!languages.empty()) {
        PropertyList::Array list;
        for (const auto& language : languages) list.emplace_back(language);
        domain.set("AppleLanguages", list);
    }
    if (locale) domain.set("AppleLocale", *locale);
    return PropertyList(domain).xml();
}

// The seconds a "[tag] language: Home Screen at 1.2 s" line gives; -1 when
// no such line was logged.
double homeScreenSeconds(const Strings& lines) {
    static const std::regex line(R"(\[.*\] language: Home Screen at (\d+\.\d) s)");
    for (const auto& text : lines) {
        std::smatch match;
        if (std::regex_match(text, match, line)) return std::stod(match[1]);
    }
    return -1;
}

Strings languageLines(const testing::LoggedInfo& logged) {
    Strings lines;
    for (const auto& text : logged.lines())
        if (text.find("] language: ") != std::string::npos) lines.push_back(text);
    return lines;
}

TEST(SimulatorEngineLanguage, WatchesTVsAndHeadsetsAreRefusedBeforeAnythingRuns) {
    testing::RecordingXcrun xcrun;
    const std::pair<const char*, const char*> cases[] = {
        {"Apple Watch", "watchOS"}, {"Apple TV", "tvOS"}, {"Apple Vision", "visionOS"}};
    for (const auto& [family, platform] : cases) {
        SCOPED_TRACE(family);
        auto engine = SimulatorEngine::make(testing::bootedSimulatorRecord("UDID", "Tongue", family));
        const std::string refusal = "Nothing was sent: Tongue is a " + std::string(platform) +
                                    " simulator: set_language changes iPhone and iPad simulators. Change its "
                                    "language in its Settings app, or run one app in a language with "
                                    "launch_app's language.";
        EXPECT_EQ(testing::refusalMessage([&] { engine->deviceLanguage(); }, ToolErrorCode::unsupported), refusal);
        EXPECT_EQ(testing::refusalMessage([&] { engine->setLanguage("fr", "fr_FR"); }, ToolErrorCode::unsupported),
                  refusal);
    }
    EXPECT_TRUE(xcrun.calls().empty());
}

// An iPhone engine (never started) on a hosted platform that has no
// accessibility interface, whose xcrun answers every language export alike.
struct HostedLanguagePhone {
    testing::RecordingXcrun xcrun;
    testing::InstalledHostedPlatform installed;
    testing::ScopedManualClock clock;
    testing::LoggedInfo logged;
    std::shared_ptr<SimulatorEngine> engine =
        SimulatorEngine::make(testing::bootedSimulatorRecord("UDID", "Tongue"));

    ~HostedLanguagePhone() {
        engine->stop();
        offload([] {});
    }
    void reports(const Strings& languages, std::optional<std::string> locale = "en_US") {
        xcrun.answer("simctl spawn UDID defaults export", exportedLanguages(languages, std::move(locale)));
    }
    DeviceLanguage set(const std::string& language, const std::optional<std::string>& locale = nullopt) {
        testing::ManualClockRunner runner(clock.get());
        return engine->setLanguage(language, locale);
    }
};

TEST(SimulatorEngineLanguage, AChangeWritesRestartsAndReadsBack) {
    HostedLanguagePhone phone;
    phone.reports({"en-GB", "de-DE"}, "de_DE");
    EXPECT_EQ(phone.engine->deviceLanguage(), (DeviceLanguage{{"en-GB", "de-DE"}, "de_DE", false}));

    // Written with "_", reported with "-": the same language.
    EXPECT_EQ(phone.set("en_GB"), (DeviceLanguage{{"en-GB", "de-DE"}, "de_DE", true}));

    auto calls = phone.xcrun.argumentLists();
    const Strings startupWait{"simctl", "spawn", "UDID", "notifyutil", "-1", "com.apple.springboard.finishedstartup"};
    const auto waits = std::count(calls.begin(), calls.end(), startupWait);
    EXPECT_EQ(waits, 1);
    // The start-up wait runs beside the restarts; everything else in order.
    calls.erase(std::remove(calls.begin(), calls.end(), startupWait), calls.end());
    const Strings exportGlobal{"simctl", "spawn", "UDID", "defaults", "export", "-g", "-"};
    EXPECT_EQ(calls, (std::vector<Strings>{
                         exportGlobal,
                         exportGlobal,
                         {"simctl", "spawn", "UDID", "defaults", "write", "-g", "AppleLanguages", "-array", "en_GB",
                          "en-GB", "de-DE"},
                         {"simctl", "spawn", "UDID", "defaults", "write", "-g", "AppleLocale", "-string", "en_DE"},
                         {"simctl", "spawn", "UDID", "launchctl", "kickstart", "-k",
                          "user/foreground/com.apple.chronod"},
                         {"simctl", "spawn", "UDID", "launchctl", "kickstart", "-k",
                          "user/foreground/com.apple.SpringBoard"},
                         exportGlobal,
                     }));

    const auto lines = languageLines(phone.logged);
    ASSERT_EQ(lines.size(), 3u);
    const std::string tag = "[" + phone.engine->device().logTag() + "]";
    EXPECT_EQ(lines[0], tag + " language: en_GB and en_DE written at 0.0 s; starting SpringBoard again");
    EXPECT_EQ(lines[1], tag + " language: SpringBoard started up at 0.4 s");
    // No accessibility interface: nothing to wait for but the settle.
    const double home = homeScreenSeconds(lines);
    EXPECT_GE(home, 0.4) << lines[2];
    EXPECT_LT(home, 2.0) << lines[2];
}

// The change stays written; the read-back only tells that the simulator
// doesn't show it.
TEST(SimulatorEngineLanguage, ALanguageThatDoesntComeFirstFails) {
    const std::pair<Strings, const char*> cases[] = {
        {{"de-DE", "fr"}, "Set Tongue's language to fr, but it reports de-DE first."},
        {{}, "Set Tongue's language to fr, but it reports none first."},
    };
    HostedLanguagePhone phone;
    for (const auto& [reported, failure] : cases) {
        phone.reports(reported);
        EXPECT_EQ(testing::plainFailure([&] { phone.set("fr"); }), failure);
    }
}

TEST(SimulatorEngineLanguage, FailuresBeforeTheRestartEndTheChange) {
    HostedLanguagePhone phone;
    // A region format that can't be read: nothing is written.
    phone.reports({"en-US"});
    EXPECT_EQ(testing::errorMessage([&] { phone.set("fr", "fr FR"); }),
              "locale \"fr FR\" isn't a region format: give one such as fr_FR, en_GB or ja_JP");
    EXPECT_EQ(phone.xcrun.calls().size(), 1u);

    // A write that fails: SpringBoard isn't touched.
    phone.xcrun.answer("simctl spawn UDID defaults write", "", 1, "Could not write domain\n");
    EXPECT_THROW(phone.set("fr"), Simctl::Failure);
    for (const auto& call : phone.xcrun.argumentLists())
        EXPECT_EQ(std::count(call.begin(), call.end(), "launchctl"), 0);
    EXPECT_TRUE(languageLines(phone.logged).empty());
}

// A hosted platform whose translator reads the accessibility answers of
// the scripted devices in its set.
class LanguageReadingPlatform final : public testing::HostedSimulatorPlatform {
public:
    priv::AccessibilityTranslation& accessibilityTranslation() override { return translation; }
    priv::VirtualAccessibilityTranslation translation;
};

struct HomeScreenCase {
    const char* what;
    int elements;  // the app element and its children
    bool appInFront;
    bool stopped;
};

// Sets a language on a simulator whose accessibility answers show the case's
// screen: the readings made while waiting for the Home Screen, and the
// seconds (of a manual clock) at which the wait and the settle ended.
std::pair<int, double> homeScreenWait(const HomeScreenCase& c) {
    const Uuid udid = Uuid::random();
    testing::RecordingXcrun xcrun;
    xcrun.answer("simctl spawn " + udid.string() + " defaults export", exportedLanguages({"fr"}, "fr_FR"));
    auto platform = std::make_shared<LanguageReadingPlatform>();
    priv::ScopedSimulatorPlatform installed(platform);
    auto device = std::make_shared<testing::ScriptedAccessibilityDevice>(udid);
    platform->set->add(device);
    const auto app = device->add(std::nullopt, "AXApplication", Rect(0, 0, 393, 852));
    for (int i = 1; i < c.elements; ++i) device->add(app, "AXButton", Rect(20, 100.0 * i, 353, 50));
    if (c.appInFront) device->setFrontmost(app);

    testing::ScopedManualClock clock;
    testing::LoggedInfo logged;
    auto engine = SimulatorEngine::make(testing::bootedSimulatorRecord(udid.string(), "Tongue"));
    if (c.stopped) engine->stop();
    {
        testing::ManualClockRunner runner(clock.get());
        // A stopped engine still reads the language back.
        EXPECT_EQ(engine->setLanguage("fr", nullopt), (DeviceLanguage{{"fr"}, "fr_FR", true}));
    }
    engine->stop();
    offload([] {});
    return {device->requests("frontmostApplication"), homeScreenSeconds(languageLines(logged))};
}

TEST(SimulatorEngineLanguage, AHomeScreenOfAFewElementsOrAStoppedEngineEndsTheWait) {
    const HomeScreenCase cases[] = {
        {"four elements", 4, true, false},
        {"a stopped engine", 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [readings, home] = homeScreenWait(c);
        EXPECT_EQ(readings, c.stopped ? 0 : 1);
        EXPECT_LT(home, 2.0);
    }
}

TEST(SimulatorEngineLanguage, TooFewElementsOrNoAppInFrontKeepTheWaitGoingForSixSeconds) {
    const HomeScreenCase cases[] = {
        {"three elements", 3, true, false},
        {"no app in front", 4, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [readings, home] = homeScreenWait(c);
        EXPECT_GT(readings, 10);
        EXPECT_GE(home, 6.4);
    }
}

// A virtual iPhone of the stand-in's: its defaults keep the languages, and
// a kickstart of SpringBoard starts a new home process that says so. Its
// Home Screen shows the icons of its apps, as a real one does.
class SimulatorEngineLanguageOnADevice : public testing::VirtualPhoneEngine {
protected:
    void bootHome(const std::string& name) {
        bootWithEngine(name);
        engine->start();
        ASSERT_TRUE(engine->status().inputReady);
    }
    Strings kickstarts() const {
        const auto text = testing::readFile(sims.home() / "devices" / udid / "runtime" / "kickstarts.log");
        Strings lines;
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1))
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
};

TEST_F(SimulatorEngineLanguageOnADevice, ASetLanguageReadsBackFirst) {
    bootHome("Tongue");
    ASSERT_EQ(engine->readAccessibilityTree().nodes.size(), 8u) << "the Home Screen and its seven icons";
    testing::LoggedInfo logged;
    const std::shared_ptr<DeviceEngine> asEngine = engine;
    auto switching = std::dynamic_pointer_cast<LanguageSwitching>(asEngine);
    ASSERT_TRUE(switching);

    EXPECT_EQ(switching->deviceLanguage(), (DeviceLanguage{{"en-US"}, "en_US", false}));
    EXPECT_EQ(switching->setLanguage("fr", nullopt), (DeviceLanguage{{"fr", "en-US"}, "fr_US", true}));
    EXPECT_EQ(switching->deviceLanguage(), (DeviceLanguage{{"fr", "en-US"}, "fr_US", false}));
    EXPECT_EQ(kickstarts(), (Strings{"user/foreground/com.apple.chronod", "user/foreground/com.apple.SpringBoard"}));

    // A locale given is stored as given; the languages keep their order.
    EXPECT_EQ(switching->setLanguage("de-DE", "de-ch"), (DeviceLanguage{{"de-DE", "fr", "en-US"}, "de_CH", true}));
    EXPECT_EQ(kickstarts().size(), 4u);

    const auto lines = languageLines(logged);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("language: fr and fr_US written at "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("language: SpringBoard started up at "), std::string::npos) << lines[1];
    EXPECT_GE(homeScreenSeconds(lines), 0) << lines[2];

    // The accessibility answers came back after the restarts.
    EXPECT_EQ(engine->readAccessibilityTree().nodes.size(), 8u);
}

// A region format set apart from the language carries keywords, which a
// new language keeps.
TEST_F(SimulatorEngineLanguageOnADevice, TheRegionFormatsKeywordsStay) {
    bootHome("Tongue");
    sims.run({"simctl", "spawn", udid, "defaults", "write", "-g", "AppleLocale", "-string", "en_US@rg=gbzzzz"});
    EXPECT_EQ(engine->setLanguage("fr", nullopt), (DeviceLanguage{{"fr", "en-US"}, "fr_US@rg=gbzzzz", true}));
}

}  // namespace
}  // namespace tolvane
