#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"
#include "typing/KeyboardLayouts.h"
#include "TestSupport.h"
#include "Deadlines.h"

using namespace tolvane;

namespace {

constexpr const char* udid = "6F1C2E0A-0B7B-4D55-9C0E-3A1D7E8B9F01";

// The keys of a U.S. keyboard by their letter, pressed plainly.
HIDStroke usKey(char letter) { return {static_cast<std::uint16_t>(4 + (letter - 'a')), false, false}; }
std::vector<HIDStroke> usKeys(std::string_view letters) {
    std::vector<HIDStroke> strokes;
    for (char letter : letters) strokes.push_back(usKey(letter));
    return strokes;
}

std::optional<std::string> idOf(const std::optional<KeyboardLayout>& layout) {
    return layout ? std::optional(layout->id()) : std::nullopt;
}

std::map<std::string, std::string> savedLayouts(const UserDefaults& defaults) {
    return defaults.stringMap("keyboardLayouts").value_or(std::map<std::string, std::string>{});
}

// A memory with an in-memory store, and a second run of the program over
// the same store.
class LearnedLayouts : public ::testing::Test {
protected:
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<KeyboardLayouts> layouts = std::make_unique<KeyboardLayouts>(defaults);

    KeyboardLayouts& nextRun() {
        layouts = std::make_unique<KeyboardLayouts>(defaults);
        return *layouts;
    }
};

}  // namespace

TEST_F(LearnedLayouts, ANewKeyTypesUSWithoutSureStrokes) {
    EXPECT_EQ(layouts->layout(udid).id(), "US");
    EXPECT_EQ(layouts->knownLayout(udid), std::nullopt);
    EXPECT_EQ(layouts->sureStrokes("hello", udid), std::nullopt);
    EXPECT_EQ(layouts->certainKey("a", udid), std::nullopt);
}

TEST_F(LearnedLayouts, SwitchesToTheFirstCandidateThatExplainsWhatWasShownAndSavesIt) {
    // The Y key showed z: a QWERTZ keyboard, and German is the first of them.
    EXPECT_EQ(idOf(layouts->learn(usKeys("y"), "z", udid)), "German");
    EXPECT_EQ(layouts->layout(udid).id(), "German");
    EXPECT_EQ(idOf(layouts->knownLayout(udid)), "German");
    EXPECT_EQ(savedLayouts(*defaults), (std::map<std::string, std::string>{{udid, "German"}}));
    // What the layout already explains changes nothing.
    EXPECT_EQ(layouts->learn(usKeys("z"), "y", udid), std::nullopt);
    EXPECT_EQ(layouts->layout(udid).id(), "German");

    // The next run starts on German, and trusts its strokes before
    // anything was observed.
    auto& next = nextRun();
    EXPECT_EQ(next.layout(udid).id(), "German");
    EXPECT_EQ(idOf(next.knownLayout(udid)), "German");
    EXPECT_EQ(next.sureStrokes("yz", udid), usKeys("zy"));
}

TEST_F(LearnedLayouts, LearningUSRemovesTheSavedEntry) {
    defaults->set("keyboardLayouts", {{udid, "German"}, {"other", "French"}});
    EXPECT_EQ(layouts->layout(udid).id(), "German");
    EXPECT_EQ(idOf(layouts->learn(usKeys("y"), "y", udid)), "US");
    EXPECT_EQ(savedLayouts(*defaults), (std::map<std::string, std::string>{{"other", "French"}}));

    auto& next = nextRun();
    EXPECT_EQ(next.layout(udid).id(), "US");
    EXPECT_EQ(next.knownLayout(udid), std::nullopt);
}

TEST_F(LearnedLayouts, SavedEntriesThatArentLayoutsCountAsAbsent) {
    const nlohmann::json stored[] = {
        {{udid, "Klingon"}},
        {{udid, "german"}},
        {{udid, 7}},
        {{udid, "German"}, {"other", 7}},  // not a dictionary of strings
        "German",
    };
    for (const auto& saved : stored) {
        defaults->set("keyboardLayouts", saved);
        auto& run = nextRun();
        EXPECT_EQ(run.layout(udid).id(), "US") << saved.dump();
        EXPECT_EQ(run.knownLayout(udid), std::nullopt) << saved.dump();
    }
}

TEST_F(LearnedLayouts, TheSavedLayoutIsReadOncePerRun) {
    EXPECT_EQ(layouts->layout(udid).id(), "US");
    defaults->set("keyboardLayouts", {{udid, "German"}});
    EXPECT_EQ(layouts->layout(udid).id(), "US");
    EXPECT_EQ(nextRun().layout(udid).id(), "German");
}

