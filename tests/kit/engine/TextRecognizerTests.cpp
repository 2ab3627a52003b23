// The recogniser of screen pictures, with helper programs whose answers and
// timing the tests decide (tests/support/programs/fake-ocr-helper.cpp), and
// the searches over elements read that way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeOCRHelpers.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "engine/TextRecognizer.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "ocr/OCRHelper.h"
#include "platform/InstallLayout.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

using Lines = std::optional<std::vector<std::string>>;

std::shared_ptr<const RGBAImage> whitePicture(int width, int height) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.assign(picture->bytesPerRow() * std::size_t(height), 0xFF);
    return picture;
}

UIElementInfo textElement(std::string label, Rect frame = {}) {
    UIElementInfo element;
    element.type = "Text";
    element.label = std::move(label);
    element.frame = frame;
    element.source = "ocr";
    return element;
}

std::vector<std::string> labelsOf(const std::vector<UIElementInfo>& elements) {
    std::vector<std::string> labels;
    for (const auto& element : elements) labels.push_back(element.label);
    return labels;
}

Task<Lines> checkInTask(HelperTextRecognizer& recognizer, std::shared_ptr<const RGBAImage> picture) {
    return Task<Lines>::spawn([&recognizer, picture] { return recognizer.promptLines(picture, {393, 852}, 1.5s); });
}

std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const TolvaneError& error) {
        return error.message();
    }
    return "no failure";
}

class TextRecognizerWithFakeHelpers : public ::testing::Test {
  protected:
    // Time-outs fire only when the test moves this clock.
    tolvane::testing::ScopedManualClock clock_;
    tolvane::testing::FakeHelperPrograms helpers_;
};

}  // namespace

TEST_F(TextRecognizerWithFakeHelpers, PromptChecksReadAtPointResolutionAndFramesComeOutInPoints) {
    // The fake helper names the size it was sent and answers one line at
    // (0.1, 0.5, 0.2, 0.01) of the picture.
    HelperTextRecognizer recognizer(helpers_.program("size"));
    const auto phone = whitePicture(1179, 2556);
    struct Case {
        std::shared_ptr<const RGBAImage> picture;
        Size points;
        bool promptCheck;
        std::string readAt;
        Rect frame;
    };
    const std::vector<Case> cases = {
        // (39.3, 426, 78.6, 8.52) made whole.
        {phone, {393, 852}, true, "393x852", Rect(39, 426, 79, 9)},
        {phone, {393, 852}, false, "1179x2556", Rect(39, 426, 79, 9)},
        // No point size: the picture's pixels, for the size read and the frame.
        {phone, {0, 0}, true, "1179x2556", Rect(117, 1278, 237, 26)},
        {phone, {0, 0}, false, "1179x2556", Rect(117, 1278, 237, 26)},
        // Points beyond the pixels: never enlarged, yet framed in points.
        {whitePicture(100, 200), {300, 600}, true, "100x200", Rect(30, 300, 60, 6)},
        // The width sets the scale; 4.5 rows round away from zero.
        {whitePicture(4, 6), {3, 0}, true, "3x5", Rect(0, 3, 1, 1)},
        // Never below one pixel.
        {whitePicture(10, 10), {0.01, 0.01}, true, "1x1", Rect(0, 0, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readAt + (c.promptCheck ? " prompt check" : " reading"));
        EXPECT_EQ(recognizer.elements(c.picture, c.points, c.promptCheck, {}),
                  std::vector<UIElementInfo>{textElement(c.readAt, c.frame)});
        EXPECT_EQ(recognizer.promptChecksInFlight(), 0);
    }
    EXPECT_EQ(recognizer.promptLines(phone, {393, 852}, 1.5s), (std::vector<std::string>{"393x852"}));
    EXPECT_EQ(recognizer.promptChecksInFlight(), 0);
}

TEST_F(TextRecognizerWithFakeHelpers, FailuresReachReadingsAndGivePromptChecksNoAnswer) {
    HelperTextRecognizer recognizer(helpers_.program("error"));
    const auto picture = whitePicture(30, 60);
    for (bool promptCheck : {true, false}) {
        EXPECT_EQ(failureOf([&] { recognizer.elements(picture, {10, 20}, promptCheck, {}); }),
                  "Text recognition failed: the model is out of order");
        EXPECT_EQ(recognizer.promptChecksInFlight(), 0) << "a failed check still ends";
    }
    for (const auto& unreadable : {std::shared_ptr<const RGBAImage>(), whitePicture(0, 0)})
        EXPECT_EQ(failureOf([&] { recognizer.elements(unreadable, {10, 20}, false, {}); }),
                  "Could not read the screen's pixels for text recognition.");
    // The clock never moves: the failure answers, not the time-out.
    EXPECT_EQ(recognizer.promptLines(picture, {10, 20}, 1.5s), std::nullopt);
    EXPECT_EQ(recognizer.promptLines(nullptr, {10, 20}, 1.5s), std::nullopt);
    EXPECT_EQ(recognizer.promptChecksInFlight(), 0);
}

TEST_F(TextRecognizerWithFakeHelpers, AThirdPromptCheckWhileTwoRunAnswersNothingAndSendsNothing) {
    HelperTextRecognizer recognizer(helpers_.program("held"));
    // Three screens, so that no check shares another's reading.
    const auto picture = whitePicture(30, 60);
    const auto other = whitePicture(31, 60);
    const auto third = whitePicture(32, 60);
    auto first = checkInTask(recognizer, picture);
    ASSERT_TRUE(clock_->waitForSleepers(1)) << "the first check's time-out was never set";
    // A reading that is a prompt check counts as well.
    auto second = Task<std::vector<UIElementInfo>>::spawn(
        [&recognizer, other] { return recognizer.elements(other, {393, 852}, true, {}); });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return recognizer.promptChecksInFlight() == 2; }));

    EXPECT_EQ(recognizer.promptLines(third, {393, 852}, 1.5s), std::nullopt);
    EXPECT_EQ(recognizer.promptChecksInFlight(), 2);

    helpers_.open(2);
    ASSERT_TRUE(first.waitFor(10s));
    EXPECT_EQ(first.value(), (std::vector<std::string>{"frame 1"}));
    ASSERT_TRUE(second.waitFor(10s));
    EXPECT_EQ(labelsOf(second.value()), std::vector<std::string>{"frame 2"});
    EXPECT_EQ(recognizer.promptChecksInFlight(), 0);

    // Once they are done, checks recognise again; the refused one sent no frame.
    helpers_.open(1);
    EXPECT_EQ(recognizer.promptLines(third, {393, 852}, 1.5s), (std::vector<std::string>{"frame 3"}));
}

