// Typing with verification on an engine that types through the device's
// keyboards. Keys reach the app through a layout nothing reports, so one
// call reads the screen first, picks the layout the app is known to read
// keys with (or pastes, and says why), types, reads the field back, learns
// the app's layout from what other characters came out and types again (at
// most twice), hands what is still wrong to the repairs, and answers what
// was sent with notes for the agent.
//
// The text may be a secret: log lines count characters and never quote it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHelpers.h"
#include "typing/HIDKeyMap.h"
#include "typing/KeyboardLayouts.h"
#include "typing/KeyboardRouting.h"
#include "typingtools/KeyPresses.h"
#include "typingtools/TextScripts.h"
#include "typingtools/TypedField.h"
#include "typingtools/TypeIntoField.h"
#include "typingtools/TypingRepairs.h"

namespace tolvane::TolvaneTools {

namespace {

using Node = AccessibilityTree::Node;

// Seconds the first reading may take.
constexpr double firstReadingLimit = 3;
// Learn-and-retype passes one call may make.
constexpr int mostRetypes = 2;
// Longest field text the not-emptied check looks at.
constexpr std::size_t longestNotEmptied = 500;

const char* const otherScriptAppReason =
    "this app turned a keyboard's keys into another script's letters before (it keeps the keyboard it got its "
    "first key under until it quits)";
const char* const deleteAndPasteNote =
    "The keyboard's keys typed other characters (the app's keyboard composes or changes them), and deleting them "
    "didn't bring the field back as it was. Empty it and fill it again (fill): Tolvane pastes into this app from now "
    "on.";
const char* const notEmptiedReason =
    "The field kept its old text when Tolvane emptied it (\u2318A, Delete), so it deleted every character and pasted "
    "the text, and the field shows something else. Take a screenshot to see it.";
const char* const fieldUnreadMark = "couldn't read the field back";

std::size_t countOf(std::string_view text) { return text::graphemeCount(text); }

// The app in front: the pid of the first node that has one, none when an
// application node without one comes first.
std::optional<std::int64_t> frontPid(const AccessibilityTree& tree) {
    for (const auto& node : tree.nodes) {
        if (node.pid) return node.pid;
        if (node.type == "Application") return std::nullopt;
    }
    return std::nullopt;
}

// The characters of the text the layout has keys for, in order.
std::string typableText(const std::string& text, const KeyboardLayout& layout) {
    std::string typable;
    for (const auto& character : text::graphemes(text))
        if (layout.characterStrokes(character)) typable += character;
    return typable;
}

// Whether some candidate layout types exactly what the field shows with the
// strokes that were sent.
bool aCandidateTypes(const std::vector<HIDStroke>& strokes, const std::string& shown) {
    const auto wanted = KeyboardLayout::normalized(shown);
    if (wanted.empty()) return false;
    return std::any_of(KeyboardLayout::candidates().begin(), KeyboardLayout::candidates().end(),
                       [&](const KeyboardLayout& candidate) {
                           const auto typed = candidate.text(strokes, true);
                           return typed && KeyboardLayout::normalized(*typed) == wanted;
                       });
}

class VerifiedTyping {
public:
    VerifiedTyping(const std::string& text, bool clear, bool submit, const std::optional<Node>& field,
                   const std::optional<std::string>& into, const DeviceRecord& device,
                   const std::shared_ptr<DeviceEngine>& engine, KeyboardRouting& router, const KeyboardRoute& route)
        : text_(text),
          clear_(clear),
          submit_(submit),
          field_(field),
          into_(into),
          device_(device),
          engine_(engine),
          router_(router),
          route_(route) {}

    TypingResult run() {
        const auto first = awaitTreeRead(engine_, firstReadingLimit);
        if (first.kind == TreeRead::Kind::tree) before_ = first.reading;
        findApp();
        chooseLayout();
        if (clear_) empty();
        decideKeys();
        typeOrPaste();
        if (!before_) {
            if (first.kind == TreeRead::Kind::late)
                notes_.push_back("Not checked: " + device_.name + " was still describing its screen after " +
                                 std::to_string(int(firstReadingLimit)) +
                                 " s, so Tolvane couldn't read the field back. Take a screenshot to check the field.");
            return finished();
        }
        auto read = readTypedField(text_, field_, *before_, engine_);
        if (pasted_ || !layout_) return afterPaste(std::move(read));
        if (auto retyped = learnAndRetype(read, *layout_)) return afterRetype(std::move(retyped->first), retyped->second);
        return repairThenFinish(std::move(read), *layout_, std::nullopt);
    }

private:
    void log(const std::string& line) const { Log::info("[" + device_.logTag() + "] typing: " + line); }

