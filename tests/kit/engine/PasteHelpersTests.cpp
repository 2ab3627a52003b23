#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/PasteHelpers.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "media/MirrorSurface.h"
#include "support/PictureOnlySurface.h"
#include "support/ScopedManualClock.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<const RGBAImage> picture() {
    auto image = std::make_shared<RGBAImage>();
    image->width = 2;
    image->height = 2;
    image->pixels.assign(16, 0xFF);
    return image;
}

// Answers the scripted pictures in turn, then nothing.
class ScriptedSurface : public tolvane::testing::PictureOnlySurface {
  public:
    explicit ScriptedSurface(std::vector<std::shared_ptr<const RGBAImage>> pictures = {})
        : pictures_(std::move(pictures)) {}

    std::shared_ptr<const RGBAImage> snapshot() override {
        std::lock_guard lock(mutex_);
        const auto look = looks_++;
        return look < pictures_.size() ? pictures_[look] : nullptr;
    }
    std::size_t looks() const {
        std::lock_guard lock(mutex_);
        return looks_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const RGBAImage>> pictures_;
    std::size_t looks_ = 0;
};

// Answers the scripted lines in turn (no answer once they run out) and keeps
// what each call was given.
class ScriptedRecognizer : public TextRecognizer {
  public:
    struct Call {
        std::shared_ptr<const RGBAImage> picture;
        Size pointSize;
        std::chrono::duration<double> timeout;
    };

    explicit ScriptedRecognizer(std::vector<std::optional<std::vector<std::string>>> answers = {})
        : answers_(std::move(answers)) {}

    std::optional<std::vector<std::string>> promptLines(std::shared_ptr<const RGBAImage> picture,
                                                        Size pointSize,
                                                        std::chrono::duration<double> timeout) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(picture), pointSize, timeout});
        return calls_.size() <= answers_.size() ? answers_[calls_.size() - 1] : std::nullopt;
    }
    std::vector<UIElementInfo> elements(std::shared_ptr<const RGBAImage>, Size, bool,
                                        const std::vector<std::string>&) override {
        return {};
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::optional<std::vector<std::string>>> answers_;
    std::vector<Call> calls_;
};

const std::vector<std::string> pastePrompt{"\u201CNotes\u201D would like to paste from \u201CSafari\u201D",
                                           "Do you want to allow this?", "Don\u2019t Allow Paste",
                                           "Allow Paste"};

constexpr Size screen{393, 852};

class PasteHelpers : public ::testing::Test {
  protected:
    Task<void> startCheck(ScriptedSurface& surface, ScriptedRecognizer& recognizer,
                          std::string text = "héllo", bool pastedWhole = false) {
        return Task<void>::spawn([&surface, &recognizer, text = std::move(text), pastedWhole] {
            checkPastePrompt(surface, text, pastedWhole, screen, recognizer);
        });
    }

    // Lets the check's next 0.4-second pause run out.
    void passPause() {
        ASSERT_TRUE(clock_->waitForSleepers(1));
        clock_->advance(400ms);
    }

    static std::string failureOf(const Task<void>& check) {
        EXPECT_TRUE(check.waitFor(5s));
        try {
            check.value();
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.code(), std::nullopt);
            EXPECT_EQ(error.inputSent(), std::nullopt);
            return error.message();
        }
        ADD_FAILURE() << "the check returned normally";
        return {};
    }

    tolvane::testing::ScopedManualClock clock_;
};

}  // namespace

TEST_F(PasteHelpers, WithoutAPictureLooksThreeTimesAfterPausesAndReturns) {
    ScriptedSurface surface;
    ScriptedRecognizer recognizer;
    auto check = startCheck(surface, recognizer);

    for (std::size_t look = 1; look <= 3; ++look) {
        SCOPED_TRACE(look);
        ASSERT_TRUE(clock_->waitForSleepers(1));
        clock_->advance(399ms);
        EXPECT_EQ(surface.looks(), look - 1) << "looked before the pause was over";
        clock_->advance(1ms);
        if (look < 3) {
            ASSERT_TRUE(clock_->waitForSleepers(1));
            EXPECT_EQ(surface.looks(), look);
        }
    }
    ASSERT_TRUE(check.waitFor(5s));
    EXPECT_NO_THROW(check.value());
    EXPECT_EQ(surface.looks(), 3u);
    EXPECT_TRUE(recognizer.calls().empty()) << "nothing to recognise without a picture";
}

TEST_F(PasteHelpers, RecognitionWithoutAnAnswerCountsAsNoPrompt) {
    const std::vector pictures{picture(), picture(), picture()};
    ScriptedSurface surface(pictures);
    ScriptedRecognizer recognizer({std::nullopt, std::nullopt, std::nullopt});
    auto check = startCheck(surface, recognizer);
    for (int look = 0; look < 3; ++look) passPause();

    ASSERT_TRUE(check.waitFor(5s));
    EXPECT_NO_THROW(check.value());
    const auto calls = recognizer.calls();
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].picture, pictures[i]) << "recognised another picture than the surface's";
        EXPECT_EQ(calls[i].pointSize, screen);
        EXPECT_DOUBLE_EQ(calls[i].timeout.count(), 1.5);
    }
}

