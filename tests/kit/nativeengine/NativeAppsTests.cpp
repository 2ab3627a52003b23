// The real-device engine's app, process and language operations on a
// started session whose requests the test answers by op: what each one
// sends, how it reads the answers, and what it refuses before sending.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "GrayBuffers.h"
#include "NativeRecords.h"
#include "RecordingBridge.h"
#include "Deadlines.h"
#include "TestSupport.h"
#include "foundation/DispatchQueue.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {
namespace {

using nlohmann::json;
using tolvane::testing::RecordingBridge;

// The test's answer to one op: whether it succeeded and its JSON text.
struct Answer {
    // These defaults are also what an op without a stored answer gets: success with an empty JSON
    // object. An empty object names no process, app or language, so tests lean on it as an answer
    // that says nothing.
    bool ok = true;
    std::string json = "{}";
};

// An engine on a started session whose requests get the test's answers for
// their op (an op without one gets "{}"), on another thread as the bridge
// would; devicectl fails with the text the test gives.
struct AnsweredRequests {
    // Members are destroyed in reverse order of declaration, so this one is set up before the
    // bridge and the engine and outlives both.
    tolvane::testing::NoDeviceAround around;
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

    struct Shared {
        std::mutex mutex;
        std::map<std::string, Answer> answers;
        // Weak because the closure passed to the engine below captures this struct; a strong
        // pointer here could make the two keep each other alive, and the release check in the
        // destructor would then fail.
        std::weak_ptr<NativeEngine> engine;
        std::vector<std::string> opened;
        // The text thrown when the engine tries devicectl. Tests look for it to tell devicectl's
        // own error from one raised by the fallback.
        std::string deviceCtlFailure = "devicectl: no such device";
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    explicit AnsweredRequests(const DeviceRecord& record = tolvane::testing::nativePhone()) {
        bridge.answerRequests([shared = shared](std::uint64_t id, const std::string& text) {
            const auto body = json::parse(text, nullptr, false);
            Answer answer;
            std::weak_ptr<NativeEngine> weak;
            {
                // The mutex is held just long enough to copy the answer and the weak pointer. The
                // reply runs later without it, so whatever the engine does in handleReply can't
                // deadlock against this lock.
                std::lock_guard guard(shared->mutex);
                // Looked up with find rather than operator[], so an op without a stored answer
                // keeps the default one and adds no entry to the map.
                if (auto found = shared->answers.find(body.value("op", "")); found != shared->answers.end())
                    answer = found->second;
                weak = shared->engine;
            }
            // The answer is captured by value, so a later call of answer() doesn't alter a reply
            // already on its way. If the engine is gone by the time the block runs, the reply is
            // dropped.
            DispatchQueue::global().async([weak, id, answer] {
                if (auto engine = weak.lock()) engine->handleReply(id, answer.ok, answer.json, {});
            });
            return std::optional<std::int32_t>(0);
        });
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        parts.decodesFullColour = [] { return true; };
        // The attempt is recorded before the throw, so opened() counts failed attempts too. As
        // this closure throws on each call, every openURL that reaches it has to go on to the
        // engine's fallback.
        parts.openURLWithDeviceCtl = [shared = shared](const std::string& udid, const std::string& url) {
            std::lock_guard guard(shared->mutex);
            shared->opened.push_back(udid + " " + url);
            throw TolvaneError(shared->deviceCtlFailure);
        };
        engine = NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
        // Stored before start(), because a request sent while starting would otherwise find an
        // empty weak pointer and its reply would be lost.
        shared->engine = engine;
        engine->start();
    }
    // Each test also checks teardown here: an engine still held by something after stop() fails
    // the test even if its own expectations passed.
    ~AnsweredRequests() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }

