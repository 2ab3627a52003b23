// The Android engine's clipboard over the control channel: the messages and
// their sequence numbers, the size limit, the waits for answers on a manual
// clock, and pasting Mac text by API level; the device's answers are the
// test's, delivered as the connection delivers device messages.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "AndroidEngineThroughAdb.h"
#include "EngineDoubles.h"
#include "RecordingAndroidBackend.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/ScrcpyBackend.h"
#include "foundation/Task.h"
#include "Deadlines.h"

using namespace tolvane;

namespace androidClipboardTests {

using tolvane::testing::AnsweredCommands;
using tolvane::testing::failureOf;
using tolvane::testing::RecordingAndroidBackend;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;
using Message = std::vector<std::uint8_t>;

class AndroidClipboard : public ::testing::Test {
protected:
    TempDir folder;
    std::shared_ptr<RecordingAndroidBackend> backend = std::make_shared<RecordingAndroidBackend>();
    std::shared_ptr<AndroidEngine> engine;
    // What the device answers: its clipboard to reads, acknowledgements to
    // writes (of the sequence number plus `ackOffset`).
    std::mutex mutex;
    std::optional<std::string> deviceClipboard;
    bool acknowledges = true;
    std::uint64_t ackOffset = 0;

    void SetUp() override { engine = make(tolvane::testing::androidEmulatorRecord("Pixel 9", 34)); }