TEST_F(TextRecognizerWithFakeHelpers, ATimedOutPromptCheckAnswersNothingButCountsUntilItsRecognitionEnds) {
    HelperTextRecognizer recognizer(helpers_.program("held"));
    const auto picture = whitePicture(30, 60);
    const auto other = whitePicture(31, 60);
    auto late = checkInTask(recognizer, picture);
    ASSERT_TRUE(clock_->waitForSleepers(1));
    clock_->advance(1499ms);
    EXPECT_FALSE(late.waitFor(50ms)) << "answered before its time-out";
    clock_->advance(1ms);
    ASSERT_TRUE(late.waitFor(10s));
    EXPECT_EQ(late.value(), std::nullopt);
    EXPECT_EQ(recognizer.promptChecksInFlight(), 1) << "the recognition goes on";

    auto next = checkInTask(recognizer, other);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return recognizer.promptChecksInFlight() == 2; }));
    EXPECT_EQ(recognizer.promptLines(whitePicture(32, 60), {393, 852}, 1.5s), std::nullopt);

    // The late lines are dropped; the count drops when that recognition ends.
    helpers_.open(1);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return recognizer.promptChecksInFlight() == 1; }));
    helpers_.open(1);
    ASSERT_TRUE(next.waitFor(10s));
    EXPECT_EQ(next.value(), (std::vector<std::string>{"frame 2"}));
    EXPECT_EQ(recognizer.promptChecksInFlight(), 0);
}