    // Step 2: the app in front, its memory key and the field typed into.
    void findApp() {
        if (before_) {
            pid_ = frontPid(*before_);
            typedField_ = typedField(field_, *before_);
        }
        appKey_ = pid_ ? device_.udid.text() + "#" + std::to_string(*pid_) : device_.udid.text();
    }

    // Step 3: the layout the app reads keys with, or why the text is pasted.
    void chooseLayout() {
        auto& memory = KeyboardLayouts::shared();
        const auto* keys = route_.keys();
        if (pid_ && memory.typesOtherScript(std::int32_t(*pid_), device_.udid.text())) {
            pasteReason_ = otherScriptAppReason;
        } else if (auto known = memory.knownLayout(appKey_)) {
            layout_ = std::move(known);
        } else if (const auto* free = route_.free()) {
            pasteReason_ = device_.name + "'s keyboard is " + free->keyboard +
                           ", which doesn't type a text as a keyboard's keys say";
        } else {
            memory.use(keys->layout, appKey_);
            layout_ = keys->layout;
            routeSure_ = keys->sure;
        }
        // The device's own memory follows the keyboard in use.
        if (appKey_ != device_.udid.text() && keys) memory.use(keys->layout, device_.udid.text());
    }

    // Step 4: Command-A and Delete, unless the field is known to be empty.
    void empty() {
        const bool alreadyEmpty = typedField_ && textInputTypes().count(typedField_->type) &&
                                  fieldText(*typedField_).empty();
        if (!alreadyEmpty) {
            const auto usage = selectAllKey(typedField_, before_, layout_ ? *layout_ : KeyboardLayout::us(),
                                            layout_ ? routeSure_ : true, device_.udid.text(), engine_);
            const auto code = usage ? HIDKeyMap::macKeyCodeForUsage(*usage) : std::nullopt;
            pressKey(code.value_or(usAKeyCode), {commandKeyCode}, 1, *engine_);
            pressKey(deleteKeyCode, {}, 1, *engine_);
        }
        // Finding the select-all key may have taught the memory the layout.
        if (layout_) layout_ = KeyboardLayouts::shared().layout(appKey_);
    }

    // Step 5: keys when every layout the device may read them with agrees,
    // or when the field will show which one it does.
    void decideKeys() {
        if (!layout_) return;
        const auto* keys = route_.keys();
        const auto among = keys ? keys->among : std::nullopt;
        keysSure_ = routeSure_ ||
                    KeyboardLayouts::shared().sureStrokes(typableText(text_, *layout_), appKey_, among).has_value();
        if (keysSure_ || (typedField_ && fieldShowsText(*typedField_))) return;
        pasteReason_ = std::string(typedField_ ? "this field doesn't show its text"
                                               : "no text field has the focus that could show what a keyboard's "
                                                 "keys type") +
                       ", and " + device_.name + "'s keyboards read keys in more than one way";
        pasted_ = true;
    }

    // Step 6.
    void typeOrPaste() {
        if (pasted_ || !layout_) {
            log("pasted (" + pasteReason_ + ")");
            router_.typeWithoutKeyboard(text_);
            pasted_ = true;
            notes_.push_back("Pasted, not typed with keys: " + pasteReason_ + ".");
        } else {
            router_.type(text_, *layout_);
        }
    }

    // The field's text before typing, as the shown node's counterpart in the
    // first reading had it; empty under clear.
    std::string oldText(const TypedField::Shows& shows) const {
        if (clear_) return {};
        const auto counterpart = before_->counterpart(shows.node, false);
        return counterpart ? fieldText(*counterpart) : std::string();
    }
    std::string addedBy(const TypedField::Shows& shows) const {
        return addedText(shows.text, oldText(shows), clear_);
    }

    // Check P: a pasted text.
    TypingResult afterPaste(TypedField read) {
        const std::string message =
            "Tolvane pasted the text (" + pasteReason_ +
            "), and the field shows something else: it changes what it's given (a formatter, a length limit) or the "
            "paste went elsewhere. Take a screenshot to see it.";
        if (clear_) return notEmptiedThenFinish(std::move(read), message);
        if (const auto* shows = read.shows()) {
            if (!shows->ok) throw typedTextReport(text_, shows->node, shows->text, into_, submit_, message);
            takeOutPastedSpace(text_, read, oldText(*shows), engine_);
        }
        return finish(read, message);
    }