    // Replaces the earlier answer for the op. It stays in force for later requests until replaced
    // again, so a test can change what the device says between two calls.
    void answer(const std::string& op, Answer answer) {
        std::lock_guard guard(shared->mutex);
        shared->answers[op] = std::move(answer);
    }
    // The requests sent so far, without their ids, leaving out the
    // lock-state questions.
    std::vector<std::string> sent() const {
        std::vector<std::string> bodies;
        for (const auto& call : bridge.calls("request ")) {
            // Keeps the text from the first brace on, which cuts off the call's prefix and id.
            // Bodies can then be compared as whole strings.
            auto body = call.substr(call.find('{'));
            // The filter compares the whole text. Without it the lock questions would have to be
            // counted in each expected list of requests.
            if (body != R"({"op":"lock_state"})") bodies.push_back(std::move(body));
        }
        return bodies;
    }
    // Returns a copy made under the lock, one "udid url" entry for each devicectl attempt in the
    // order they came.
    std::vector<std::string> opened() const {
        std::lock_guard guard(shared->mutex);
        return shared->opened;
    }
};

template <class Body>
std::string appFailureOf(Body&& body) {
    // Turns the outcome into one string: "none" for success, the message for a failure. The locked
    // error has its own handler first, since handlers are tried in order, and its prefix shows
    // that the type was right and not just the text. Other exception types pass through and fail
    // the test.
    try {
        body();
        return "none";
    } catch (const DeviceLockedError& error) {
        return "locked: " + error.message();
    } catch (const TolvaneError& error) {
        return error.message();
    }
}

// A process gets its arguments and environment when it starts, so passing either has to end a
// running copy even when the caller said not to relaunch. With {"-v"} and false,
// terminate_existing is still true; with both empty and false, it stays false.
TEST(NativeApps, LaunchAsksToEndARunningCopyWhenRelaunchingOrGivenArgumentsOrEnvironment) {
    struct Case {
        const char* name;
        std::function<void(NativeEngine&)> launch;
        std::string sent;
    };
    // The expected bodies are exact texts. The JSON library writes object keys in sorted order,
    // which is why "arguments" comes before "op" and the environment given as B, A is expected as
    // A, B. Empty arguments or environment leave their key out altogether.
    const Case cases[] = {
        {"plain", [](NativeEngine& e) { e.launchApp("com.example.app"); },
         R"({"bundle_id":"com.example.app","op":"launch","terminate_existing":true})"},
        {"not relaunching, nothing given", [](NativeEngine& e) { e.launchApp("com.example.app", {}, {}, false); },
         R"({"bundle_id":"com.example.app","op":"launch","terminate_existing":false})"},
        {"one argument, not relaunching", [](NativeEngine& e) { e.launchApp("com.example.app", {"-v"}, {}, false); },
         R"({"arguments":["-v"],"bundle_id":"com.example.app","op":"launch","terminate_existing":true})"},
        {"environment only",
         [](NativeEngine& e) { e.launchApp("com.example.app", {}, {{"MODE", "demo"}}, false); },
         R"({"bundle_id":"com.example.app","environment":{"MODE":"demo"},"op":"launch","terminate_existing":true})"},
        {"both, three arguments",
         [](NativeEngine& e) { e.launchApp("com.example.app", {"a", "b"}, {{"B", "2"}, {"A", "1"}}); },
         R"({"arguments":["a","b"],"bundle_id":"com.example.app","environment":{"A":"1","B":"2"},"op":"launch",)"
         R"("terminate_existing":true})"},
    };
    // One session serves all the cases, so each compares against the count of requests before it.
    AnsweredRequests on;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = on.sent().size();
        c.launch(*on.engine);
        const auto sent = on.sent();
        // Exactly one new request: the default "{}" reply names no process, so no lookup follows
        // the launch.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back(), c.sent);
    }
}