TEST_F(LearnedLayouts, AnObservationNoCandidateExplainsIsDropped) {
    EXPECT_EQ(layouts->learn(usKeys("a"), "ж", udid), std::nullopt);
    EXPECT_EQ(layouts->knownLayout(udid), std::nullopt);  // not recorded

    ASSERT_EQ(idOf(layouts->learn(usKeys("y"), "z", udid)), "German");
    EXPECT_EQ(layouts->learn(usKeys("a"), "ж", udid), std::nullopt);
    EXPECT_EQ(layouts->layout(udid).id(), "German");
    // Strokes of no key at all explain nothing either.
    EXPECT_EQ(layouts->learn({}, "", udid), std::nullopt);
    EXPECT_EQ(layouts->learn({HIDStroke{80, false, false}}, "x", udid), std::nullopt);
    EXPECT_EQ(layouts->layout(udid).id(), "German");
}

TEST_F(LearnedLayouts, ObservationsThatNoLongerFitTogetherAreStale) {
    ASSERT_EQ(idOf(layouts->learn(usKeys("y"), "z", udid)), "German");
    // The Q key showing a is AZERTY, which no QWERTZ observation fits: the
    // memory starts again from the new observation.
    EXPECT_EQ(idOf(layouts->learn(usKeys("q"), "a", udid)), "French");
    EXPECT_EQ(savedLayouts(*defaults), (std::map<std::string, std::string>{{udid, "French"}}));
    // Only the new observation is kept: were the old one kept too, no
    // layout would fit them all and no key would be certain.
    EXPECT_EQ(layouts->certainKey("a", udid), usKey('q').usage);
}

TEST_F(LearnedLayouts, KeepsTheLastEightObservations) {
    ASSERT_EQ(idOf(layouts->learn(usKeys("y"), "z", udid)), "German");
    // While the QWERTZ observation is kept, U.S. is ruled out and "y" is
    // sure; once eight newer ones push it out, U.S. is possible again.
    const std::vector<KeyboardLayout> usOrGerman{KeyboardLayout::us(), *KeyboardLayout::named("German")};
    for (int kept = 1; kept < 8; ++kept) {
        layouts->note(usKeys("t"), "t", udid);
        EXPECT_EQ(layouts->sureStrokes("y", udid, usOrGerman), usKeys("z")) << kept;
    }
    layouts->note(usKeys("t"), "t", udid);
    EXPECT_EQ(layouts->sureStrokes("y", udid, usOrGerman), std::nullopt);
    EXPECT_EQ(layouts->layout(udid).id(), "German");
}

TEST_F(LearnedLayouts, NoteRecordsOnlyWhatTheCurrentLayoutExplains) {
    layouts->note(usKeys("q"), "a", udid);  // AZERTY, not U.S.
    EXPECT_EQ(layouts->knownLayout(udid), std::nullopt);
    EXPECT_EQ(layouts->layout(udid).id(), "US");
    layouts->note(usKeys("t"), "t", udid);
    EXPECT_EQ(idOf(layouts->knownLayout(udid)), "US");
    EXPECT_EQ(defaults->contains("keyboardLayouts"), false);
}

TEST_F(LearnedLayouts, SureStrokesNeedEveryPossibleLayoutToAgree) {
    layouts->note(usKeys("t"), "t", udid);
    // U.S., QWERTZ and AZERTY layouts all fit "t" still.
    EXPECT_EQ(layouts->sureStrokes("t", udid), usKeys("t"));
    EXPECT_EQ(layouts->sureStrokes("a", udid), std::nullopt);
    EXPECT_EQ(layouts->sureStrokes("", udid), std::vector<HIDStroke>{});
    const std::vector<KeyboardLayout> us{KeyboardLayout::us()};
    EXPECT_EQ(layouts->sureStrokes("ay", udid, us), usKeys("ay"));
    // A layout that explains everything seen but can't type a character of
    // the text makes the strokes unsure, though the device's own layout can.
    const std::vector<KeyboardLayout> withLatinAmerican{KeyboardLayout::us(), *KeyboardLayout::named("LatinAmerican")};
    ASSERT_FALSE(KeyboardLayout::named("LatinAmerican")->strokes("<"));
    EXPECT_EQ(layouts->sureStrokes("t", udid, withLatinAmerican), usKeys("t"));
    EXPECT_EQ(layouts->sureStrokes("t<", udid, withLatinAmerican), std::nullopt);
    // Text the key's layout can't type has no strokes at all.
    EXPECT_EQ(layouts->sureStrokes("ж", udid, us), std::nullopt);
}