    // Check L: when the keys typed what another layout's do, that layout is
    // learned, what they typed deleted and the text typed again with it.
    std::optional<std::pair<TypedField, KeyboardLayout>> learnAndRetype(const TypedField& read,
                                                                        const KeyboardLayout& layout) {
        const auto* shows = read.shows();
        if (!shows || maskedLength(shows->text)) return std::nullopt;
        const auto strokes = layout.strokes(text_);
        if (!strokes) return std::nullopt;
        auto& memory = KeyboardLayouts::shared();
        const auto added = addedBy(*shows);
        if (shows->ok && (layout.explains(added, *strokes) || !aCandidateTypes(*strokes, added))) {
            memory.note(*strokes, added, appKey_);
            return std::nullopt;
        }
        if (added.empty()) return std::nullopt;
        auto learned = memory.learn(*strokes, added, appKey_);
        if (!learned) return std::nullopt;
        log(layout.id() + "'s keys typed what " + learned->id() + "'s do (the app's keyboard): typing again with " +
            learned->id() + "'s");
        ++retypes_;
        pressKey(deleteKeyCode, {}, std::int64_t(countOf(added)), *engine_);
        router_.type(text_, *learned);
        return std::make_pair(readTypedField(text_, shows->node, *before_, engine_), *learned);
    }

    // Step 10: the read-back after a retype; learning runs once more at most.
    TypingResult afterRetype(TypedField read, const KeyboardLayout& layout) {
        if (retypes_ < mostRetypes) {
            if (auto again = learnAndRetype(read, layout)) return afterRetype(std::move(again->first), again->second);
        }
        if (const auto* shows = read.shows(); shows && shows->ok)
            notes_.push_back("This app reads a keyboard's keys with the " + layout.name() +
                             " layout, not the current keyboard's: the first keys typed other characters, so Tolvane "
                             "deleted them and typed the text again.");
        return repairThenFinish(std::move(read), layout, std::nullopt);
    }

    // Checks S, T and C, each repair at most once and in that order, then E
    // and the final check.
    TypingResult repairThenFinish(TypedField read, const KeyboardLayout& layout,
                                  std::optional<std::string> explanation) {
        // S: a secure field hides which characters the keys typed.
        if (const auto* shows = read.shows(); !keysSure_ && shows) {
            if (const auto masked = maskedLength(shows->text)) {
                const std::string old = oldText(*shows);
                const auto previous = maskedLength(old).value_or(0);
                const auto count = *masked > previous ? *masked - previous : 0;
                log("a secure field, and no telling which keyboard the app reads keys with: deleting them, pasting "
                    "the text");
                std::string bullets;
                for (std::size_t i = 0; i < count; ++i) bullets += "\u2022";
                std::tie(read, explanation) =
                    deleteAndPaste(text_, bullets, shows->node, old, engine_, router_, deleteAndPasteNote);
                notes_.push_back("Pasted, not typed with keys: a secure field can't show what a keyboard's keys "
                                 "type, and " +
                                 device_.name + "'s keyboards read keys in more than one way.");
            }
        }
        // T: other characters than the text.
        if (const auto* shows = read.shows(); shows && !shows->ok && !maskedLength(shows->text)) {
            const std::string old = oldText(*shows);
            const std::string added = addedBy(*shows);
            if (!added.empty()) {
                if (pid_ && otherScript(added, text_, layout))
                    KeyboardLayouts::shared().markOtherScript(std::int32_t(*pid_), device_.udid.text());
                log(layout.id() + "'s keys didn't type the text (" + std::to_string(countOf(added)) +
                    " characters for " + std::to_string(countOf(text_)) + "): deleting them, pasting it");
                std::tie(read, explanation) =
                    deleteAndPaste(text_, added, shows->node, old, engine_, router_, deleteAndPasteNote);
                takeOutPastedSpace(text_, read, old, engine_);
                if (const auto* now = read.shows(); now && now->ok)
                    notes_.push_back("The keyboard's keys came out as other characters there (the app reads them "
                                     "with a keyboard Tolvane doesn't have the keys of, or the field corrected "
                                     "them), so it deleted them and pasted the text.");
                else if (read.isUnknown() || read.isUnread())
                    notes_.push_back("The keyboard's keys typed other characters there, so Tolvane deleted them and "
                                     "pasted the text, but couldn't read the field back after: take a screenshot to "
                                     "check it.");
            }
        }
        // C: the same letters in other capitals.
        if (const auto change = caseOnlyChange(text_, read, *before_, clear_)) {
            log("the keys' letters came out in another case: deleting them, pasting the text");
            std::tie(read, explanation) =
                deleteAndPaste(text_, change->added, change->node, change->old, engine_, router_, deleteAndPasteNote);
            takeOutPastedSpace(text_, read, change->old, engine_);
            if (const auto* now = read.shows(); now && now->ok && !caseOnlyChange(text_, read, *before_, clear_))
                notes_.push_back("The keyboard capitalized what its keys typed (auto-capitalization), so Tolvane "
                                 "deleted it and pasted the text.");
        }
        return notEmptiedThenFinish(std::move(read), std::move(explanation));
    }