TEST_F(TextRecognizerWithFakeHelpers, PromptChecksOfTheSamePixelsShareOneReading) {
    HelperTextRecognizer recognizer(helpers_.program("held"));
    const auto picture = whitePicture(30, 60);
    auto first = checkInTask(recognizer, picture);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return recognizer.promptChecksInFlight() == 1; }));
    // Another copy of the same pixels, as a later snapshot of a still screen
    // is: it waits for the running reading and starts none.
    auto copy = checkInTask(recognizer, whitePicture(30, 60));
    auto reading = Task<std::vector<UIElementInfo>>::spawn(
        [&recognizer] { return recognizer.elements(whitePicture(30, 60), {393, 852}, true, {}); });
    ASSERT_TRUE(clock_->waitForSleepers(2)) << "both checks wait with their time-outs";
    EXPECT_EQ(recognizer.promptChecksInFlight(), 1);

    helpers_.open(1);
    for (auto* check : {&first, &copy}) {
        ASSERT_TRUE(check->waitFor(10s));
        EXPECT_EQ(check->value(), (std::vector<std::string>{"frame 1"}));
    }
    ASSERT_TRUE(reading.waitFor(10s));
    EXPECT_EQ(labelsOf(reading.value()), std::vector<std::string>{"frame 1"});
    EXPECT_EQ(recognizer.promptChecksInFlight(), 0);
    // Done, it still answers those pixels at once, with nothing sent.
    EXPECT_EQ(recognizer.promptLines(picture, {393, 852}, 1.5s), (std::vector<std::string>{"frame 1"}));

    // Other pixels, or the same ones read at another size, or with
    // languages, are read afresh.
    auto changed = whitePicture(30, 60);
    std::const_pointer_cast<RGBAImage>(changed)->pixels[4 * 30 * 59] = 0;
    helpers_.open(3);
    EXPECT_EQ(recognizer.promptLines(changed, {393, 852}, 1.5s), (std::vector<std::string>{"frame 2"}));
    EXPECT_EQ(recognizer.promptLines(changed, {390, 852}, 1.5s), (std::vector<std::string>{"frame 3"}));
    EXPECT_EQ(labelsOf(recognizer.elements(changed, {390, 852}, true, {"fr-FR"})),
              std::vector<std::string>{"frame 4"});
    // A reading with languages is no prompt check's to share.
    EXPECT_EQ(recognizer.promptLines(changed, {390, 852}, 1.5s), (std::vector<std::string>{"frame 3"}));
}

TEST_F(TextRecognizerWithFakeHelpers, AFailedReadingIsNotSharedButMadeAgain) {
    // The first helper ends without answering; the next one answers.
    HelperTextRecognizer recognizer(helpers_.programByStart("exit:1", "lines"));
    const auto picture = whitePicture(30, 60);
    EXPECT_EQ(recognizer.promptLines(picture, {393, 852}, 1.5s), std::nullopt);
    EXPECT_EQ(recognizer.promptLines(picture, {393, 852}, 1.5s), (std::vector<std::string>{"frame 1"}));
    EXPECT_EQ(labelsOf(recognizer.elements(picture, {393, 852}, true, {})), std::vector<std::string>{"frame 1"});
}

TEST_F(TextRecognizerWithFakeHelpers, APreparedReadingIsSharedAndNeverCounted) {
    HelperTextRecognizer recognizer(helpers_.program("held"));
    const auto picture = whitePicture(30, 60);
    recognizer.preparePromptLines(picture, {393, 852});
    EXPECT_EQ(recognizer.promptChecksInFlight(), 0) << "a prepared reading is no check";
    // One prepared reading at a time: this one sends nothing.
    recognizer.preparePromptLines(whitePicture(31, 60), {393, 852});

    // The check of the prepared picture waits for that reading.
    auto check = checkInTask(recognizer, whitePicture(30, 60));
    ASSERT_TRUE(clock_->waitForSleepers(1));
    EXPECT_EQ(recognizer.promptChecksInFlight(), 0);
    helpers_.open(1);
    ASSERT_TRUE(check.waitFor(10s));
    EXPECT_EQ(check.value(), (std::vector<std::string>{"frame 1"}));

    // While a check runs, a prepared reading comes next, and the check of
    // its picture shares it.
    auto running = checkInTask(recognizer, whitePicture(32, 60));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return recognizer.promptChecksInFlight() == 1; }));
    recognizer.preparePromptLines(whitePicture(33, 60), {393, 852});
    helpers_.open(1);
    ASSERT_TRUE(running.waitFor(10s));
    EXPECT_EQ(running.value(), (std::vector<std::string>{"frame 2"}));
    auto prepared = checkInTask(recognizer, whitePicture(33, 60));
    ASSERT_TRUE(clock_->waitForSleepers(1));
    EXPECT_EQ(recognizer.promptChecksInFlight(), 0);
    helpers_.open(1);
    ASSERT_TRUE(prepared.waitFor(10s));
    EXPECT_EQ(prepared.value(), (std::vector<std::string>{"frame 3"}));
    helpers_.open(1);
    EXPECT_EQ(recognizer.promptLines(whitePicture(34, 60), {393, 852}, 1.5s), (std::vector<std::string>{"frame 4"}));

    // Nor again for what the last reading read already.
    recognizer.preparePromptLines(whitePicture(34, 60), {393, 852});
    helpers_.open(1);
    EXPECT_EQ(recognizer.promptLines(whitePicture(35, 60), {393, 852}, 1.5s), (std::vector<std::string>{"frame 5"}));
}

