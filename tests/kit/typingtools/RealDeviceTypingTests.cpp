// Typing on a real device: a phone whose field turns key strokes into
// characters through its own hardware keyboard layout, which the typing code
// only learns from what the field shows. The text goes out with the keys of
// the layout learned so far, as a real device's engine types it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "StandardDefaults.h"
#include "devices/DeviceRecord.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPErrorInfo.h"
#include "support/LoggedErrors.h"
#include "support/TypingEngine.h"
#include "typing/KeyboardLayouts.h"
#include "typingtools/TypeIntoField.h"

using namespace tolvane;
using namespace tolvane::testing;
using TolvaneTools::typeOnRealDevice;

namespace {

// A real device's engine: type sends the strokes of the device's learned
// layout, and a line feed presses Return.
class RealPhone : public TypingEngine {
public:
    // The default id is one that forgetDevices clears, and the default name is the one quoted in
    // the expected notes; changing either breaks those tests.
    explicit RealPhone(DeviceRecord record = {"UDID-REAL-PHONE", "Ada's iPhone"}) : TypingEngine(std::move(record)) {
        engineKind = EngineKind::native;
    }

    // The field takes no Delete key (a field that keeps what it shows).
    bool ignoresDelete = false;

    using TypingEngine::type;
    // Line feeds at the end become Return presses after the rest: "yes\n" types "yes", then
    // presses Return once, and "\n" alone only presses Return. The full text is recorded as one
    // entry first, so typedTexts shows how the calls were split. The using line above keeps the
    // base class's version with a layout callable, which this override would hide.
    void type(const std::string& text) override {
        std::string rest = text;
        int returnsToPress = 0;
        {
            // Held for the record only and released before any key goes out, as key() takes the
            // lock itself for a Delete it ignores.
            auto held = lock();
            typedTexts.push_back(text);
        }
        while (!rest.empty() && rest.back() == '\n') {
            rest.pop_back();
            ++returnsToPress;
        }
        // The layout is looked up at each call, so a retype after learning uses the new one
        // without being told.
        if (!rest.empty()) TypingEngine::type(rest, KeyboardLayouts::shared().layout(device().udid.text()));
        for (int i = 0; i < returnsToPress; ++i) {
            // A press is two inputs that differ in the last value, down and then up; keyDowns
            // counts the first.
            key(KeyInput{36, {}, false, false, false, false, true});
            key(KeyInput{36, {}, false, false, false, false, false});
        }
    }
    // An ignored Delete is still recorded, so deletes() counts the attempt although the field
    // keeps its text.
    void key(const KeyInput& input) override {
        if (ignoresDelete && input.keyCode == 51) {
            auto held = lock();
            keys.push_back(input);
            return;
        }
        TypingEngine::key(input);
    }