    // Check E: the field kept its old text in front of the text, since
    // Command-A didn't select it; every character is deleted and the text
    // pasted.
    TypingResult notEmptiedThenFinish(TypedField read, std::optional<std::string> explanation) {
        const auto* shows = read.shows();
        if (!clear_ || !typedField_ || !shows || !shows->ok || maskedLength(shows->text) || shows->text == text_)
            return finish(read, explanation);
        const auto shown = text::graphemes(shows->text);
        const auto typed = text::graphemes(text_);
        if (shown.size() > longestNotEmptied || shown.size() <= typed.size() ||
            !std::equal(typed.begin(), typed.end(), shown.end() - std::ptrdiff_t(typed.size())))
            return finish(read, explanation);
        const std::vector<std::string> rest(shown.begin(), shown.end() - std::ptrdiff_t(typed.size()));
        const auto old = text::graphemes(fieldText(*typedField_));
        if (old.size() < rest.size() || !std::equal(rest.begin(), rest.end(), old.begin()))
            return finish(read, explanation);

        log("the field wasn't emptied (" + std::to_string(rest.size()) + " characters of " +
            std::to_string(old.size()) + " still there): deleting all, pasting the text");
        pressKey(deleteKeyCode, {}, std::int64_t(shown.size()), *engine_);
        engine_->settle();
        router_.typeWithoutKeyboard(text_);
        const auto again = readTypedField(text_, shows->node, *before_, engine_);
        if (const auto* now = again.shows(); now && now->ok && now->text == text_)
            notes_.push_back("\u2318A didn't select the field's old text, so Tolvane deleted it key by key and pasted "
                             "the text.");
        return finish(again, notEmptiedReason);
    }

    // Check F: a wrong text or an app that left fails the call; a field that
    // couldn't be told or read gets a note.
    TypingResult finish(const TypedField& read, const std::optional<std::string>& explanation) {
        if (const auto* shows = read.shows()) {
            if (!shows->ok) throw typedTextReport(text_, shows->node, shows->text, into_, submit_, explanation);
            if (!maskedLength(shows->text)) {
                const auto added = addedBy(*shows);
                if (added != text_ && countOf(added) == countOf(text_) &&
                    text::lowercased(added) == text::lowercased(text_))
                    notes_.push_back("The field shows the text with other capital letters (it capitalizes what it's "
                                     "given, or iOS capitalized a sentence's first letter): read it with "
                                     "list_elements if the case matters.");
            }
        } else if (const auto* gone = read.gone()) {
            throw typedElsewhereReport(text_, gone->app, gone->now, into_, submit_);
        } else if (const auto* unread = read.unread()) {
            const bool said = std::any_of(notes_.begin(), notes_.end(), [](const std::string& note) {
                return note.find(fieldUnreadMark) != std::string::npos;
            });
            if (!said) notes_.push_back(notCheckedNote(device_, unread->waited));
        } else if (read.isNowhere()) {
            notes_.push_back(keysWentNowhereNote());
        }
        return finished();
    }

    // Check G: Return for submit, after everything else.
    TypingResult finished() {
        TypingResult result{text_, std::nullopt};
        if (submit_) {
            engine_->type("\n");
            result.sent += "\n";
        }
        if (!notes_.empty()) result.note = text::joined(notes_, " ");
        return result;
    }

    const std::string& text_;
    const bool clear_;
    const bool submit_;
    const std::optional<Node>& field_;
    const std::optional<std::string>& into_;
    const DeviceRecord& device_;
    const std::shared_ptr<DeviceEngine>& engine_;
    KeyboardRouting& router_;
    const KeyboardRoute& route_;

    std::optional<AccessibilityTree> before_;
    std::optional<std::int64_t> pid_;
    std::string appKey_;
    std::optional<Node> typedField_;
    std::optional<KeyboardLayout> layout_;
    bool routeSure_ = false;
    std::string pasteReason_;
    bool keysSure_ = false;
    bool pasted_ = false;
    std::vector<std::string> notes_;
    int retypes_ = 0;
};

}  // namespace

TypingResult typeAndVerify(const std::string& text, bool clear, bool submit, const std::optional<Node>& field,
                           const std::optional<std::string>& into, const DeviceRecord& device,
                           const std::shared_ptr<DeviceEngine>& engine, KeyboardRouting& router,
                           const KeyboardRoute& route) {
    return VerifiedTyping(text, clear, submit, field, into, device, engine, router, route).run();
}

}  // namespace tolvane::TolvaneTools
