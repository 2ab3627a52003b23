/*
 * Checks how the app in front is identified from a name, a process ID and what the engine can look
 * up. The path of the process is tried first, then the installed apps by name, then short names
 * known for the platform, and what is left becomes "unknown" with a reason. A scripted engine
 * supplies the process path and the app list through callbacks that the tests replace as they go.
 * Each answer also says whether it may be cached, which it may not after a look-up that threw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ForegroundApp.h"
#include "xcode/DeviceCtl.h"

using namespace tolvane;
namespace tt = tolvane::TolvaneTools;
using tolvane::testing::ScriptedEngine;

namespace {

// An app made without a path can't be found by the process's folder, so it is left to matching by
// name.
DeviceCtl::AppInfo app(std::string bundle, std::string name, std::optional<std::string> path = std::nullopt) {
    DeviceCtl::AppInfo info;
    info.bundleID = std::move(bundle);
    info.name = std::move(name);
    info.path = std::move(path);
    return info;
}

// The list is captured by value because the engine keeps the callback after this function has
// returned.
std::shared_ptr<ScriptedEngine> phone(std::vector<DeviceCtl::AppInfo> installed) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->apps = [installed] { return installed; };
    return engine;
}

// Expected answer for an app that was pinned down: the bundle ID is set, with no candidates and no
// reason.
tt::AppIdentity bundle(std::string id) {
    tt::AppIdentity identity;
    identity.bundleID = std::move(id);
    return identity;
}

// Expected answer when no app was found: just the reason, which note() later puts in brackets.
tt::AppIdentity unknown(std::string why) {
    tt::AppIdentity identity;
    identity.unknown = std::move(why);
    return identity;
}

}  // namespace

TEST(ForegroundIdentity, HomeScreenIsToldByTheProcessPathWhateverTheNameAndSkipsTheAppList) {
    // Counts how often the app list is asked for; being atomic, it would also hold if the engine
    // were asked from another thread.
    std::atomic<int> listings = 0;
    auto engine = phone({app("com.example.notes", "Notes")});
    engine->apps = [&] {
        ++listings;
        return std::vector<DeviceCtl::AppInfo>{app("com.example.notes", "Notes")};
    };
    // The process path outranks the name: an installed app is called Notes and so is the app in
    // front, yet the SpringBoard path makes it the Home Screen.
    engine->paths = [](std::int64_t) {
        return std::optional<std::string>("/System/Library/CoreServices/SpringBoard.app/SpringBoard");
    };
    auto answer = tt::foregroundIdentity("Notes", 51, true, engine);
    EXPECT_EQ(answer.app, tt::ForegroundApp::springBoard());
    EXPECT_TRUE(answer.cacheable);

    // HeadBoard, the Home Screen process on Apple TV, gives the same answer as SpringBoard, here
    // with an empty name.
    engine->paths = [](std::int64_t) { return std::optional<std::string>("/Applications/HeadBoard.app/HeadBoard"); };
    EXPECT_EQ(tt::foregroundIdentity("", 9, true, engine).app, tt::ForegroundApp::springBoard());

    // No process and no name: nothing but the Home Screen is in front.
    listings = 0;
    EXPECT_EQ(tt::foregroundIdentity("", std::nullopt, true, engine).app, tt::ForegroundApp::springBoard());
    // The counter was set back to zero just before the last call, so this covers the case without
    // process and name.
    EXPECT_EQ(listings, 0);
}

TEST(ForegroundIdentity, AnswersAndReasonsByCase) {
    // The entries are picked to collide: the widget's folder lies inside the Maps folder, two apps
    // differ in name only by case, and one name has an accent.
    const std::vector<DeviceCtl::AppInfo> installed{
        app("com.example.maps", "Maps", "/A/Maps.app"),
        app("com.example.maps.widget", "Maps Widget", "/A/Maps.app/PlugIns/Widget.appex"),
        app("com.one.notes", "Notes"),
        app("com.two.notes", "notes"),
        app("com.example.cafe", "Café"),
    };
    // The path is what the engine answers for the process, with nullopt for no path. When apple is
    // false, the engine also stands for an Android phone.
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::int64_t> pid;
        std::optional<std::string> path;
        bool apple;
        tt::AppIdentity expected;
    };
    // With two apps of one name neither is chosen: both are listed as candidates, in the order of
    // the installed list.
    tt::AppIdentity both;
    both.candidates = {"com.one.notes", "com.two.notes"};
    // A folder matches only as a whole: "/A/Maps.apple/x" starts with "/A/Maps.app", but the next
    // character is "l" and not a slash, so the name decides, and "Cafe" finds "Café". The widget's
    // path lies in both Maps.app and Widget.appex, and the inner folder wins. "Settings" isn't
    // installed, so it falls through to the platform's own app, a different one for each value of
    // apple.
    const Case cases[] = {
        {"path inside an app", "Whatever", 7, "/A/Maps.app/Maps", true, bundle("com.example.maps")},
        {"the extension's folder wins over its app", "", 7, "/A/Maps.app/PlugIns/Widget.appex/Widget", true,
         bundle("com.example.maps.widget")},
        {"a folder name that only starts alike is no match", "Cafe", 7, "/A/Maps.apple/x", true,
         bundle("com.example.cafe")},
        {"by name after folding", "CAFE", std::nullopt, std::nullopt, true, bundle("com.example.cafe")},
        {"two apps of the name (case-insensitive)", "NOTES", std::nullopt, std::nullopt, true, both},
        {"the platform's own app by its short name", "Settings", std::nullopt, std::nullopt, true,
         bundle("com.apple.Preferences")},
        {"an Android app by its short name", "Settings", std::nullopt, std::nullopt, false,
         bundle("com.android.settings")},
        {"no app of the name", "Nothing", std::nullopt, std::nullopt, true, unknown("no installed app has that name")},
        {"no name on Android", "", std::nullopt, std::nullopt, false, unknown("the app has no name")},
        {"an unknown process", "", 7, "/usr/libexec/thing", true, unknown("its process is /usr/libexec/thing")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto engine = phone(installed);
        // The platform comes from the engine's device record as well as from the flag, so both
        // have to agree. This engine is new and has no script yet, which is why the app list is
        // set after it.
        if (!c.apple) engine = std::make_shared<ScriptedEngine>(DeviceRecord(AndroidPhone{}));
        engine->apps = [&] { return installed; };
        engine->paths = [&](std::int64_t) { return c.path; };
        auto answer = tt::foregroundIdentity(c.name, c.pid, c.apple, engine);
        EXPECT_EQ(answer.app, tt::ForegroundApp::app(c.expected));
        // Even "unknown" may be cached here: the look-ups worked, and asking again would give the
        // same answer.
        EXPECT_TRUE(answer.cacheable);
    }
}

TEST(ForegroundIdentity, FailedLookUpsAreNotCached) {
    auto engine = phone({app("com.example.notes", "Notes")});
    // A failed path look-up doesn't end the search. The name still finds Notes, but the path might
    // have told otherwise, so the answer isn't kept.
    engine->paths = [](std::int64_t) -> std::optional<std::string> { throw std::runtime_error("no such process"); };
    auto answer = tt::foregroundIdentity("Notes", 12, true, engine);
    EXPECT_EQ(answer.app, tt::ForegroundApp::app(bundle("com.example.notes")));
    EXPECT_FALSE(answer.cacheable);

    engine->paths = nullptr;
    // Without the list there is nothing to match the name against, so the error's own message ends
    // up in the reason.
    engine->apps = []() -> std::vector<DeviceCtl::AppInfo> { throw TolvaneError("the device went away"); };
    answer = tt::foregroundIdentity("Notes", std::nullopt, true, engine);
    EXPECT_EQ(answer.app, tt::ForegroundApp::app(unknown("couldn't list the installed apps: the device went away")));
    EXPECT_FALSE(answer.cacheable);
}

TEST(ForegroundIdentity, WatchesAndTVsAreNotGivenThePhoneAliases) {
    DeviceRecord watch("W1", "Watch");
    // Having a watch status is what sets this record apart from a phone's.
    watch.watch = WatchStatus{};
    auto engine = std::make_shared<ScriptedEngine>(watch);
    engine->apps = [] { return std::vector<DeviceCtl::AppInfo>{}; };
    // On a phone the same name gives com.apple.Preferences, as in the cases above. The app list is
    // empty, so that alias would be the one way to an answer, and a watch must not get it.
    auto answer = tt::foregroundIdentity("Settings", std::nullopt, true, engine);
    EXPECT_EQ(answer.app, tt::ForegroundApp::app(unknown("no installed app has that name")));
}

TEST(AppIdentity, NotesSayWhatIsKnown) {
    // A known bundle ID needs no note, so there is none instead of an empty text.
    EXPECT_EQ(bundle("a.b").note(), std::nullopt);
    tt::AppIdentity several;
    several.candidates = {"com.one.notes", "com.two.notes"};
    EXPECT_EQ(several.note(), "one of com.one.notes, com.two.notes (installed apps of that name)");
    EXPECT_EQ(unknown("the app has no name").note(), "not known (the app has no name)");
    // An identity with nothing set still gives a readable note, with "?" in place of the reason.
    EXPECT_EQ(tt::AppIdentity{}.note(), "not known (?)");
}