// The launched process is looked up once the launch is through: a device
// that doesn't know it any more saw the app crash; one that can't say, or a
// launch that named no process, is taken as launched.
TEST(NativeApps, ALaunchedProcessTheDeviceNoLongerHasIsACrash) {
    struct Case {
        const char* name;
        Answer launch;
        Answer process;
        std::string failure;
        std::size_t lookups;
    };
    const std::string crashed = "com.example.app crashed on launch on Desk iPhone: it ended right after it started. "
                                "list_crashes lists its crash report and get_crash reads it.";
    // In the first case the launch names process 412 and the lookup answers with an empty object,
    // which counts as a crash. A failed lookup is no proof that the app ended, so the third case
    // passes, and a null pid leaves nothing to look up.
    const Case cases[] = {
        {"gone", {true, R"({"pid":412})"}, {true, "{}"}, crashed, 1},
        {"running", {true, R"({"pid":412})"}, {true, R"({"name":"App","path":"/App.app/App","pid":412})"}, "none", 1},
        {"the device can't say", {true, R"({"pid":412})"}, {false, R"({"error":"instruments: ServiceNotFound"})"},
         "none", 1},
        {"no process named", {true, R"({"pid":null})"}, {true, "{}"}, "none", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each case, so the lookups counted below start from zero.
        AnsweredRequests on;
        on.answer("launch", c.launch);
        on.answer("process", c.process);
        EXPECT_EQ(appFailureOf([&] { on.engine->launchApp("com.example.app"); }), c.failure);
        std::size_t lookups = 0;
        // Matches the full body, so a lookup of a different pid would not be counted and the case
        // would fail.
        for (const auto& body : on.sent()) lookups += body == R"({"op":"process","pid":412})" ? 1 : 0;
        EXPECT_EQ(lookups, c.lookups);
    }
}

// changingPicture runs the operation, then reports whether a different picture arrived within the
// given time. The steps share one engine and build on each other: the frame left by one step is
// what the next is compared with.
TEST(NativeApps, InputThatChangesThePictureIsToldFromInputThatDoesnt) {
    AnsweredRequests on;
    int ran = 0;
    // No frame is enqueued, so the wait runs out and the answer is false.
    EXPECT_FALSE(on.engine->changingPicture(0.3, [&] { ++ran; }));
    // The very first frame counts as a change, as there was no picture before it.
    EXPECT_TRUE(on.engine->changingPicture(0.6, [&] {
        ++ran;
        on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
    }));
    // A frame that shows the same picture again (a device's keep-alive) is
    // no change; another picture after it is.
    EXPECT_FALSE(on.engine->changingPicture(0.6, [&] {
        ++ran;
        on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
    }));
    // The repeated gray of 90 comes first and must not end the wait as "no change"; the 200 after
    // it makes the answer true.
    EXPECT_TRUE(on.engine->changingPicture(1.5, [&] {
        ++ran;
        on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
        on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 200), std::nullopt);
    }));
    // Four calls, four runs: the operation runs once per call, whether or not the picture changed.
    EXPECT_EQ(ran, 4);
    // An operation slower than the time-out (a device tool that fails, then
    // the app it hands the URL to) still has the whole time-out for its
    // change to show once it has ended.
    std::promise<void> ended;
    // Shows its frame 100 ms after the operation has ended, from another thread, as a device's
    // video would come.
    tolvane::testing::EndingThread showing([&, done = ended.get_future()] {
        done.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 30), std::nullopt);
    });
    // The operation takes 1200 ms against a time-out of 1.0 seconds, and the frame comes at about
    // 1300 ms. Counted from the start of the call the time would be up at 1000 ms; counted from
    // the operation's end, the frame is only 100 ms in.
    EXPECT_TRUE(on.engine->changingPicture(1.0, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        // Signalled as the operation's last step, so the other thread's 100 ms start when the
        // operation is practically over.
        ended.set_value();
    }));
    // Joined before the next call, so that the thread is done with the engine and the promise it
    // refers to.
    showing.join("the picture after the slow operation");
    // A failing operation fails the wrapper with its own error.
    EXPECT_EQ(appFailureOf([&] { on.engine->changingPicture(0.6, [] { throw TolvaneError("device went away"); }); }),
              "device went away");
}

