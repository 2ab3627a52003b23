/*
 * Checks what the hand-off tools tell their caller about a device: listState turns a DeviceRecord,
 * an optional issue and a lock flag into a token and a sentence, and handoffNote turns an outcome
 * and the current time into one. It also checks the two looks at an engine, requirePicture for a
 * usable picture and currentTree for a fresh accessibility tree. The helpers at the top build
 * records in a chosen state and engines whose answers a test sets. The tree tests run on a manual
 * clock, so a reading ends by its answer or its time limit exactly when the test lets it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "approvals/HandoffOutcome.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "handoffs/DeviceStateNotes.h"
#include "media/ImageDecoding.h"
#include "media/MirrorSurface.h"
#include "support/PictureOnlySurface.h"
#include "support/PNGBytes.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "typing/KeyboardRouting.h"

using namespace tolvane;
using namespace std::chrono_literals;
namespace tt = tolvane::TolvaneTools;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::ScriptedEngine;
using tolvane::testing::treeWith;
using tolvane::testing::waitUntil;

namespace {

// ---- Device records ----

DeviceRecord simulator(SimulatorState state) {
    // The identity fields stay fixed, so two simulators from here differ in their state alone and
    // a changed token or sentence can only come from that.
    SimulatorInfo info;
    info.udid = DeviceIdentifier("SIM-1");
    info.name = "iPhone 17";
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.osVersion = "27.0";
    info.state = state;
    return DeviceRecord(info);
}

DeviceRecord emulator(AndroidEmulator::State state) {
    AndroidEmulator avd;
    avd.avdName = "Pixel_9";
    avd.name = "Pixel 9";
    avd.osVersion = "15";
    avd.state = state;
    // A serial goes only to an emulator that is not shut down. The booting one has it too, so the
    // booting and booted records differ in their state alone.
    if (state != AndroidEmulator::State::shutdown) avd.serial = "emulator-5554";
    return DeviceRecord(avd);
}

// An iPhone on USB; its state is known once the readiness check answered.
DeviceRecord iPhone(bool known) {
    DeviceRecord record("00008140-0001", "Ann's iPhone");
    record.productType = "iPhone17,1";
    record.deviceClass = "iPhone";
    record.usbDeviceID = 3;
    // The version and a connected probe are set together or not at all. Without them listState
    // answers "connecting", even when it is also handed an issue and a lock.
    if (known) {
        record.osVersion = "27.0";
        DeviceProbe probe;
        probe.connected = true;
        record.probe = probe;
    }
    return record;
}

DeviceRecord androidPhone(AndroidPhone::State state) {
    // The state goes in through the single entry of the constructor's list, which carries the same
    // identifier as the phone itself. The record is built from the phone afterwards, so model and
    // version have to be set before the return.
    AndroidPhone phone("R5CT", {{true, "R5CT", state}});
    phone.model = "SM-S921B";
    phone.androidVersion = "15";
    return DeviceRecord(phone);
}

// Takes the label and hint from the issue itself, so a reworded hint doesn't break the tables
// below. Only the prefix, the dash and the order of the two parts are fixed here. The device is
// needed because both texts are made for a given device.
std::string blockedSentence(const DeviceRecord& device, const DeviceIssue& issue) {
    return "blocked: " + issue.label(device).english + " — " + issue.hint(device).english;
}

// ---- Pictures ----

using tolvane::testing::claimingSize;
using tolvane::testing::pngOf;

// A mirror surface that holds one fixed picture or none. With false the surface exists but its
// snapshot is null, which is a different case from an engine that has no surface at all;
// requirePicture has to refuse both.
class StillSurface : public tolvane::testing::PictureOnlySurface {
  public:
    explicit StillSurface(bool hasPicture) {
        // One opaque pixel is enough: width 1, height 1 and the four bytes of a single RGBA value.
        // The pointer is set once here and then only read.
        if (hasPicture) picture_ = std::make_shared<RGBAImage>(RGBAImage{1, 1, {0, 0, 0, 255}});
    }
    std::shared_ptr<const RGBAImage> snapshot() override { return picture_; }

  private:
    std::shared_ptr<const RGBAImage> picture_;
};

// An engine with a device screenshot and a mirror picture the test chooses.
class PictureEngine : public ScriptedEngine {
  public:
    using ScriptedEngine::ScriptedEngine;
    // Left empty, it stands for a device that gives no screenshot. It may also throw, which is how
    // a test plays a failing screenshot service.
    std::function<std::optional<std::vector<std::uint8_t>>()> screenshot;
    std::shared_ptr<MirrorSurface> mirror;
    // Counts how often the device's own screenshot was asked for, so a test can tell a mirror
    // picture that was used first from one used as a fallback.
    std::atomic<int> screenshots{0};

    std::shared_ptr<MirrorSurface> surface() const override { return mirror; }
    std::optional<std::vector<std::uint8_t>> screenshotPNG() override {
        // Counted before the callback runs, so a request that ends in an exception counts as well.
        // The check for an empty callback is needed because calling an empty std::function throws.
        ++screenshots;
        return screenshot ? screenshot() : std::nullopt;
    }
};

// A device screenshot error of the engine's own.
struct ScreenshotFailed : std::exception {
    // The type derives from std::exception and not from TolvaneError, so a test that expects it
    // would notice if the error were wrapped or replaced by the "No video" one on its way out.
    const char* what() const noexcept override { return "screenshot service gone"; }
};

// ---- Engines for tree reads ----

class KindEngine : public ScriptedEngine {
  public:
    explicit KindEngine(EngineKind kind) : kind_(kind) {}
    // These engines bring no KeyboardRouting, so their kind is what decides whether currentTree
    // reads them: native is read, simulator and android are not.
    EngineKind kind() const override { return kind_; }

  private:
    EngineKind kind_;
};

// An engine that answers for itself whether it routes keyboards. Both questions get the same flag,
// so the tests using it don't show which of the two answers decides. Nothing is typed in them, so
// no route and empty type methods are enough.
class RoutingEngine : public ScriptedEngine, public KeyboardRouting {
  public:
    explicit RoutingEngine(bool routes) : routes_(routes) {}
    bool routesKeyboards() const override { return routes_; }
    bool takesComposedText() const override { return routes_; }
    std::optional<KeyboardRoute> keyboardRoute() override { return std::nullopt; }
    void type(const std::string&, const KeyboardLayout&) override {}
    void typeWithoutKeyboard(const std::string&) override {}

  private:
    bool routes_;
};

// Reads the current tree on a manual clock that never moves during the read,
// so an answer can only come from the engine; then lets the read's timer run
// out so that no thread of it outlives the test.
std::optional<AccessibilityTree> readCurrentTree(const std::shared_ptr<DeviceEngine>& engine) {
    // The clock has to be in place before the read starts, because the read's timer must sleep on
    // it to be counted and released below.
    ScopedManualClock clock;
    auto tree = tt::currentTree(engine);
    // Only an engine that takes composed text gets a timer. For any other one no sleeper would
    // ever appear, and waiting for one would fail the test. Three seconds is the read's limit, so
    // advancing by that much ends the timer.
    if (tt::takesComposedText(*engine)) {
        EXPECT_TRUE(clock->waitForSleepers(1));
        clock->advance(std::chrono::seconds(3));
    }
    // The timer wakes on its own thread, so its end has to be waited for; advancing the clock
    // doesn't mean that it has already gone.
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
    return tree;
}

}  // namespace

// ---- State token and sentence ----

TEST(ListState, VirtualDevicesGoByTheirOwnStateAndNeverByTheLockFlag) {
    // One issue serves all rows. A simulator shows it only once booted, while an emulator shows it
    // during booting as well; creating, shut down, booting and shutting down simulators keep their
    // own token although the issue is passed in.
    const DeviceIssue issue(DeviceIssue::Case::androidInputBlocked);
    struct Case {
        const char* name;
        DeviceRecord device;
        bool withIssue;
        const char* token;
        // The text is kept apart from the token because they can differ: a booting simulator has
        // the token "booting" but the text "starting", while an emulator has "starting" for both.
        const char* text;  // nullptr: the blocked sentence
    };
    const char* shutDown = "shut down (a tool that names it starts it)";
    const std::vector<Case> cases = {
        {"simulator creating", simulator(SimulatorState::creating), true, "creating", "creating"},
        {"simulator shut down", simulator(SimulatorState::shutdown), true, "shut_down", shutDown},
        {"simulator booting", simulator(SimulatorState::booting), true, "booting", "starting"},
        {"simulator shutting down", simulator(SimulatorState::shuttingDown), true, "shutting_down",
         "shutting down"},
        {"simulator booted, issue", simulator(SimulatorState::booted), true, "blocked", nullptr},
        {"simulator booted", simulator(SimulatorState::booted), false, "running", "running"},
        {"emulator shut down", emulator(AndroidEmulator::State::shutdown), true, "shut_down", shutDown},
        {"emulator booting, issue", emulator(AndroidEmulator::State::booting), true, "blocked", nullptr},
        {"emulator booting", emulator(AndroidEmulator::State::booting), false, "starting", "starting"},
        {"emulator booted, issue", emulator(AndroidEmulator::State::booted), true, "blocked", nullptr},
        {"emulator booted", emulator(AndroidEmulator::State::booted), false, "running", "running"},
    };
    for (const auto& c : cases) {
        // Each row runs with the lock flag off and on against the same expected values, so a lock
        // flag that leaked into a virtual device's state would fail the second round.
        for (bool locked : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (locked ? ", locked" : ""));
            const auto state =
                tt::listState(c.device, c.withIssue ? std::optional(issue) : std::nullopt, locked);
            EXPECT_EQ(state.token, c.token);
            // A null text can't be compared or turned into a string, so those rows build their
            // expected sentence from the row's own device.
            EXPECT_EQ(state.text, c.text ? std::string(c.text) : blockedSentence(c.device, issue));
        }
    }
}

// The order of precedence is connecting, then blocked, then locked, then ready. The rows that pass
// an issue and a lock together prove it: an unknown iPhone still says "connecting", and a known
// one says "blocked" and not "locked".
TEST(ListState, RealDevicesAreConnectingUntilKnownThenBlockedLockedOrReady) {
    const DeviceIssue notTrusted(DeviceIssue::Case::notTrusted);
    const std::string connecting = "connecting (state not known yet)";
    // Apple and Android differ only in the ways to unlock named in the brackets. The rest of the
    // sentence has to stay the same in both.
    const std::string lockedApple =
        "locked — only the user can unlock it (Face ID or passcode): ask them with request_human_action "
        "before "
        "launch_app or open_url";
    const std::string lockedAndroid =
        "locked — only the user can unlock it (PIN, pattern or password): ask them with request_human_action "
        "before launch_app or open_url";
    struct Case {
        const char* name;
        DeviceRecord device;
        std::optional<DeviceIssue> issue;
        bool locked;
        std::string token;
        std::string text;
    };
    // These two records are named because the blocked row needs the very same device twice, once
    // for listState and once for the expected sentence.
    const auto knownPhone = iPhone(true);
    const auto onlineAndroid = androidPhone(AndroidPhone::State::online);
    const std::vector<Case> cases = {
        {"unknown iPhone, issue and lock", iPhone(false), notTrusted, true, "connecting", connecting},
        {"unknown iPhone", iPhone(false), std::nullopt, false, "connecting", connecting},
        {"connecting Android phone", androidPhone(AndroidPhone::State::connecting), notTrusted, true,
         "connecting", connecting},
        {"iPhone with an issue, locked", knownPhone, notTrusted, true, "blocked",
         blockedSentence(knownPhone, notTrusted)},
        {"iPhone", knownPhone, std::nullopt, false, "ready", "ready"},
        {"locked iPhone", knownPhone, std::nullopt, true, "locked", lockedApple},
        {"Android phone", onlineAndroid, std::nullopt, false, "ready", "ready"},
        {"locked Android phone", onlineAndroid, std::nullopt, true, "locked", lockedAndroid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = tt::listState(c.device, c.issue, c.locked);
        EXPECT_EQ(state.token, c.token);
        EXPECT_EQ(state.text, c.text);
    }
}

TEST(ListState, BlockedSentenceJoinsTheIssueLabelAndHint) {
    const auto device = iPhone(true);
    const DeviceIssue issue(DeviceIssue::Case::developerModeOff);
    const auto state = tt::listState(device, issue, false);
    // Both parts must have words before the comparison. With an empty label or hint the sentence
    // below would still match, although it told the reader nothing.
    ASSERT_FALSE(issue.label(device).english.empty());
    ASSERT_FALSE(issue.hint(device).english.empty());
    EXPECT_EQ(state.text,
              "blocked: " + issue.label(device).english + " \u2014 " + issue.hint(device).english);
}

// ---- Picture check ----

TEST(RequirePicture, PassesOnADecodableDeviceScreenshotOrAMirrorPicture) {
    // The bad pictures are bytes that are no PNG, the first half of a real PNG, and a real PNG
    // whose header claims a million by a million. Each must count as no picture, not as an error
    // of its own.
    const auto png = pngOf(4, 3);
    const std::vector<std::uint8_t> notAnImage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    const std::vector<std::uint8_t> cutShort(png.begin(),
                                             png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    using Shot = std::optional<std::vector<std::uint8_t>>;
    struct Case {
        const char* name;
        bool lossless;
        Shot screenshot;
        bool mirrorPicture;
        bool passes;
    };
    // With lossless set, a decodable device screenshot is enough, and a missing or undecodable one
    // falls back to the mirror. Without it the mirror alone counts, so the second row fails
    // although a good PNG is at hand.
    const std::vector<Case> cases = {
        {"mirror picture", false, std::nullopt, true, true},
        {"no picture at all", false, png, false, false},  // the device's own is not asked for
        {"lossless, device PNG", true, png, false, true},
        {"lossless, undecodable PNG, mirror picture", true, notAnImage, true, true},
        {"lossless, undecodable PNG, no mirror picture", true, notAnImage, false, false},
        {"lossless, cut-off PNG", true, cutShort, false, false},
        {"lossless, PNG claiming a huge picture", true, claimingSize(png, 1'000'000, 1'000'000), false,
         false},
        {"lossless, no device screenshot, mirror picture", true, std::nullopt, true, true},
        {"lossless, no device screenshot", true, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureEngine engine(DeviceRecord("UDID-1", "Ann's iPhone"));
        engine.screenshot = [&] { return c.screenshot; };
        engine.mirror = std::make_shared<StillSurface>(c.mirrorPicture);
        if (c.passes) {
            EXPECT_NO_THROW(tt::requirePicture(engine, c.lossless));
        } else {
            // The error is caught by hand because its contents matter too, which EXPECT_THROW
            // can't look at. ADD_FAILURE doesn't throw, so reaching it marks the row as failed and
            // the loop goes on.
            try {
                tt::requirePicture(engine, c.lossless);
                ADD_FAILURE() << "passed without a picture";
            } catch (const TolvaneError& error) {
                // The device's name from the record goes into the message. The plain and the
                // localized text are the same, and the error carries neither a code nor a word on
                // whether input was sent.
                EXPECT_EQ(error.message(), "No video from Ann's iPhone yet; try again in a second.");
                EXPECT_EQ(error.localizedMessage(), error.message());
                EXPECT_FALSE(error.code().has_value());
                EXPECT_FALSE(error.inputSent().has_value());
            }
        }
        // Checked for passing and failing rows alike: a lossless request asks the device exactly
        // once, with no second try after a bad PNG, and any other request doesn't ask it at all.
        EXPECT_EQ(engine.screenshots.load(), c.lossless ? 1 : 0);
    }
}

TEST(RequirePicture, WithoutAPictureSurfaceThereIsNoVideo) {
    // The mirror is left null here, so surface() itself gives nothing and requirePicture must not
    // reach for a snapshot.
    PictureEngine engine(DeviceRecord("UDID-1", "Pixel 9"));
    EXPECT_THROW(tt::requirePicture(engine, false), TolvaneError);
}

TEST(RequirePicture, TheDeviceScreenshotErrorGoesThroughUnchanged) {
    PictureEngine engine;
    engine.screenshot = []() -> std::optional<std::vector<std::uint8_t>> { throw ScreenshotFailed(); };
    // The mirror has a picture, yet the lossless call must still throw. A missing or undecodable
    // screenshot falls back to the mirror, but a failing one does not. The second call passes
    // because it never runs the throwing callback.
    engine.mirror = std::make_shared<StillSurface>(true);
    EXPECT_THROW(tt::requirePicture(engine, true), ScreenshotFailed);
    EXPECT_NO_THROW(tt::requirePicture(engine, false));
}

TEST(ImageDecoding, DecodesWholePNGsOnly) {
    EXPECT_TRUE(decodesAsImage(pngOf(1, 1)));
    EXPECT_TRUE(decodesAsImage(pngOf(390, 844)));
    const auto png = pngOf(8, 8);
    // Empty input is an answer of false, not an error.
    EXPECT_FALSE(decodesAsImage({}));
    EXPECT_FALSE(decodesAsImage(std::vector<std::uint8_t>(png.begin(), png.begin() + 8)));  // signature only
    // A byte of the picture data changed: its checksum no longer matches.
    auto damaged = png;
    const auto idat = std::search(damaged.begin(), damaged.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    ASSERT_NE(idat, damaged.end());
    // The four letters of the chunk type take offsets 0 to 3 and the data starts at 4, so this
    // flips all bits of the second data byte. The stored checksum covers that byte, and the
    // lengths and the header stay as they were.
    idat[5] ^= 0xff;
    EXPECT_FALSE(decodesAsImage(damaged));
    // A claimed side of zero is refused although the rest of the bytes come from a real 8 by 8
    // picture.
    EXPECT_FALSE(decodesAsImage(claimingSize(png, 0, 8)));
}

// ---- Hand-off outcome sentence ----

TEST(HandoffNote, EachOutcomeHasItsSentence) {
    // A fixed time passed in as "now" makes ages exact, whatever the machine's own clock says.
    const auto now = Clock::WallTime(std::chrono::seconds(1'800'000'000));
    using Case = HandoffOutcome::Case;
    // These outcomes carry nothing but their case, and time plays no part in their sentences.
    // actForUser and secretSaved share one sentence on purpose of the table: the reader isn't told
    // that a secret was saved.
    const std::vector<std::pair<Case, std::string>> cases = {
        {Case::done, "The user finished the action. Take a screenshot to continue."},
        {Case::unlocked,
         "The user unlocked the device, which ended your request. Take a screenshot to continue, and call "
         "request_human_action again if you asked for more than unlocking it."},
        {Case::turnedOn, "The user did what Tolvane's guide asked. Take a screenshot to continue."},
        {Case::timedOut, "The user hasn't responded yet (timed out). You may wait longer or stop."},
        {Case::dismissed,
         "The user dismissed your request without doing it. Ask them in your message what they want, or "
         "stop; call "
         "request_human_action again only if they say to."},
        {Case::actForUser, "The user lets Tolvane act for them. Take a screenshot to continue."},
        {Case::secretSaved, "The user lets Tolvane act for them. Take a screenshot to continue."},
    };
    for (const auto& [outcome, sentence] : cases) EXPECT_EQ(tt::handoffNote(outcome, now), sentence);

    // An earlier finish needs its own check because it also carries the reason and the time it
    // ended. Here "now" minus 42 seconds must come out as "42 s ago", with the reason in quotes.
    EXPECT_EQ(tt::handoffNote(HandoffOutcome::finishedEarlier("Unlock the phone", now - 42s), now),
              "The user finished your earlier request (\"Unlock the phone\") 42 s ago, after your call for "
              "it ended, "
              "so nothing new was asked. Take a screenshot to check, and call request_human_action again if "
              "anything "
              "is left.");
}

TEST(HandoffNote, TheAgeOfAnEarlierRequestInSecondsThenMinutes) {
    const auto now = Clock::WallTime(std::chrono::seconds(1'800'000'000));
    // Ages are cut, not rounded: 59,999 ms is still 59 s, and 119 s is 1 min. Minutes start at 60
    // s and don't turn into hours, so 3600 s reads "60 min". A finish that lies in the future, as
    // after a clock change, shows as 0 s.
    const std::vector<std::pair<std::chrono::milliseconds, std::string>> cases = {
        {0ms, "0 s ago"},      {999ms, "0 s ago"},   {59'999ms, "59 s ago"},
        {60s, "1 min ago"},    {119s, "1 min ago"},  {125s, "2 min ago"},
        {3600s, "60 min ago"}, {-1500ms, "0 s ago"}, {-3600s, "0 s ago"},
    };
    for (const auto& [age, shown] : cases) {
        SCOPED_TRACE(shown);
        const auto note = tt::handoffNote(HandoffOutcome::finishedEarlier("x", now - age), now);
        // The quoted reason before the age and the comma after it pin the whole number. Looking
        // for "0 s ago" alone would also accept "50 s ago".
        EXPECT_NE(note.find("(\"x\") " + shown + ", after"), std::string::npos) << note;
    }
}

TEST(HandoffNote, ALongReasonIsCutToEightyCharacters) {
    const auto now = Clock::WallTime(std::chrono::seconds(1'800'000'000));
    // Cuts the quoted reason out of the note. The request ends at "now", so the text after the
    // closing quote is always "0 s ago" and marks the end; the 2 skips the opening bracket and
    // quote.
    auto quoted = [&](const std::string& reason) {
        const auto note = tt::handoffNote(HandoffOutcome::finishedEarlier(reason, now), now);
        const auto open = note.find("(\"") + 2;
        return note.substr(open, note.find("\") 0 s ago") - open);
    };
    const std::string eighty(80, 'a');
    EXPECT_EQ(quoted(eighty), eighty);
    // The ellipsis counts towards the limit: 81 characters become 79 plus the ellipsis, which
    // makes 80 again.
    EXPECT_EQ(quoted(eighty + "b"), std::string(79, 'a') + "…");
    // Characters as a person sees them: an "e" with a combining accent and a
    // flag are one character each.
    std::string accents;
    // Each of these is two code points and three bytes in UTF-8, so 81 of them are 243 bytes.
    // Cutting by bytes or code points would keep too few and could part a letter from its accent.
    for (int i = 0; i < 81; ++i) accents += "e\u0301";
    std::string kept;
    for (int i = 0; i < 79; ++i) kept += "e\u0301";
    EXPECT_EQ(quoted(accents), kept + "…");
    std::string flags;
    // A flag is two code points of four bytes each, so 80 flags are 640 bytes and must still come
    // back uncut.
    for (int i = 0; i < 80; ++i) flags += "\U0001F1EB\U0001F1F7";
    EXPECT_EQ(quoted(flags), flags);
}

// ---- Current tree ----

TEST(CurrentTree, OnlyEnginesThatTakeComposedTextAreRead) {
    struct Case {
        const char* name;
        // Held as ScriptedEngine so that the loop can set the tree callback on both kinds of
        // engine.
        std::shared_ptr<ScriptedEngine> engine;
        bool read;
    };
    const std::vector<Case> cases = {
        {"real Apple device", std::make_shared<KindEngine>(EngineKind::native), true},
        {"routing engine", std::make_shared<RoutingEngine>(true), true},
        {"engine that does not route", std::make_shared<RoutingEngine>(false), false},
        {"simulator engine without routing", std::make_shared<KindEngine>(EngineKind::simulator), false},
        {"Android engine without routing", std::make_shared<KindEngine>(EngineKind::android), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the engine may be read on a thread other than the test's.
        std::atomic<int> asked{0};
        c.engine->tree = [&] {
            ++asked;
            return treeWith("Continue");
        };
        const auto tree = readCurrentTree(c.engine);
        EXPECT_EQ(tt::takesComposedText(*c.engine), c.read);
        // An assertion, since the label is looked up next. The count below then shows that a
        // refused engine wasn't asked at all, rather than asked and its answer dropped.
        ASSERT_EQ(tree.has_value(), c.read);
        if (tree) {
            EXPECT_EQ(tree->nodes.at(0).label, "Continue");
        }
        EXPECT_EQ(asked.load(), c.read ? 1 : 0);
    }
}

TEST(CurrentTree, StaleAndFailedReadingsGiveNothing) {
    auto engine = std::make_shared<KindEngine>(EngineKind::native);
    // The flag marks the tree as stale. The clock stands still during the read, so the missing
    // result comes from that mark and not from the time limit; the same goes for the thrown error
    // below, which must not reach the caller.
    engine->tree = [] { return treeWith("Old", true); };
    EXPECT_FALSE(readCurrentTree(engine).has_value());
    engine->tree = []() -> AccessibilityTree { throw TolvaneError("reader gone"); };
    EXPECT_FALSE(readCurrentTree(engine).has_value());
}

TEST(CurrentTree, ASlowReadingGivesNothingAtTheLimit) {
    // The test holds the clock itself because readCurrentTree moves it only after the read has
    // returned, and here it has to move in the middle of one.
    ScopedManualClock clock;
    auto engine = std::make_shared<KindEngine>(EngineKind::native);
    std::atomic<bool> engineDone{false};
    engine->tree = [&] {
        this_task::sleep(5s);
        engineDone = true;
        return treeWith("Too late");
    };
    // currentTree doesn't return before the limit, so it runs in a task and leaves this thread
    // free to move the clock.
    auto call = Task<std::optional<AccessibilityTree>>::spawn([engine] { return tt::currentTree(engine); });
    // Both sleeps must have begun before the clock moves. A sleep that started after the advance
    // would count its time from the new moment and still be waiting at the end.
    ASSERT_TRUE(clock->waitForSleepers(2));  // the engine and the timer
    // At 3 s the timer is due while the engine has 2 s left, so the call must return without the
    // engine's answer.
    clock->advance(3s);
    ASSERT_TRUE(call.waitFor(5s));
    EXPECT_FALSE(call.value().has_value());

    // The remaining 2 s bring the engine to its 5 s. It still writes to engineDone, a local of
    // this test, so the test must not return before that has happened.
    clock->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return engineDone.load() && clock->sleepers() == 0; }));
}