TEST_F(TextRecognizerWithFakeHelpers, AReadingIsStillSharedOnceNewerOnesStarted) {
    HelperTextRecognizer recognizer(helpers_.program("held"));
    // The screen as it was is read (a periodic scan) while the next picture
    // is prepared, then checked.
    auto scan = Task<std::vector<UIElementInfo>>::spawn(
        [&recognizer] { return recognizer.elements(whitePicture(30, 60), {393, 852}, true, {}); });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return recognizer.promptChecksInFlight() == 1; }));
    recognizer.preparePromptLines(whitePicture(31, 60), {393, 852});
    auto other = checkInTask(recognizer, whitePicture(32, 60));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return recognizer.promptChecksInFlight() == 2; }));
    auto check = checkInTask(recognizer, whitePicture(31, 60));
    ASSERT_TRUE(clock_->waitForSleepers(2));
    EXPECT_EQ(recognizer.promptChecksInFlight(), 2) << "the check shares the prepared reading";
    helpers_.open(3);
    ASSERT_TRUE(check.waitFor(10s));
    ASSERT_TRUE(other.waitFor(10s));
    ASSERT_TRUE(scan.waitFor(10s));
    // The one helper reads the three pictures in whatever order they reach
    // it: three readings, one each.
    const std::vector<std::string> none;
    std::multiset<std::string> read;
    for (const auto& lines : {labelsOf(scan.value()), check.value().value_or(none), other.value().value_or(none)}) {
        ASSERT_EQ(lines.size(), 1u);
        read.insert(lines.front());
    }
    EXPECT_EQ(read, (std::multiset<std::string>{"frame 1", "frame 2", "frame 3"}));

    // Of the readings that ended, only the one started last stays once
    // another starts: each holds a whole screen.
    helpers_.open(1);
    EXPECT_EQ(recognizer.promptLines(whitePicture(33, 60), {393, 852}, 1.5s), (std::vector<std::string>{"frame 4"}));
    EXPECT_EQ(recognizer.promptLines(whitePicture(32, 60), {393, 852}, 1.5s), other.value());
    helpers_.open(1);
    EXPECT_EQ(recognizer.promptLines(whitePicture(31, 60), {393, 852}, 1.5s), (std::vector<std::string>{"frame 5"}));
}

TEST_F(TextRecognizerWithFakeHelpers, APromptCheckDoesNotWaitBehindAReading) {
    // The reading's helper starts first and is held; the check's is a second
    // process that answers at once.
    HelperTextRecognizer recognizer(helpers_.programByStart("held", "size"));
    const auto picture = whitePicture(1179, 2556);
    auto reading = Task<std::vector<UIElementInfo>>::spawn(
        [&recognizer, picture] { return recognizer.elements(picture, {393, 852}, false, {}); });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return helpers_.started(); }));

    EXPECT_EQ(recognizer.promptLines(picture, {393, 852}, 1.5s), (std::vector<std::string>{"393x852"}));
    EXPECT_FALSE(reading.waitFor(0ms));

    helpers_.open(1);
    ASSERT_TRUE(reading.waitFor(10s));
    EXPECT_EQ(labelsOf(reading.value()), std::vector<std::string>{"frame 1"});
}