TEST(NativeApps, ALockedDeviceGetsNoLaunchAndNoURL) {
    AnsweredRequests on;
    // Overrides the lock question's default "{}", with which the other tests launch freely.
    on.answer("lock_state", {true, R"({"locked":true})"});
    EXPECT_EQ(appFailureOf([&] { on.engine->launchApp("com.example.app", {"-v"}, {}); }),
              "locked: " + DeviceLockedError("Desk iPhone", "iOS").message());
    EXPECT_EQ(appFailureOf([&] { on.engine->openURL("https://example.com"); }),
              "locked: " + DeviceLockedError("Desk iPhone", "iOS").message());
    // Lock questions are left out of sent(), so an empty list means that no launch went out, not
    // that nothing was asked.
    EXPECT_TRUE(on.sent().empty());
    // openURL has to check the lock before trying devicectl; otherwise an attempt would be
    // recorded here.
    EXPECT_TRUE(on.opened().empty());
}

TEST(NativeApps, FailuresOfTheDeviceComeBackUnchanged) {
    AnsweredRequests on;
    // A failed reply carries its reason under "error", and that text has to become the exception's
    // message with nothing added around it.
    on.answer("launch", {false, R"({"error":"launch com.example.gone: The application could not be found."})"});
    on.answer("terminate", {false, R"({"error":"com.example.gone is not installed"})"});
    on.answer("uninstall", {false, R"({"error":"uninstall: no such app"})"});
    EXPECT_EQ(appFailureOf([&] { on.engine->launchApp("com.example.gone"); }),
              "launch com.example.gone: The application could not be found.");
    EXPECT_EQ(appFailureOf([&] { on.engine->terminateApp("com.example.gone"); }), "com.example.gone is not installed");
    EXPECT_EQ(appFailureOf([&] { on.engine->uninstallApp("com.example.gone"); }), "uninstall: no such app");
    // One request per call: a failure is not retried, and a failed launch is not followed by a
    // process lookup.
    EXPECT_EQ(on.sent(), (std::vector<std::string>{
                             R"({"bundle_id":"com.example.gone","op":"launch","terminate_existing":true})",
                             R"({"bundle_id":"com.example.gone","op":"terminate"})",
                             R"({"bundle_id":"com.example.gone","op":"uninstall"})",
                         }));
}

