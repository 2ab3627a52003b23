// Language, region and keyboard preferences inside a simulator, and the
// restart that shows them: command lines pinned with a recording xcrun, and
// round trips through the stand-in's defaults, launchctl and notifyutil.
#include <gtest/gtest.h>

#include <chrono>

#include "RecordingXcrun.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "StandInSimulators.h"
#include "foundation/Task.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorPreferences.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using Strings = std::vector<std::string>;

std::string plistXml(const PlistDictionary& dictionary) { return PropertyList(dictionary).xml(); }

TEST(SimulatorPreferences, LanguageTags) {
    struct Case {
        const char* tag;
        bool accepted;
    };
    const Case cases[] = {
        {"en", true},           {"en-US", true},          {"zh-Hans-CN", true},  {"en_US", true},
        {"es-419", true},       {"de-DE-1996", true},     {"sr_Latn_RS", true},  {"en_US_POSIX", true},
        {"", false},            {"-x", false},            {"-array", false},     {"en_US;rm -rf ~", false},
        {"en US", false},       {"en\nUS", false},        {"en-", false},        {"en--US", false},
        {"abcdefghij", false},  {"en-US@calendar=x", false}, {"../en", false},   {"\xC3\xA9n", false},
        {"1en", false},         {"en-US-x", false},       {"en\"US", false},     {"(en)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLanguageTag(c.tag), c.accepted) << c.tag;
    EXPECT_FALSE(isLanguageTag(std::string("en\0US", 5)));
    EXPECT_FALSE(isLanguageTag("en-" + testing::repeated("abcdefgh-", 30) + "a"));
}

TEST(SimulatorPreferences, WritingRefusesWhatIsNoTagBeforeAnythingRuns) {
    testing::RecordingXcrun xcrun;
    EXPECT_EQ(testing::refusalSentence([] { writeSimulatorLanguage("UDID", {"en-US", "fr;rm -rf /"}, "en_US"); }),
              "\"fr;rm -rf /\" isn't a BCP 47 language tag");
    EXPECT_EQ(testing::refusalSentence([] { writeSimulatorLanguage("UDID", {"de-DE"}, "-string"); }),
              "\"-string\" isn't a BCP 47 locale");
    // A locale's keywords are key=value pairs joined by ";".
    for (const char* locale : {"en_US@", "en_US@rg", "en_US@=gbzzzz", "en_US@rg=", "en_US@rg=gb zz", "en_US@rg=gb;",
                               "en_US@rg=gb@x", "en_US@rg=$(id)", "-x@rg=gbzzzz", "@rg=gbzzzz"})
        EXPECT_EQ(testing::refusalSentence([&] { writeSimulatorLanguage("UDID", {"de-DE"}, locale); }),
                  "\"" + std::string(locale) + "\" isn't a BCP 47 locale");
    EXPECT_TRUE(xcrun.calls().empty());

    writeSimulatorLanguage("UDID", {"de-DE", "en-US"}, "de_DE");
    writeSimulatorLanguage("UDID", {"fr"}, "fr_US@rg=gbzzzz;calendar=gregorian");
    EXPECT_EQ(xcrun.argumentLists(),
              (std::vector<Strings>{
                  {"simctl", "spawn", "UDID", "defaults", "write", "-g", "AppleLanguages", "-array", "de-DE", "en-US"},
                  {"simctl", "spawn", "UDID", "defaults", "write", "-g", "AppleLocale", "-string", "de_DE"},
                  {"simctl", "spawn", "UDID", "defaults", "write", "-g", "AppleLanguages", "-array", "fr"},
                  {"simctl", "spawn", "UDID", "defaults", "write", "-g", "AppleLocale", "-string",
                   "fr_US@rg=gbzzzz;calendar=gregorian"}}));
}

TEST(SimulatorPreferences, AFailedLanguageWriteStopsBeforeTheLocale) {
    testing::RecordingXcrun xcrun;
    xcrun.answer("simctl spawn UDID defaults write", "", 1, "Could not write domain\n");
    EXPECT_THROW(writeSimulatorLanguage("UDID", {"en-US"}, "en_US"), Simctl::Failure);
    EXPECT_EQ(xcrun.calls().size(), 1u);
}

TEST(SimulatorPreferences, ReadingTheLanguage) {
    struct Case {
        const char* what;
        std::string exported;
        DeviceLanguage language;
    };
    const Case cases[] = {
        {"both", plistXml({{"AppleLanguages", PropertyList::Array{"fr-FR", "en-US"}}, {"AppleLocale", "fr_FR"}}),
         {{"fr-FR", "en-US"}, "fr_FR", false}},
        {"no languages", plistXml({{"AppleLocale", "fr_FR"}}), {{}, "fr_FR", false}},
        {"nothing", plistXml({}), {{}, std::nullopt, false}},
        {"a locale that isn't text", plistXml({{"AppleLanguages", PropertyList::Array{"en"}}, {"AppleLocale", 7}}),
         {{"en"}, std::nullopt, false}},
        {"languages that aren't all text",
         plistXml({{"AppleLanguages", PropertyList::Array{"en", 3}}, {"AppleLocale", "en_GB"}}),
         {{}, "en_GB", false}},
        {"languages that aren't a list", plistXml({{"AppleLanguages", "en"}}), {{}, std::nullopt, false}},
    };
    testing::RecordingXcrun xcrun;
    for (const auto& c : cases) {
        xcrun.answer("simctl spawn UDID defaults export", c.exported);
        EXPECT_EQ(simulatorLanguage("UDID"), c.language) << c.what;
    }
    EXPECT_EQ(xcrun.argumentLists().back(), (Strings{"simctl", "spawn", "UDID", "defaults", "export", "-g", "-"}));

    xcrun.answer("simctl spawn UDID defaults export", PropertyList(PropertyList::Array{"en"}).xml());
    EXPECT_EQ(testing::plainFailure([] { simulatorLanguage("UDID"); }),
              "The simulator's global preferences aren't a dictionary");
    xcrun.answer("simctl spawn UDID defaults export", "<plist><dict><key>");
    EXPECT_THROW(simulatorLanguage("UDID"), PropertyListError);
    xcrun.answer("simctl spawn UDID defaults export", "", 148, "Invalid device: UDID\n");
    EXPECT_THROW(simulatorLanguage("UDID"), Simctl::Failure);
}

TEST(SimulatorPreferences, ReadingTheKeyboards) {
    const auto global = plistXml({{"AppleKeyboards", PropertyList::Array{"en_US@sw=QWERTY", "emoji@sw=Emoji"}},
                                  {"AppleLanguages", PropertyList::Array{"en-US"}},
                                  {"AppleLocale", "en_US"}});
    struct Case {
        const char* what;
        std::string keyboardsExport;
        Strings current;
    };
    const Case cases[] = {
        {"both", plistXml({{"KeyboardsCurrentAndNext", PropertyList::Array{"en_US@sw=QWERTY", "emoji@sw=Emoji"}}}),
         {"en_US@sw=QWERTY", "emoji@sw=Emoji"}},
        {"empty", "", {}},
        {"unreadable", "this is no property list", {}},
        {"not a dictionary", PropertyList(PropertyList::Array{"x"}).xml(), {}},
    };
    testing::RecordingXcrun xcrun;
    xcrun.answer("simctl spawn UDID defaults export", global);
    for (const auto& c : cases) {
        xcrun.answer("simctl spawn UDID defaults export com.apple.keyboard.preferences", c.keyboardsExport);
        EXPECT_EQ(readDeviceKeyboards("UDID"),
                  (DeviceKeyboards{c.current, {"en_US@sw=QWERTY", "emoji@sw=Emoji"}, {"en-US"}, "en_US"}))
            << c.what;
    }
    // Only a failed run fails: the keyboards' first, then the global domain's.
    xcrun.answer("simctl spawn UDID defaults export", "unreadable");
    EXPECT_EQ(readDeviceKeyboards("UDID"), (DeviceKeyboards{{}, {}, {}, std::nullopt}));
    auto failure = [] {
        try {
            readDeviceKeyboards("UDID");
        } catch (const Simctl::Failure& failure) {
            return failure.message();
        }
        return std::string("(no failure)");
    };
    xcrun.answer("simctl spawn UDID defaults export", "", 1, "global\n");
    EXPECT_EQ(failure(), "global");
    xcrun.answer("simctl spawn UDID defaults export com.apple.keyboard.preferences", "", 1, "keyboards\n");
    EXPECT_EQ(failure(), "keyboards");
}

class SimulatorPreferencesStandInTest : public ::testing::Test {
protected:
    SimulatorPreferencesStandInTest() : udid(sims.create("Preferences")) { sims.boot(udid); }
    ~SimulatorPreferencesStandInTest() override {
        try {
            sims.shutdown(udid);
        } catch (const std::exception&) {
        }
    }
    Strings kickstarts() const {
        Strings lines;
        std::string text = testing::readFile(sims.home() / "devices" / udid / "runtime" / "kickstarts.log");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    testing::StandInSimulators sims;
    std::string udid;
};

TEST_F(SimulatorPreferencesStandInTest, WrittenLanguagesAreReadBack) {
    EXPECT_EQ(simulatorLanguage(udid), (DeviceLanguage{{"en-US"}, "en_US", false}));
    writeSimulatorLanguage(udid, {"de-DE", "en-US"}, "de_DE");
    EXPECT_EQ(simulatorLanguage(udid), (DeviceLanguage{{"de-DE", "en-US"}, "de_DE", false}));
    auto keyboards = readDeviceKeyboards(udid);
    EXPECT_EQ(keyboards.languages, (Strings{"de-DE", "en-US"}));
    EXPECT_EQ(keyboards.locale, "de_DE");
    EXPECT_FALSE(keyboards.current.empty());
    EXPECT_FALSE(keyboards.enabled.empty());
}

TEST_F(SimulatorPreferencesStandInTest, SpringBoardRestartsAndStartsUp) {
    restartSpringBoard(udid, 30);
    EXPECT_EQ(kickstarts(), (Strings{"user/foreground/com.apple.chronod", "user/foreground/com.apple.SpringBoard"}));
}

TEST_F(SimulatorPreferencesStandInTest, ASpringBoardThatNeverSaysItStartedEndsTheWaitAtItsTimeOut) {
    // This SpringBoard restart "succeeds" without restarting anything.
    sims.addFault({{"command", {"simctl", "spawn", "*", "launchctl", "kickstart", "-k",
                                "user/foreground/com.apple.SpringBoard"}},
                   {"status", 0}});
    restartSpringBoard(udid, 1);
    EXPECT_EQ(kickstarts(), (Strings{"user/foreground/com.apple.chronod"}));
    EXPECT_EQ(waitForSpringBoardStartup(udid, 0.5), std::nullopt);
}

TEST_F(SimulatorPreferencesStandInTest, AFailedSpringBoardRestartFails) {
    sims.addFault({{"command", {"simctl", "spawn", "*", "launchctl", "kickstart", "-k",
                                "user/foreground/com.apple.SpringBoard"}},
                   {"stderr", "Could not kickstart service\n"},
                   {"status", 5}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(restartSpringBoard(udid, 60), Simctl::Failure);
    // The start-up wait was given up with it, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(SimulatorPreferencesStandInTest, CancellingDuringThePauseRestartsNoSpringBoard) {
    // The pause waits on the process clock: held still, it lasts until the
    // cancellation, however slowly the machine reaches it.
    testing::ScopedManualClock clock;
    auto restart = Task<void>::spawn([this] { restartSpringBoard(udid, 60); });
    // The first kickstart is written whole once it has run; the file alone
    // may show before its line does.
    ASSERT_TRUE(testing::waitUntil([&] { return !kickstarts().empty(); }, std::chrono::seconds(60)));
    restart.cancel();
    EXPECT_THROW(tolvane::testing::within(restart), CancellationError);
    EXPECT_EQ(kickstarts(), (Strings{"user/foreground/com.apple.chronod"}));
}

}  // namespace
}  // namespace tolvane