    // Lists the keys pressed over the engine's whole life, releases left out. Tests that make a
    // second call have to compare with the state before it.
    std::vector<std::uint16_t> keyDowns() {
        auto held = lock();
        std::vector<std::uint16_t> codes;
        for (const auto& input : keys)
            if (input.isDown) codes.push_back(input.keyCode);
        return codes;
    }
    int deletes() {
        const auto codes = keyDowns();
        return int(std::count(codes.begin(), codes.end(), std::uint16_t(51)));
    }
};

// A layout whose letter keys type Cyrillic letters (the Russian hardware
// layout's), all else as on the U.S. layout: no layout typing learns among
// explains what it types.
KeyboardLayout cyrillicLayout() {
    // The order is that of the U.S. letters, not of the Russian alphabet: h, e, l, l, o pick р, у,
    // д, д, щ, the text several tests expect.
    const std::u32string lower = U"фисвуапршолдьтщзйкыегмцчня";  // the keys a to z
    auto layers = KeyboardLayout::us().layers();
    // Only the first 26 places of the plain and the shifted layer are replaced; digits,
    // punctuation and the other two layers stay those of the U.S. layout.
    for (std::size_t i = 0; i < lower.size(); ++i) {
        layers[0][i] = lower[i];
        // Uppercasing works on a text, so the letter goes there and back. Taking the first
        // character is enough because each of these letters has a capital of one character.
        layers[1][i] = text::toUTF32(text::uppercased(text::fromUTF32(std::u32string(1, lower[i]))))[0];
    }
    const std::u32string rows[4] = {{layers[0].begin(), layers[0].end()},
                                    {layers[1].begin(), layers[1].end()},
                                    {layers[2].begin(), layers[2].end()},
                                    {layers[3].begin(), layers[3].end()}};
    return KeyboardLayout("Test-Cyrillic", "Russian", {rows[0], rows[1], rows[2], rows[3]}, {});
}

// The product type is what sets this record apart from a phone. Its id is the second one
// forgetDevices clears.
DeviceRecord appleTV() {
    DeviceRecord record{"UDID-REAL-TV", "Living Room"};
    record.productType = "AppleTV11,1";
    return record;
}

// Joins the texts of the failure's content only; its message isn't included.
std::string failureText(const MCPToolFailure& failure) {
    std::string text;
    for (const auto& content : failure.content()) text += content.text;
    return text;
}

// Expected whole, since the tests compare notes for equality. The sentence about typing again is
// kept apart because a layout can be learned without a retype; it begins with a blank so that it
// can be appended directly.
const std::string layoutNoteGerman =
    "Ada's iPhone's hardware keyboard layout is German, not U.S. (Settings › General › Keyboard › Hardware "
    "Keyboard): Tolvane types with its keys from now on.";
const std::string typedAgainSentence =
    " The first keys typed other characters, so it deleted them and typed the text again.";
const std::string capitalsNote =
    "The field shows the text with other capital letters (it capitalizes what it's given, or iOS capitalized a "
    "sentence's first letter): read it with list_elements if the case matters.";
const std::string pasteNote =
    "The keyboard's keys came out as other characters there (the app's keyboard composes or changes them, as "
    "Vietnamese Telex or Chinese Pinyin do), so Tolvane deleted them and pasted the text through Ada's iPhone's "
    "clipboard.";

// Learned layouts belong to the process and outlive a test, so the devices are forgotten before
// and after each one. Otherwise German learned in one test would make the next start with German
// keys.
class RealDeviceTypingTest : public ::testing::Test {
protected:
    // As a member it is there before SetUp and until after TearDown, so both rounds of forgetting
    // happen while it is in place.
    const tolvane::testing::StandardDefaults standardDefaults;
    void SetUp() override {
        forgetDevices();
    }
    void TearDown() override {
        forgetDevices();
    }
    static void forgetDevices() {
        KeyboardLayouts::shared().forget("UDID-REAL-PHONE");
        KeyboardLayouts::shared().forget("UDID-REAL-TV");
    }
};

// Each row types twice. The first call may have to learn the layout and say so; the second must
// get the text right at once, with no further note and no deletes.
TEST_F(RealDeviceTypingTest, TypesWithTheLayoutTheDevicesKeysComeOutIn) {
    struct Case {
        const char* name;
        KeyboardLayout device;
        std::string text;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"the learned layout is the device's", KeyboardLayout::us(), "Hello,World!", std::nullopt},
        // y and z change places: the field shows other letters.
        {"other letters", *KeyboardLayout::named("German"), "yes", layoutNoteGerman + typedAgainSentence},
        // The letters come out right, a slash as a hyphen.
        {"other punctuation", *KeyboardLayout::named("German"), "a/b", layoutNoteGerman + typedAgainSentence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have taught this id the German layout, and then there would be
        // nothing left to learn.
        forgetDevices();
        LoggedInfo logged;
        auto phone = std::make_shared<RealPhone>();
        phone->deviceLayout = c.device;

        // The first flag clears the field before typing and the second submits with Return
        // afterwards. Here both are off, so the field's text is the typed text alone.
        const auto result = typeOnRealDevice(c.text, false, false, std::nullopt, std::nullopt, phone->device(), phone);

        // The result gives back the text sent, not the attempts: "yes" is reported once although
        // "zes" was typed and deleted before it.
        EXPECT_EQ(result, (TolvaneTools::TypingResult{c.text, c.note}));
        EXPECT_EQ(phone->field().text, c.text);
        EXPECT_TRUE(phone->pastedTexts.empty());
        EXPECT_EQ(KeyboardLayouts::shared().layout("UDID-REAL-PHONE"), c.device);
        // The log may name layouts and counts, but what was typed must not appear in it.
        for (const auto& line : logged.lines()) EXPECT_EQ(line.find(c.text), std::string::npos) << line;

        // The next call types with the learned layout from its first key and
        // says nothing more about it.
        phone->setField({});
        // Deletes add up over the phone's life, and the first call may have made some, so only the
        // difference says anything about the second.
        const int deletesBefore = phone->deletes();
        EXPECT_EQ(typeOnRealDevice(c.text, false, false, std::nullopt, std::nullopt, phone->device(), phone),
                  (TolvaneTools::TypingResult{c.text, std::nullopt}));
        EXPECT_EQ(phone->field().text, c.text);
        EXPECT_EQ(phone->deletes(), deletesBefore);
    }
}

TEST_F(RealDeviceTypingTest, RetypingDeletesWhatTheFirstKeysTypedAndLogsTheLayouts) {
    LoggedInfo logged;
    auto phone = std::make_shared<RealPhone>();
    phone->deviceLayout = *KeyboardLayout::named("German");
    TypingEngine::Field field;
    // Text that was there before the typing: the field goes from "Hi zes" back to "Hi " and then
    // to "Hi yes". Three deletes are right; a fourth would eat the blank.
    field.text = "Hi ";
    phone->setField(field);

    typeOnRealDevice("yes", false, false, std::nullopt, std::nullopt, phone->device(), phone);

    EXPECT_EQ(phone->field().text, "Hi yes");
    EXPECT_EQ(phone->deletes(), 3);
    EXPECT_EQ(phone->typedTexts, (std::vector<std::string>{"yes", "yes"}));
    const auto lines = logged.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[" + phone->device().logTag() +
                            "] typing: US's keys typed what German's do (the device's hardware keyboard layout): "
                            "typing again with German's"),
              lines.end());
}