TEST_F(PasteHelpers, PromptOnTheFirstLookFailsAtOnceWithTheMessageForThePaste) {
    // "u" with a combining diaeresis and a thumb with a skin tone are one
    // character each: seven in all.
    const std::string text = "Gru\u0308\u00DFe \U0001F44D\U0001F3FD";
    struct Case {
        bool pastedWhole;
        std::string message;
    };
    const Case cases[] = {
        {true,
         "Pasted the text (7 characters) through the device's clipboard, as the keyboard's keys came out as "
         "other "
         "characters, and iOS is asking whether to allow the paste. Ask the user to answer it "
         "(request_human_action), "
         "or answer it with handle_alert if Tolvane lets you: the app then pastes the text (the device's "
         "clipboard "
         "keeps it). Return wasn't pressed. Check the field afterwards (list_elements): beside other text, "
         "it may put "
         "a space next to the pasted one."},
        {false,
         "Typed what a US keyboard can, but iOS is asking whether to allow pasting the rest (7 characters a "
         "US "
         "keyboard can't type). Ask the user to answer it (request_human_action) \u2014 never tap Allow "
         "Paste "
         "yourself \u2014 or type ASCII instead."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pastedWhole);
        ScriptedSurface surface({picture(), picture(), picture()});
        ScriptedRecognizer recognizer({pastePrompt});
        auto check = startCheck(surface, recognizer, text, c.pastedWhole);
        passPause();

        EXPECT_EQ(failureOf(check), c.message);
        EXPECT_EQ(surface.looks(), 1u);
        EXPECT_EQ(recognizer.calls().size(), 1u);
    }
}

TEST_F(PasteHelpers, OnlyThePastePromptFails) {
    // Other text, a recognition without answer and no picture are all looks
    // that found nothing; the prompt on the third look still counts.
    ScriptedSurface surface({picture(), nullptr, picture()});
    ScriptedRecognizer recognizer({std::vector<std::string>{"Allow Paste?", "Paste"}, pastePrompt});
    auto check = startCheck(surface, recognizer, "abc");
    passPause();
    passPause();
    ASSERT_TRUE(clock_->waitForSleepers(1));
    EXPECT_FALSE(check.waitFor(0ms)) << "stopped before its third look";
    clock_->advance(400ms);
    EXPECT_NE(failureOf(check).find("(3 characters a US keyboard can't type)"), std::string::npos);
    EXPECT_EQ(surface.looks(), 3u);
    EXPECT_EQ(recognizer.calls().size(), 2u);

    ScriptedSurface quiet({picture(), picture(), picture()});
    ScriptedRecognizer otherText({std::vector<std::string>{"Allow Paste?"}, std::vector<std::string>{},
                                  std::vector<std::string>{"Paste", "Select All"}});
    auto returns = startCheck(quiet, otherText);
    for (int look = 0; look < 3; ++look) passPause();
    ASSERT_TRUE(returns.waitFor(5s));
    EXPECT_NO_THROW(returns.value());
    EXPECT_EQ(otherText.calls().size(), 3u);
}

TEST_F(PasteHelpers, ACancelledTaskStillMakesEveryLook) {
    // The paste has reached the device by now, so cancellation must not hide
    // a prompt from the agent: the pauses end early, the looks still happen.
    ScriptedSurface surface({nullptr, nullptr, picture()});
    ScriptedRecognizer recognizer({pastePrompt});
    std::promise<void> go;
    auto cancelled = go.get_future().share();
    auto check = Task<void>::spawn([&, cancelled] {
        tolvane::testing::waitReady(cancelled, "the test's go");
        checkPastePrompt(surface, "abc", true, screen, recognizer);
    });
    check.cancel();
    go.set_value();

    EXPECT_NE(failureOf(check).find("Pasted the text (3 characters)"), std::string::npos);
    EXPECT_EQ(surface.looks(), 3u);
}

TEST_F(PasteHelpers, TheAppShowsTheMessageInTheUsersLanguage) {
    const std::string key =
        "Typed what a US keyboard can, but iOS is asking whether to allow pasting the rest (%@ characters a "
        "US "
        "keyboard can't type). Ask the user to answer it (request_human_action) \u2014 never tap Allow Paste "
        "yourself \u2014 or type ASCII instead.";
    Localization::addTranslations("de", std::string(Localization::defaultTable),
                                  {{key, "Einsetzen von %@ Zeichen wartet auf Erlaubnis."}});
    Localization::setLanguageForTesting("de");
    ScriptedSurface surface({picture()});
    ScriptedRecognizer recognizer({pastePrompt});
    auto check = startCheck(surface, recognizer, "\u00E9t\u00E9");
    passPause();
    ASSERT_TRUE(check.waitFor(5s));
    try {
        check.value();
        ADD_FAILURE() << "the check returned normally";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.localizedMessage(), "Einsetzen von 3 Zeichen wartet auf Erlaubnis.");
        EXPECT_EQ(error.message().substr(0, 40), key.substr(0, 40)) << "agents get English";
    }
    Localization::setLanguageForTesting("");
    Localization::clearTranslations();
}