TEST(NativeApps, URLsThatDeviceCtlCantOpenGoToSafariSettingsOrTheAppThatDeclaresTheirScheme) {
    struct Case {
        const char* url;
        std::optional<std::string> app;
    };
    // Schemes are matched without regard to case. An empty result covers both a valid scheme with
    // no fixed app, such as mailto, and text that isn't a usable URL: no scheme, a space, or a
    // scheme that begins with a digit.
    const Case cases[] = {
        {"https://example.com/a?b=c", "com.apple.mobilesafari"},
        {"HTTPS://Example.com/Path", "com.apple.mobilesafari"},
        {"http://localhost:8080", "com.apple.mobilesafari"},
        {"prefs:root=General", "com.apple.Preferences"},
        {"App-Prefs:root=WIFI", "com.apple.Preferences"},
        {"mailto:someone@example.com", std::nullopt},
        {"myapp://open/thing", std::nullopt},
        {"example.com/no/scheme", std::nullopt},
        {"", std::nullopt},
        {"https://with space", std::nullopt},
        {"1http://digits.first", std::nullopt},
    };
    // The choice depends on the URL text alone, so it is checked without a session.
    for (const auto& c : cases) EXPECT_EQ(NativeEngine::fallbackApp(c.url), c.app) << c.url;

    AnsweredRequests on;
    // devicectl is tried first and fails; the launch that follows carries the URL exactly as
    // given, capitals included, and no terminate_existing key.
    on.engine->openURL("HTTPS://Example.com/Path");
    EXPECT_EQ(on.sent(), std::vector<std::string>{
                             R"({"bundle_id":"com.apple.mobilesafari","op":"launch","url":"HTTPS://Example.com/Path"})"});
    // Any other scheme goes to the app the device says declares it; a
    // device that can't say fails with devicectl's own error.
    EXPECT_EQ(appFailureOf([&] { on.engine->openURL("mailto:someone@example.com"); }), "devicectl: no such device");
    on.answer("url_handler", {true, R"({"bundle_id":"com.example.myapp"})"});
    // The scheme is put in lower case for the question ("MyApp" is asked as "myapp"), while the
    // launch keeps the caller's spelling of the URL.
    on.engine->openURL("MyApp://open/thing?x=1");
    on.answer("url_handler", {false, R"({"error":"the installation proxy didn't answer"})"});
    EXPECT_EQ(appFailureOf([&] { on.engine->openURL("myapp://again"); }), "devicectl: no such device");
    // A text without a scheme isn't asked about.
    EXPECT_EQ(appFailureOf([&] { on.engine->openURL("example.com/no/scheme"); }), "devicectl: no such device");
    // Five requests for five calls: web address, launch; mailto, question; MyApp, question and
    // launch; myapp, question; the text without a scheme, nothing.
    EXPECT_EQ(on.sent(), (std::vector<std::string>{
                             R"({"bundle_id":"com.apple.mobilesafari","op":"launch","url":"HTTPS://Example.com/Path"})",
                             R"({"op":"url_handler","scheme":"mailto"})",
                             R"({"op":"url_handler","scheme":"myapp"})",
                             R"({"bundle_id":"com.example.myapp","op":"launch","url":"MyApp://open/thing?x=1"})",
                             R"({"op":"url_handler","scheme":"myapp"})",
                         }));
    // devicectl was tried for each of the five calls, even for the text without a scheme.
    EXPECT_EQ(on.opened().size(), 5u);
    EXPECT_EQ(on.opened()[1], "00008140-001A2B3C4D5E6F70 mailto:someone@example.com");
    // A scheme the device says no app declares is told as such, whatever
    // devicectl said.
    on.answer("url_handler", {true, R"({"bundle_id":null})"});
    const auto noApp = appFailureOf([&] { on.engine->openURL("NoSuchScheme://x"); });
    EXPECT_EQ(noApp, "No app on Desk iPhone opens nosuchscheme: links. Check the URL's scheme, or install the app "
                     "that declares it (list_apps lists what is installed), then call open_url again.");
    EXPECT_EQ(on.sent().back(), R"({"op":"url_handler","scheme":"nosuchscheme"})");
    // The fallback's own failure is the one passed on.
    on.answer("launch", {false, R"({"error":"launch com.apple.Preferences: busy"})"});
    EXPECT_EQ(appFailureOf([&] { on.engine->openURL("prefs:root=General"); }), "launch com.apple.Preferences: busy");
}

TEST(NativeApps, AnswersAreReadAsTheyCome) {
    AnsweredRequests on;
    // Covers entries that are partly or wholly unusable. One without an identifier, or that isn't
    // an object, is skipped; a name that isn't text is replaced by the identifier, so 42 becomes
    // "com.a.numbered". One bad entry doesn't cost the rest of the list.
    on.answer("list_apps", {true, R"([
        {"bundleIdentifier":"com.b.zeta","name":"zeta","version":"2.1","path":"/Apps/Z.app/","isRemovable":false,
         "isDeveloperApp":true,"isFirstParty":true},
        {"bundleIdentifier":"com.a.numbered","name":42},
        {"name":"No Identifier"},
        "not an app",
        {"bundleIdentifier":"com.c.alpha","name":"Alpha","version":7,"isRemovable":"yes"},
        {"bundleIdentifier":"com.d.beta","name":"beta"}])"});
    const auto apps = on.engine->listApps();
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name);
    // Sorted by the name shown, with the substituted identifier sorted like a name.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "com.a.numbered", "zeta"}));
    ASSERT_EQ(apps.size(), 4u);
    // Values of the wrong type count as missing: version 7 gives no version, and "yes" leaves
    // isRemovable at its default of true.
    EXPECT_EQ(apps[0], (DeviceCtl::AppInfo{"com.c.alpha", "Alpha", std::nullopt, std::nullopt, true, false, false}));
    EXPECT_EQ(apps[3], (DeviceCtl::AppInfo{"com.b.zeta", "zeta", "2.1", "/Apps/Z.app/", false, true, true}));
    // An object where a list is expected reads as no apps rather than as an error.
    on.answer("list_apps", {true, R"({"apps":[]})"});
    EXPECT_TRUE(on.engine->listApps().empty());

    struct PathCase {
        const char* answer;
        std::optional<std::string> path;
    };
    // Only a non-empty string under "path" in an object is a path. An empty string, a number, a
    // missing key and a bare list all give no value, and none of them throws.
    for (const PathCase& c : std::initializer_list<PathCase>{
             {R"({"path":"/usr/libexec/backboardd"})", "/usr/libexec/backboardd"},
             {R"({"path":""})", std::nullopt},
             {R"({"path":5})", std::nullopt},
             {R"({})", std::nullopt},
             {R"(["/x"])", std::nullopt}}) {
        on.answer("process", {true, c.answer});
        EXPECT_EQ(on.engine->processPath(77), c.path) << c.answer;
    }
    EXPECT_EQ(on.sent().back(), R"({"op":"process","pid":77})");

    on.answer("privacy_usage", {true, R"({"com.a":{"camera":true,"microphone":true},"com.b":{"camera":"yes"},
                                          "com.c":true})"});
    // Camera and microphone together give 3. com.b stays in the result with no use noted, as "yes"
    // isn't a boolean, while com.c is left out because its value isn't an object.
    EXPECT_EQ(on.engine->sensorUsage({"com.a", "com.b", "com.c"}),
              (std::map<std::string, SensorUsage>{{"com.a", SensorUsage(3)}, {"com.b", SensorUsage()}}));
    EXPECT_EQ(on.sent().back(), R"({"bundle_ids":["com.a","com.b","com.c"],"op":"privacy_usage"})");
    // No apps: nothing is asked.
    const auto asked = on.sent().size();
    EXPECT_EQ(on.engine->sensorUsage({}), (std::map<std::string, SensorUsage>{}));
    EXPECT_EQ(on.sent().size(), asked);

    // The entry without a pid is dropped, since nothing could address it, and a missing "app"
    // reads as false.
    on.answer("processes", {true, R"({"processes":[{"pid":1,"name":"launchd","path":"/sbin/launchd"},
        {"name":"no pid"},{"pid":300,"name":"Notes","path":"/Apps/Notes.app/Notes","app":true}]})"});
    const auto processes = on.engine->processes();
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].pid, 1);
    EXPECT_EQ(processes[0].name, "launchd");
    EXPECT_FALSE(processes[0].isApp);
    EXPECT_EQ(processes[1].pid, 300);
    EXPECT_TRUE(processes[1].isApp);
}