// No layout that can be learned explains "руддщ", so a retype wouldn't help: the five characters
// are deleted and the text is pasted. A piece typed from the Mac is instead left in the field with
// an error.
TEST_F(RealDeviceTypingTest, KeysThatComeOutInAnotherScriptAreDeletedAndTheTextPasted) {
    LoggedInfo logged;
    auto phone = std::make_shared<RealPhone>();
    phone->deviceLayout = cyrillicLayout();

    const auto result = typeOnRealDevice("hello", false, false, std::nullopt, std::nullopt, phone->device(), phone);

    EXPECT_EQ(result, (TolvaneTools::TypingResult{"hello", pasteNote}));
    EXPECT_EQ(phone->field().text, "hello");
    EXPECT_EQ(phone->pastedTexts, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(phone->deletes(), 5);
    // The script is remembered, but the layout stays U.S., as the keys gave no other layout to
    // learn.
    EXPECT_EQ(KeyboardLayouts::shared().otherScript("UDID-REAL-PHONE"), "Cyrillic");
    EXPECT_EQ(KeyboardLayouts::shared().layout("UDID-REAL-PHONE"), KeyboardLayout::us());
    const auto lines = logged.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[" + phone->device().logTag() +
                            "] typing: US's keys didn't type the text (5 characters for 5): deleting them, pasting it"),
              lines.end());
}