TEST_F(LearnedLayouts, CertainKeyIsTheOnePlainKeyOfEveryLayoutThatFits) {
    EXPECT_EQ(layouts->certainKey("t", udid), std::nullopt);  // nothing observed
    // "t" fits QWERTY, QWERTZ and AZERTY layouts alike.
    layouts->note(usKeys("t"), "t", udid);
    EXPECT_EQ(layouts->certainKey("a", udid), std::nullopt);
    EXPECT_EQ(layouts->certainKey("t", udid), usKey('t').usage);
    EXPECT_EQ(layouts->certainKey("T", udid), std::nullopt);  // Shift isn't plain
    EXPECT_EQ(layouts->certainKey("ж", udid), std::nullopt);
    // Once AZERTY is all that fits, its "a" is certain.
    ASSERT_EQ(idOf(layouts->learn(usKeys("q"), "a", udid)), "French");
    EXPECT_EQ(layouts->certainKey("a", udid), usKey('q').usage);
}

TEST_F(LearnedLayouts, CertainKeyIgnoresALayoutThatWasntObserved) {
    defaults->set("keyboardLayouts", {{udid, "French"}});
    EXPECT_EQ(layouts->layout(udid).id(), "French");
    EXPECT_EQ(layouts->certainKey("a", udid), std::nullopt);
    EXPECT_EQ(layouts->sureStrokes("a", udid), usKeys("q"));
}

TEST_F(LearnedLayouts, AHandedInLayoutIsUsedButNeverSaved) {
    const auto german = *KeyboardLayout::named("German");
    layouts->use(german, udid);
    EXPECT_EQ(layouts->layout(udid).id(), "German");
    EXPECT_EQ(layouts->knownLayout(udid), std::nullopt);
    EXPECT_EQ(layouts->sureStrokes("y", udid), std::nullopt);  // nothing observed yet

    layouts->note(usKeys("z"), "y", udid);
    EXPECT_EQ(idOf(layouts->knownLayout(udid)), "German");
    layouts->use(german, udid);  // the same layout again keeps what was seen
    EXPECT_EQ(idOf(layouts->knownLayout(udid)), "German");

    // Learning still switches the key, but writes nothing.
    EXPECT_EQ(idOf(layouts->learn(usKeys("q"), "a", udid)), "French");
    EXPECT_EQ(layouts->layout(udid).id(), "French");
    EXPECT_FALSE(defaults->contains("keyboardLayouts"));

    // Another layout replaces the memory.
    layouts->use(KeyboardLayout::us(), udid);
    EXPECT_EQ(layouts->layout(udid).id(), "US");
    EXPECT_EQ(layouts->knownLayout(udid), std::nullopt);
}

TEST_F(LearnedLayouts, AppsAreCheckedForTheLayoutInForce) {
    EXPECT_FALSE(layouts->isChecked(4711, udid));
    layouts->markChecked(4711, udid);
    EXPECT_TRUE(layouts->isChecked(4711, udid));
    EXPECT_FALSE(layouts->isChecked(4712, udid));
    EXPECT_FALSE(layouts->isChecked(4711, "another"));
    ASSERT_EQ(idOf(layouts->learn(usKeys("y"), "z", udid)), "German");
    EXPECT_FALSE(layouts->isChecked(4711, udid));
    layouts->markChecked(4711, udid);
    EXPECT_TRUE(layouts->isChecked(4711, udid));

    EXPECT_FALSE(layouts->typesOtherScript(4711, udid));
    layouts->markOtherScript(4711, udid);
    layouts->markOtherScript(4711, udid);
    EXPECT_TRUE(layouts->typesOtherScript(4711, udid));
    EXPECT_FALSE(layouts->typesOtherScript(4712, udid));
    EXPECT_FALSE(layouts->typesOtherScript(4711, "another"));
}

TEST_F(LearnedLayouts, TheOtherScriptIsSavedAndRestored) {
    EXPECT_EQ(layouts->otherScript(udid), std::nullopt);
    layouts->setOtherScript("Cyrillic", udid);
    EXPECT_EQ(layouts->otherScript(udid), "Cyrillic");
    EXPECT_EQ(defaults->stringMap("keyboardOtherScripts"),
              (std::map<std::string, std::string>{{udid, "Cyrillic"}}));
    EXPECT_EQ(nextRun().otherScript(udid), "Cyrillic");
    layouts->setOtherScript("Greek", udid);
    EXPECT_EQ(nextRun().otherScript(udid), "Greek");
}