TEST(NativeLanguage, AnswersAreReadFieldByField) {
    EXPECT_EQ(LockdownLanguage::fromJson(json::parse(
                  R"({"language":"fr","locale":"fr_FR","languages":["en","fr"],"locales":["fr_FR"],"restarted":true})")),
              (LockdownLanguage{"fr", "fr_FR", {"en", "fr"}, {"fr_FR"}, true}));
    // Each field falls back on its own instead of failing the whole answer. A list with one wrong
    // element is dropped entirely: ["en",3] gives an empty list, not "en". The number 1 doesn't
    // count as true for restarted.
    EXPECT_EQ(LockdownLanguage::fromJson(
                  json::parse(R"({"language":5,"locale":null,"languages":["en",3],"locales":"fr_FR","restarted":1})")),
              LockdownLanguage{});
    EXPECT_EQ(LockdownLanguage::fromJson(json::parse(R"(["en"])")), LockdownLanguage{});
}

// resolveLanguage is checked here apart from any session. It gives the language in the device's
// spelling and a locale only when one should be written.
TEST(NativeLanguage, TheRequestedLanguageAndRegionAreMatchedToWhatTheDeviceOffers) {
    const LockdownLanguage device{"en", "en_US", {"en", "de", "fr", "fr-CA", "zh-Hans", "pt-BR", "pt-PT"},
                                  {"en_US", "de_CH", "de_DE", "fr_FR", "fr_US", "ja_JP"}, false};
    struct Case {
        const char* name;
        std::string language;
        std::optional<std::string> locale;
        LockdownLanguage current;
        // One text serves both ways a case can end. A refusal that was expected but didn't come
        // fails as well, because "L C" then doesn't equal the message.
        std::string outcome;  // "L C" (C "-" for none) or the refusal
    };
    // The same device without a current locale, so there is no region to combine with a new
    // language.
    LockdownLanguage noLocale = device;
    noLocale.locale.reset();
    // With no locale given, the new language is joined to the current region: "fr" and en_US make
    // fr_US, which is listed and so is sent; "de" makes de_US, which isn't, so none is. A locale
    // equal to the current one is left out too. Near matches are the listed entries that share the
    // requested language.
    const Case cases[] = {
        {"the current language alone", "en", std::nullopt, device, "en -"},
        {"a new language keeps the region when its locale is listed", "fr", std::nullopt, device, "fr fr_US"},
        {"a new language whose composed locale isn't listed", "de", std::nullopt, device, "de -"},
        {"the device's spelling of a language", "ZH-HANS", std::nullopt, device, "zh-Hans -"},
        {"no locale on the device: none composed", "fr", std::nullopt, noLocale, "fr -"},
        {"a listed locale that differs", "en", "de_CH", device, "en de_CH"},
        {"the current locale is not sent", "en", "en_US", device, "en -"},
        {"a listed locale on a device without one", "fr", "fr_FR", noLocale, "fr fr_FR"},
        {"a language with near matches", "pt", std::nullopt, device,
         "Desk iPhone doesn't offer pt as such: give one of pt-BR, pt-PT."},
        {"a language with no near match lists them all, sorted", "ja", std::nullopt, device,
         "Desk iPhone doesn't offer Japanese (ja). Its languages: de, en, fr, fr-CA, pt-BR, pt-PT, zh-Hans."},
        {"a region format with near matches", "de", "de_AT", device,
         "Desk iPhone takes no region format de_AT from Tolvane: give one of de_CH, de_DE."},
        {"a region format with none", "en", "ko_KR", device,
         "Desk iPhone takes no region format ko_KR from Tolvane."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto [language, locale] = NativeEngine::resolveLanguage(c.language, c.locale, "Desk iPhone", c.current);
            EXPECT_EQ(language + " " + locale.value_or("-"), c.outcome);
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.outcome);
            // A refused match is the caller's mistake, and as it is found before any change is
            // sent, the error says that no input went out.
            EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
            EXPECT_EQ(error.inputSent(), false);
        }
    }
}