// The field shows other text in the end: the call fails with the typing
// report, Return isn't pressed for submit, and a secret never shows.
TEST_F(RealDeviceTypingTest, AFieldThatShowsOtherTextFailsWithoutReturn) {
    struct Case {
        const char* name;
        std::function<void(RealPhone&)> setUp;
        DeviceRecord device;
        std::size_t pastes;
        // For the rows with Cyrillic keys that paste nothing, this is what "hello" came out as, so
        // the report has to quote what the field shows.
        std::string says;  // part of the report
        // Used by the rows that give no text of their own.
        std::string text = "hello";
    };
    const Case cases[] = {
        {"an Apple TV never pastes", [](RealPhone& tv) { tv.deviceLayout = cyrillicLayout(); }, appleTV(), 0,
         "руддщ"},
        {"a secure field shows dots",
         [](RealPhone& phone) {
             TypingEngine::Field password;
             password.type = "SecureTextField";
             password.label = "Password";
             phone.setField(password);
             // It shows a dot for each character and takes at most three.
             phone.accept = [](const std::string& now, const std::string&) {
                 // Counts what is already there: the first three characters add a dot each, the
                 // fourth and fifth change nothing, which gives the 3 for 5 in the report.
                 return text::graphemeCount(now) < 3 ? now + "•" : now;
             };
         },
         // Without letters or digits: dots can't look like the start of it.
         {"UDID-REAL-PHONE", "Ada's iPhone"}, 0, "A secure field shows a dot per character: 3 for the 5 typed",
         "!?#-%"},
        {"deleting doesn't bring the field back",
         [](RealPhone& phone) {
             phone.deviceLayout = cyrillicLayout();
             // With the Deletes ignored the field still shows "руддщ", and a paste would only add
             // to it. So none is made.
             phone.ignoresDelete = true;
         },
         {"UDID-REAL-PHONE", "Ada's iPhone"}, 0, "руддщ"},
        {"the field changes the pasted text",
         [](RealPhone& phone) {
             phone.deviceLayout = cyrillicLayout();
             // It drops the Latin vowels it's given.
             phone.accept = [](std::string now, const std::string& inserted) {
                 // Goes byte by byte, which is fine for Cyrillic too, as no byte of its letters
                 // equals a Latin vowel. The keys' "руддщ" therefore shows in full and gets
                 // deleted; the pasted "hello" then leaves "hll", and the call fails after one
                 // paste.
                 for (char c : inserted)
                     if (std::string_view("aeiou").find(c) == std::string_view::npos) now += c;
                 return now;
             };
         },
         {"UDID-REAL-PHONE", "Ada's iPhone"}, 1, "it changes what it's given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetDevices();
        auto phone = std::make_shared<RealPhone>(c.device);
        c.setUp(*phone);
        try {
            // Submit is asked for in each row, as otherwise the check that Return wasn't pressed
            // would prove nothing.
            typeOnRealDevice(c.text, false, true, std::nullopt, std::nullopt, phone->device(), phone);
            // Unlike FAIL this doesn't return, so the checks after the catch and the remaining
            // rows still run.
            ADD_FAILURE() << "typed";
        } catch (const MCPToolFailure& failure) {
            EXPECT_EQ(failure.code(), ToolErrorCode::failed);
            EXPECT_NE(failureText(failure).find(c.says), std::string::npos) << failureText(failure);
            // The row's text has no letters or digits, so finding it in the report could not be a
            // chance match with an ordinary word.
            if (phone->field().type == "SecureTextField") {
                EXPECT_EQ(failureText(failure).find(c.text), std::string::npos) << failureText(failure);
            }
        }
        EXPECT_EQ(phone->returns, 0);
        EXPECT_EQ(phone->pastedTexts.size(), c.pastes);
    }
}

TEST_F(RealDeviceTypingTest, AnAppThatLeftFailsWithTheReportForTypingElsewhere) {
    auto phone = std::make_shared<RealPhone>();
    // The capture is a plain reference. A shared_ptr kept in the phone's own accept would make the
    // phone own itself and never be destroyed.
    phone->accept = [&phone = *phone](const std::string& now, const std::string& inserted) {
        phone.appName = "Other App";
        phone.appPid = 43;
        return now + inserted;
    };
    try {
        typeOnRealDevice("hello", false, true, std::nullopt, std::nullopt, phone->device(), phone);
        ADD_FAILURE() << "typed";
    } catch (const MCPToolFailure& failure) {
        EXPECT_NE(failureText(failure).find("Other App"), std::string::npos) << failureText(failure);
    }
    // The other app is in front by now, so a Return would have gone to it.
    EXPECT_EQ(phone->returns, 0);
}

// Runs on one phone: the first call finds the field empty and sends no emptying keys, the second
// finds "abc" and has to remove it.
TEST_F(RealDeviceTypingTest, ClearEmptiesTheFieldUnlessItIsEmptyAlready) {
    auto phone = std::make_shared<RealPhone>();
    typeOnRealDevice("abc", true, false, std::nullopt, std::nullopt, phone->device(), phone);
    EXPECT_EQ(phone->field().text, "abc");
    const auto typing = phone->keyDowns();
    // Key 55 is Command; none pressed means that select-all was skipped, not just that nothing was
    // deleted.
    EXPECT_EQ(std::count(typing.begin(), typing.end(), std::uint16_t(55)), 0);
    EXPECT_EQ(phone->deletes(), 0);

    const auto keysBefore = phone->keyDowns().size();
    typeOnRealDevice("xyz", true, false, std::nullopt, std::nullopt, phone->device(), phone);
    EXPECT_EQ(phone->field().text, "xyz");
    const auto codes = phone->keyDowns();
    // The search starts after the first call's keys, since the list still holds them.
    const auto command = std::find(codes.begin() + long(keysBefore), codes.end(), std::uint16_t(55));
    // Command, A and Delete, then the three letters.
    ASSERT_EQ(std::distance(command, codes.end()), 3 + 3);
    // Reading three keys from here is valid only because the assertion above stopped the test if
    // Command wasn't found or too few keys followed. One Delete for three characters shows the
    // text was selected, not removed one by one.
    EXPECT_EQ(std::vector<std::uint16_t>(command, command + 3), (std::vector<std::uint16_t>{55, 0, 51}));
}

// "hello" comes out the same with U.S. and French keys, so typing it could not reveal the layout.
// It is learned from the A key pressed to empty the field, before the text goes out.
TEST_F(RealDeviceTypingTest, ALayoutLearnedWhileEmptyingIsNotedWithoutRetyping) {
    auto phone = std::make_shared<RealPhone>();
    // The key in the place of A types q there.
    phone->deviceLayout = *KeyboardLayout::named("French");
    TypingEngine::Field field;
    field.text = "old";
    phone->setField(field);

    const auto result = typeOnRealDevice("hello", true, false, std::nullopt, std::nullopt, phone->device(), phone);

    EXPECT_EQ(result.note, "Ada's iPhone's hardware keyboard layout is French, not U.S. (Settings › General › "
                           "Keyboard › Hardware Keyboard): Tolvane types with its keys from now on.");
    EXPECT_EQ(phone->field().text, "hello");
    // One entry means no retype, which is why the expected note lacks the sentence about typing
    // again.
    EXPECT_EQ(phone->typedTexts, (std::vector<std::string>{"hello"}));
}

// The German layout makes the first attempt come out as "zes". Had Return gone out along with it,
// the wrong text would have been submitted.
TEST_F(RealDeviceTypingTest, SubmitPressesReturnAfterTheReadBack) {
    auto phone = std::make_shared<RealPhone>();
    phone->deviceLayout = *KeyboardLayout::named("German");
    const auto result = typeOnRealDevice("yes", false, true, std::nullopt, std::nullopt, phone->device(), phone);
    // The line feed stands for the Return pressed, although it went to the engine in a call of its
    // own.
    EXPECT_EQ(result.sent, "yes\n");
    EXPECT_EQ(phone->returns, 1);
    EXPECT_EQ(phone->keyDowns().back(), 36);
    // Two attempts, then the line feed alone, sent once the field showed the right text.
    EXPECT_EQ(phone->typedTexts, (std::vector<std::string>{"yes", "yes", "\n"}));
}

// The field turns whatever it is given into capitals, so both rows end with "YES" and the note
// about capitals comes last, after the one about the layout or the paste.
TEST_F(RealDeviceTypingTest, NotesComeInTheirFixedOrder) {
    struct Case {
        const char* name;
        KeyboardLayout device;
        std::string note;
    };
    const Case cases[] = {
        {"layout, then capitals", *KeyboardLayout::named("German"),
         layoutNoteGerman + typedAgainSentence + " " + capitalsNote},
        {"paste, then capitals", cyrillicLayout(), pasteNote + " " + capitalsNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetDevices();
        auto phone = std::make_shared<RealPhone>();
        phone->deviceLayout = c.device;
        // Applies to keys and paste alike. The comparison has to look past case: "ZES" must still
        // point to German, and "YES" must count as the text typed.
        phone->accept = [](const std::string& now, const std::string& inserted) {
            return now + text::uppercased(inserted);
        };
        const auto result = typeOnRealDevice("yes", false, false, std::nullopt, std::nullopt, phone->device(), phone);
        EXPECT_EQ(result.note, c.note);
        EXPECT_EQ(phone->field().text, "YES");
    }
}

// Without a usable reading nothing can be compared, so the call types once, presses Return and
// succeeds. Only the late reading adds a note; the one that throws leaves the result without any.
TEST_F(RealDeviceTypingTest, AReadingThatDoesNotComeTypesWithoutChecks) {
    struct Case {
        const char* name;
        std::function<AccessibilityTree()> tree;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"late", [] { return treeWith("Loading", true); },
         "Not checked: Ada's iPhone was still describing its screen after 3 s, so Tolvane couldn't see which keyboard "
         "was up or read the field back. Take a screenshot to check the field."},
        {"unavailable", []() -> AccessibilityTree { throw std::runtime_error("no reader"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No forgetting is needed between these rows, as an unchecked typing teaches nothing and
        // both begin with U.S. keys.
        auto phone = std::make_shared<RealPhone>();
        phone->deviceLayout = *KeyboardLayout::named("German");
        phone->tree = c.tree;
        const auto result = typeOnRealDevice("yes", false, true, std::nullopt, std::nullopt, phone->device(), phone);
        EXPECT_EQ(result, (TolvaneTools::TypingResult{"yes\n", c.note}));
        // Typed once, unchecked: the device's keys came out as they do.
        EXPECT_EQ(phone->field().text, "zes");
        // Submit still goes through: a missing reading is not a failed one, even though the field
        // holds "zes" here.
        EXPECT_EQ(phone->returns, 1);
        // The wrong letters were never read, so they must not have changed the layout either.
        EXPECT_EQ(KeyboardLayouts::shared().layout("UDID-REAL-PHONE"), KeyboardLayout::us());
    }
}

}  // namespace