TEST_F(LearnedLayouts, ForgetClearsOneKeyAndItsSavedEntries) {
    const std::string app = std::string(udid) + "#4711";
    for (const auto& key : {std::string(udid), app}) {
        ASSERT_EQ(idOf(layouts->learn(usKeys("y"), "z", key)), "German");
        layouts->markChecked(4711, key);
        layouts->markOtherScript(4711, key);
        layouts->setOtherScript("Cyrillic", key);
    }
    layouts->use(*KeyboardLayout::named("German"), udid);  // forgetting saves even so

    layouts->forget(udid);
    EXPECT_EQ(savedLayouts(*defaults), (std::map<std::string, std::string>{{app, "German"}}));
    EXPECT_EQ(defaults->stringMap("keyboardOtherScripts"), (std::map<std::string, std::string>{{app, "Cyrillic"}}));
    // The forgotten script isn't read again in this run.
    defaults->set("keyboardOtherScripts", {{udid, "Greek"}, {app, "Cyrillic"}});
    EXPECT_EQ(layouts->otherScript(udid), std::nullopt);
    EXPECT_EQ(layouts->layout(udid).id(), "US");
    EXPECT_EQ(layouts->knownLayout(udid), std::nullopt);
    EXPECT_FALSE(layouts->isChecked(4711, udid));
    EXPECT_FALSE(layouts->typesOtherScript(4711, udid));

    // The app's key is untouched.
    EXPECT_EQ(layouts->layout(app).id(), "German");
    EXPECT_TRUE(layouts->isChecked(4711, app));
    EXPECT_TRUE(layouts->typesOtherScript(4711, app));
    EXPECT_EQ(layouts->otherScript(app), "Cyrillic");

    // Back on the layout it was checked with, the app is still unchecked.
    ASSERT_EQ(idOf(layouts->learn(usKeys("y"), "z", udid)), "German");
    EXPECT_FALSE(layouts->isChecked(4711, udid));
}

TEST_F(LearnedLayouts, LearningsAtOnceAllLandInTheSavedEntries) {
    // Two runs of the program over one settings file, each learning for
    // devices of its own at the same time: every entry must be kept.
    tolvane::testing::TempDir folder;
    const auto file = folder / "defaults.json";
    KeyboardLayouts first(UserDefaults::file(file));
    KeyboardLayouts second(UserDefaults::file(file));
    constexpr int perRun = 20;
    auto learnAll = [](KeyboardLayouts& run, const std::string& prefix) {
        for (int i = 0; i < perRun; ++i) run.setOtherScript("Cyrillic", prefix + std::to_string(i));
    };
    tolvane::testing::EndingThread a([&] { learnAll(first, "A-"); });
    tolvane::testing::EndingThread b([&] { learnAll(second, "B-"); });
    a.join();
    b.join();
    EXPECT_EQ(UserDefaults::file(file)->stringMap("keyboardOtherScripts").value_or(std::map<std::string, std::string>{}).size(),
              std::size_t(2 * perRun));
}

TEST_F(LearnedLayouts, EachDeviceKeepsTheSavedLayoutsOfItsNewestAppsOnly) {
    // Ids of two and three digits: "100" comes before "97" by name, not by number.
    for (int pid = 90; pid < 130; ++pid)
        ASSERT_EQ(idOf(layouts->learn(usKeys("y"), "z", fmt::format("{}#{}", udid, pid))), "German");
    ASSERT_EQ(idOf(layouts->learn(usKeys("y"), "z", udid)), "German");
    const auto saved = savedLayouts(*defaults);
    EXPECT_EQ(saved.size(), 33u);  // the device and its 32 newest apps
    EXPECT_FALSE(saved.contains(std::string(udid) + "#97"));
    EXPECT_TRUE(saved.contains(std::string(udid) + "#98"));
    EXPECT_TRUE(saved.contains(std::string(udid) + "#100"));
    EXPECT_TRUE(saved.contains(udid));
}

TEST(KeyboardLayoutsWithoutStore, LearnsButReadsAndSavesNothing) {
    KeyboardLayouts layouts(nullptr);
    EXPECT_EQ(idOf(layouts.learn(usKeys("y"), "z", udid)), "German");
    EXPECT_EQ(layouts.layout(udid).id(), "German");
    layouts.setOtherScript("Cyrillic", udid);
    EXPECT_EQ(layouts.otherScript(udid), "Cyrillic");
    layouts.forget(udid);
    EXPECT_EQ(layouts.layout(udid).id(), "US");
    EXPECT_EQ(layouts.otherScript(udid), std::nullopt);
}

TEST(KeyboardLayoutsWithoutStore, ObservationsOfOneKeyFromManyThreadsAreDecidedInTurn) {
    KeyboardLayouts layouts(nullptr);
    std::atomic<int> switches = 0;
    std::vector<tolvane::testing::EndingThread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (layouts.learn(usKeys("y"), "z", udid)) ++switches;
                layouts.note(usKeys("t"), "t", udid);
                layouts.sureStrokes("yz", udid);
                layouts.certainKey("t", udid);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(switches.load(), 1);
    EXPECT_EQ(layouts.layout(udid).id(), "German");
}