TEST(NativeLanguage, AChangeIsSentOnlyWhenDueAndConfirmedFromTheAnswer) {
    AnsweredRequests on;
    // Spliced into several answers so that the device offers the same choices throughout.
    const std::string offered = R"("languages":["en","fr"],"locales":["en_US","fr_FR","fr_US"])";
    on.answer("get_language", {true, R"({"language":"en","locale":"en_US",)" + offered + "}"});
    EXPECT_EQ(on.engine->deviceLanguage(), (DeviceLanguage{{"en"}, "en_US", false}));

    // Already so: nothing is sent.
    EXPECT_EQ(on.engine->setLanguage("en", std::nullopt), (DeviceLanguage{{"en"}, "en_US", false}));
    // Each of the two calls read the language once. setLanguage reads first to compare, finds "en"
    // already set, and stops there.
    EXPECT_EQ(on.sent(), (std::vector<std::string>{R"({"op":"get_language"})", R"({"op":"get_language"})"}));

    on.answer("set_language", {true, R"({"language":"fr","locale":"fr_FR",)" + offered + R"(,"restarted":true})"});
    // The result, restarted included, comes from the device's answer to the change.
    EXPECT_EQ(on.engine->setLanguage("fr", "fr_FR"), (DeviceLanguage{{"fr"}, "fr_FR", true}));
    EXPECT_EQ(on.sent().back(), R"({"language":"fr","locale":"fr_FR","op":"set_language"})");

    // An answer without a language can't confirm the change, so it is a failure even though the
    // request itself succeeded.
    on.answer("set_language", {true, R"({"locale":"fr_FR"})"});
    EXPECT_EQ(appFailureOf([&] { on.engine->setLanguage("fr", std::nullopt); }),
              "Set Desk iPhone's language to fr, but it reports none.");
    // No locale was given, yet fr_US was sent: get_language is still answered with en_US, and
    // fr_US is among the offered locales.
    EXPECT_EQ(on.sent().back(), R"({"language":"fr","locale":"fr_US","op":"set_language"})");
    on.answer("set_language", {false, R"({"error":"the device doesn't take Language fr"})"});
    EXPECT_EQ(appFailureOf([&] { on.engine->setLanguage("fr", std::nullopt); }), "the device doesn't take Language fr");

    // A refused match sends no change.
    const auto sent = on.sent().size();
    EXPECT_EQ(appFailureOf([&] { on.engine->setLanguage("fr", "ja_JP"); }),
              "Desk iPhone takes no region format ja_JP from Tolvane.");
    // The one added request is the read that supplies the offered choices; the change itself must
    // not follow a refused match.
    EXPECT_EQ(on.sent().size(), sent + 1);
    EXPECT_EQ(on.sent().back(), R"({"op":"get_language"})");
}

TEST(NativeLanguage, WatchesAndTVsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        DeviceRecord record;
        std::string refusal;
    };
    // Each refusal says where the language can be changed instead, so the expected text differs by
    // kind of device.
    const Case cases[] = {
        {tolvane::testing::nativeWatch(),
         "Nothing was sent: Wrist Watch is an Apple Watch: it shows its iPhone's language (the Watch app on the "
         "iPhone › General › Language & Region)."},
        {tolvane::testing::nativeTV(),
         "Nothing was sent: Den TV is an Apple TV: change its language in its Settings › General › Language."},
    };
    for (const auto& c : cases) {
        AnsweredRequests on(c.record);
        try {
            on.engine->setLanguage("fr", std::nullopt);
            ADD_FAILURE() << "no refusal for " << c.record.name;
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.refusal);
            // A different code from a refused match: here no other argument would help, as this
            // kind of device doesn't take the change at all.
            EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
            EXPECT_EQ(error.inputSent(), false);
        }
        // Not even get_language went out, so the kind of device is checked before the read that a
        // change starts with.
        EXPECT_TRUE(on.sent().empty());
        // Reading goes to every kind of device.
        on.answer("get_language", {true, R"({"language":"en"})"});
        // An answer that leaves out the locale gives an empty one, not an error.
        EXPECT_EQ(on.engine->deviceLanguage(), (DeviceLanguage{{"en"}, std::nullopt, false}));
    }
}

}  // namespace
}  // namespace tolvane