// The program may exit while a detached reading (the first prompt scan of a
// device) makes that device's recogniser with the helper program's path:
// the path, and those it was found from, outlive the exit.
TEST(TextRecognizerAtExit, AnExitWhileAFirstReadingStartsLeavesTheHelpersPathWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitWhileReadingStarts = [] {
        static std::atomic<bool> started{false};
        Task<>::detached(
            [] {
                TextRecognizer::ofDevice("EXITING-PHONE");
                const std::optional<std::string> helper = OCRHelper::defaultExecutable();
                const auto program = InstallLayout::programPath();
                for (;;) {
                    // As every device's first reading copies them: the same
                    // each time, whatever the exit destroys meanwhile.
                    if (OCRHelper::defaultExecutable() != helper || InstallLayout::programPath() != program)
                        std::_Exit(3);
                    started = true;
                }
            },
            "tolvane.test.scan");
        if (!tolvane::testing::waitUntil([] { return started.load(); }, 10s)) std::_Exit(2);
        std::exit(0);
    };
    EXPECT_EXIT(exitWhileReadingStarts(), ::testing::ExitedWithCode(0), "");
}

TEST(TextRecognizerSearch, MatchesPreferLabelsEqualToTheQueryOverOnesThatContainIt) {
    struct Case {
        std::string query;
        std::vector<std::string> labels;
        std::vector<std::string> matched;
    };
    const std::vector<Case> cases = {
        // Equal once folded and trimmed beats containing.
        {"Settings", {"Settings", "Open Settings", "settings "}, {"Settings", "settings "}},
        {"cafe", {"Caf\u00E9", "Cafeteria"}, {"Caf\u00E9"}},
        // With no equal label, every one that contains the query, in order.
        {" wi-fi\n", {"Wi-Fi Networks", "Bluetooth", "Known Wi-Fi"}, {"Wi-Fi Networks", "Known Wi-Fi"}},
        // Canonically equivalent spellings: composed and decomposed é.
        {"Cafe\u0301", {"Le Caf\u00E9"}, {"Le Caf\u00E9"}},
        {"Caf\u00E9", {"Cafe\u0301"}, {"Cafe\u0301"}},
        {"Volume", {"Brightness"}, {}},
        // An empty or blank query matches nothing, not everything.
        {"", {"Settings", ""}, {}},
        {" \t\n", {"Settings", " "}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<UIElementInfo> elements;
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            elements.push_back(textElement(c.labels[i], Rect(0, double(i) * 40, 100, 30)));
        const auto matched = TextRecognizer::matches(c.query, elements);
        EXPECT_EQ(labelsOf(matched), c.matched);
        // The elements come back whole.
        for (const auto& element : matched)
            EXPECT_NE(std::find(elements.begin(), elements.end(), element), elements.end());
    }
}

TEST(TextRecognizerSearch, FindPrefersEqualButForCaseThenTheShorterLabelThenTheEarlier) {
    struct Case {
        std::string query;
        std::vector<std::string> labels;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"Wi-Fi", {"Wi-Fi Settings", "wi-fi", "Wi-Fi Networks"}, "wi-fi"},
        {"Mail", {"Mailbox", "Mails"}, "Mails"},
        // Equal but for case beats a label as short, before it or after it.
        {"Mail", {"M\u00E4il", "MAIL"}, "MAIL"},
        {"Mail", {"MAIL", "M\u00E4il"}, "MAIL"},
        // Neither equal and the same length: the earlier one stays.
        {"Mail", {"Mails", "Mailx"}, "Mails"},
        // A diacritic is not a difference of case: neither equals, the shorter wins.
        {"Cafe", {"Caf\u00E9 Bar", "Caf\u00E9"}, "Caf\u00E9"},
        // Equal compares composed forms.
        {"Caf\u00E9", {"Cafe", "CAFE\u0301"}, "CAFE\u0301"},
        // Length counts characters: "Cafés" decomposed is 5 of them in 7 bytes.
        {"caf", {"Cafe\u0301s", "Cafxyz"}, "Cafe\u0301s"},
        // The query is not trimmed.
        {"Mail ", {"Mail"}, std::nullopt},
        {"Volume", {"Brightness"}, std::nullopt},
        {"", {"Settings", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<UIElementInfo> elements;
        for (const auto& label : c.labels) elements.push_back(textElement(label));
        const auto found = TextRecognizer::find(c.query, elements);
        EXPECT_EQ(found ? std::optional<std::string>(found->label) : std::nullopt, c.found);
    }
    EXPECT_EQ(TextRecognizer::find("Mail", {}), std::nullopt);
    EXPECT_TRUE(TextRecognizer::matches("Mail", {}).empty());
}