    std::shared_ptr<AndroidEngine> make(const DeviceRecord& record) {
        const auto sdk = tolvane::testing::scriptedADB(
            folder, "case \"$*\" in\n  *getprop*) cat '" + (folder / "sdk").string() +
                        "' || exit 1;;\n  *) exit 1;;\nesac");
        auto made = tolvane::testing::engineOnRecorder(record, backend, sdk, Size{},
                                                       std::make_shared<AnsweredCommands>());
        std::weak_ptr<AndroidEngine> weak = made;
        backend->setAnswer([this, weak](const Message& message) {
            auto device = weak.lock();
            if (!device) return;
            std::unique_lock lock(mutex);
            if (message[0] == 8 && deviceClipboard) {
                const auto text = *deviceClipboard;
                lock.unlock();
                device->deviceMessage(ScrcpyProtocol::Clipboard{text});
            } else if (message[0] == 9 && acknowledges) {
                const auto sequence = ScrcpyProtocol::readUInt64(message, 1) + ackOffset;
                lock.unlock();
                device->deviceMessage(ScrcpyProtocol::ClipboardSet{sequence});
            }
        });
        return made;
    }
    void answerReads(std::optional<std::string> text) {
        std::lock_guard lock(mutex);
        deviceClipboard = std::move(text);
    }
    std::vector<Message> sentOfType(std::uint8_t type) {
        std::vector<Message> found;
        for (auto& message : backend->messages())
            if (message[0] == type) found.push_back(message);
        return found;
    }
};

TEST_F(AndroidClipboard, WritesCarryRisingSequenceNumbersUpToTheLimit) {
    engine->setPasteboard("Grüße 🙂");
    engine->setPasteboard("");
    const auto sets = sentOfType(9);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0], ScrcpyProtocol::setClipboard(1, false, "Grüße 🙂"));
    // An empty text is sent like any other.
    EXPECT_EQ(sets[1], ScrcpyProtocol::setClipboard(2, false, ""));

    engine->setPasteboard(std::string(262'129, 'x'));
    EXPECT_EQ(sentOfType(9).size(), 3u);
    // Measured in UTF-8 bytes: 131,065 two-byte letters are one too many.
    std::string umlauts;
    for (int i = 0; i < 131'065; ++i) umlauts += "ü";
    for (const auto& text : {std::string(262'130, 'x'), umlauts}) {
        EXPECT_EQ(failureOf([&] { engine->setPasteboard(text); }), "That's too much text for the clipboard [not sent]");
        EXPECT_EQ(failureOf([&] { engine->pasteFromMac(text); }), "That's too much text for the clipboard [not sent]");
    }
    EXPECT_EQ(backend->messages().size(), 3u);
}

TEST_F(AndroidClipboard, ReadsGetTheDevicesTextOrNoneWhenItIsEmpty) {
    answerReads("copied text");
    EXPECT_EQ(engine->pasteboard(), (PasteboardContents{"copied text", std::nullopt, std::nullopt}));
    EXPECT_EQ(engine->copySelection(), "copied text");
    answerReads("");
    EXPECT_EQ(engine->pasteboard(), PasteboardContents{});
    // The copy key only when copying the selection.
    const auto gets = sentOfType(8);
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(gets[0], ScrcpyProtocol::getClipboard(0));
    EXPECT_EQ(gets[1], ScrcpyProtocol::getClipboard(1));
}

TEST_F(AndroidClipboard, UnansweredRequestsEndAfterTheirWaits) {
    tolvane::testing::ScopedManualClock clock;
    tolvane::testing::ManualClockRunner runner(clock.get());
    answerReads(std::nullopt);
    {
        std::lock_guard lock(mutex);
        ackOffset = 1;  // a stray acknowledgement of another write
    }
    // A read without answer is a clipboard without text after 3 seconds.
    auto started = runner.advanced();
    EXPECT_EQ(engine->pasteboard(), PasteboardContents{});
    EXPECT_GE(runner.advanced() - started, std::chrono::milliseconds(3000));
    EXPECT_LT(runner.advanced() - started, std::chrono::milliseconds(5000));
    EXPECT_EQ(engine->copySelection(), std::nullopt);

    started = runner.advanced();
    EXPECT_EQ(failureOf([&] { engine->setPasteboard("x"); }), "Pixel 9 didn't answer about its clipboard");
    EXPECT_GE(runner.advanced() - started, std::chrono::milliseconds(5000));
    // The next write carries the next number whether or not one was answered.
    EXPECT_EQ(failureOf([&] { engine->setPasteboard("y"); }), "Pixel 9 didn't answer about its clipboard");
    const auto sets = sentOfType(9);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(ScrcpyProtocol::readUInt64(sets[1], 1), 2u);
}

TEST_F(AndroidClipboard, OneClipboardMessageAnswersEveryWaitingRead) {
    answerReads(std::nullopt);
    auto first = Task<PasteboardContents>::spawn([&] { return engine->pasteboard(); });
    auto second = Task<PasteboardContents>::spawn([&] { return engine->pasteboard(); });
    ASSERT_TRUE(backend->waitForCount(2));
    engine->deviceMessage(ScrcpyProtocol::Clipboard{"shared"});
    EXPECT_EQ(tolvane::testing::within(first).text, "shared");
    EXPECT_EQ(tolvane::testing::within(second).text, "shared");
}

TEST_F(AndroidClipboard, FailuresOfTheChannelReachTheRequest) {
    {
        std::lock_guard lock(mutex);
        acknowledges = false;
    }
    // Stopping fails a waiting write at once.
    auto write = Task<std::string>::spawn([&] { return failureOf([&] { engine->setPasteboard("x"); }); });
    ASSERT_TRUE(backend->waitForCount(1));
    engine->stop();
    EXPECT_EQ(tolvane::testing::within(write), "cancelled");

    auto other = make(tolvane::testing::androidEmulatorRecord("Pixel 9", 34));
    backend->setRefusing(true);
    EXPECT_EQ(failureOf([&] { other->pasteboard(); }), "The mirror isn't connected");
    EXPECT_EQ(failureOf([&] { other->setPasteboard("x"); }), "The mirror isn't connected");
    tolvane::testing::stopInput(*other);
    EXPECT_EQ(failureOf([&] { other->pasteboard(); }), "Input isn't ready on Pixel 9 yet");
    EXPECT_EQ(failureOf([&] { other->copySelection(); }), "Input isn't ready on Pixel 9 yet");
}

TEST_F(AndroidClipboard, MacTextIsPastedByTheDeviceFromAPILevel24) {
    // Empty: nothing at all, not even a phone's wake pair.
    auto phone = make(tolvane::testing::androidPhoneRecord("Pixel 9", 24));
    phone->pasteFromMac("");
    EXPECT_TRUE(backend->messages().empty());

    phone->pasteFromMac("from the Mac");
    auto sent = backend->messages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], ScrcpyProtocol::key(ScrcpyProtocol::KeyAction::down, 224, 0));
    EXPECT_EQ(sent[2], ScrcpyProtocol::setClipboard(1, true, "from the Mac"));

    // Below it the clipboard is set without pasting and the text typed.
    auto old = make(tolvane::testing::androidEmulatorRecord("Pixel 9", 23));
    old->pasteFromMac("ok\n");
    sent = backend->messages();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[3], ScrcpyProtocol::setClipboard(1, false, "ok\n"));
    EXPECT_EQ(sent[4], ScrcpyProtocol::text("o"));
    EXPECT_EQ(sent[6], ScrcpyProtocol::text("\n"));

    // A level that can't be read is taken as a device that pastes; one that
    // can't be asked fails the paste before the clipboard is touched.
    writeFile(folder / "sdk", "\n");
    auto unknown = make(tolvane::testing::androidEmulatorRecord("Pixel 9"));
    unknown->pasteFromMac("abc");
    EXPECT_EQ(backend->messages().back(), ScrcpyProtocol::setClipboard(1, true, "abc"));
    std::filesystem::remove(folder / "sdk");
    EXPECT_NE(failureOf([&] { unknown->pasteFromMac("def"); }), "(no error)");
    EXPECT_EQ(backend->messages().back(), ScrcpyProtocol::setClipboard(1, true, "abc"));
}

// The clipboard of a mirrored virtual phone through the real adb server,
// judged by what the phone keeps.
class AndroidClipboardThroughAdb : public tolvane::testing::AndroidEngineThroughAdb {};

TEST_F(AndroidClipboardThroughAdb, SetAndReadRoundTripThroughThePhone) {
    auto mirror = engine();
    mirror->start();
    ASSERT_EQ(mirror->status().phase, EngineStatus::Phase::streaming) << mirror->status().message;
    const std::string text = "Grüße 🙂 \"quoted\"\nsecond line";
    mirror->setPasteboard(text);
    EXPECT_EQ(phoneState().value("clipboard", ""), text);
    EXPECT_EQ(mirror->pasteboard(), (PasteboardContents{text, std::nullopt, std::nullopt}));
    mirror->setPasteboard("");
    EXPECT_EQ(phoneState().value("clipboard", "(none)"), "");
    EXPECT_EQ(mirror->pasteboard(), PasteboardContents{});
    mirror->stop();
}

// Mac text pasted into the test app's Name field.
class AndroidPasteThroughAdb : public tolvane::testing::AndroidEngineOnTestApp {};

TEST_F(AndroidPasteThroughAdb, MacTextLandsInTheFocusedField) {
    const Point field = bounds(node("name")["bounds"]).center();
    shell("input tap " + std::to_string(int(field.x)) + " " + std::to_string(int(field.y)));
    mirror->pasteFromMac("Grüße 🙂");
    const auto state = phoneState();
    EXPECT_EQ(state.value("clipboard", ""), "Grüße 🙂");
    EXPECT_EQ(state.at("screen").at("states").at(app).value("name", ""), "Grüße 🙂");
}

TEST_F(AndroidClipboardThroughAdb, AReadOnAPhoneThatGoesAwayFailsWithTheEnd) {
    auto backend = std::make_shared<tolvane::testing::CountingBackend>(
        std::make_shared<ScrcpyBackend>(std::nullopt, true, std::nullopt));
    auto mirror = tracked(AndroidEngine::make(record(), AndroidEngine::Parts{backend, nullptr, nullptr, sdk()}));
    // The end must come first however long a loaded machine takes to see it.
    mirror->setClipboardWait(120);
    mirror->start();
    ASSERT_EQ(mirror->status().phase, EngineStatus::Phase::streaming) << mirror->status().message;
    tolvane::testing::LoggedErrors errors;
    // A phone that doesn't answer, then goes away while the read waits.
    ASSERT_TRUE(phone.process().pause());
    auto read = Task<std::string>::spawn([&] { return failureOf([&] { mirror->pasteboard(); }); });
    ASSERT_TRUE(backend->waitForSent(8, 1));
    phone.process().signal(SIGKILL);
    const std::string failure = tolvane::testing::within(read);
    ASSERT_TRUE(waitUntil([&] { return mirror->status().phase == EngineStatus::Phase::failed; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(failure, mirror->status().message);
    EXPECT_TRUE(failure.starts_with("The mirror ended") || failure.starts_with("The mirror's control channel closed"))
        << failure;
    mirror->stop();
}

}  // namespace androidClipboardTests
