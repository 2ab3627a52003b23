#pragma once
// The text a mirror view's input method is composing, kept on this
// computer: the device never sees a composition. `markedText` is the
// composition in progress; `composedText` is what the input method has
// committed and the view hasn't sent yet. Committed text goes to the
// device (through the view's ordered input) once the user has paused for
// 0.6 seconds, or at once when something else needs the device first
// (finishComposition(): a click, a key, a paste or a copy).
//
// The input method sees `composedText` followed by `markedText` as the
// document; text already sent is not part of it. Lengths and ranges are in
// UTF-16 units, as the desktop's input methods count them.
//
// Main thread only. No widget here: MirrorInputMethod feeds it the
// desktop's input-method events and shows the bubble.
//
//   TextComposition composition({.type = [input](const std::string& t) { input->type(t); }}, after);
//   composition.setMarkedText("にほ", {2, 0});
//   composition.insertText("日本");  // typed 0.6 s later
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class TextComposition {
  public:
    // A range of the document, in UTF-16 units.
    struct Range {
        std::int64_t location = 0;
        std::int64_t length = 0;
        bool operator==(const Range&) const = default;
    };
    // Runs the work on the main thread after that many seconds.
    using After = std::function<void(double seconds, std::function<void()> work)>;

    struct Hooks {
        // Hands committed text on to be typed on the device.
        std::function<void(const std::string& text)> type;
        // The input method drops the composition it holds; what it reports
        // meanwhile is ignored.
        std::function<void()> discardMarkedText;
        // The texts changed: the bubble shows them again.
        std::function<void()> changed;
    };

    // Seconds of quiet after which committed text is sent.
    static constexpr double pause = 0.6;

    TextComposition(Hooks hooks, After after);
    TextComposition(const TextComposition&) = delete;
    TextComposition& operator=(const TextComposition&) = delete;

    // The input method committed `text`, replacing the part of the document
    // in `replacement` when that covers the unsent tail.
    void insertText(const std::string& text, std::optional<Range> replacement = std::nullopt);
    // The composition is now `text` with `selection` inside it; an empty
    // text ends it.
    void setMarkedText(const std::string& text, Range selection, std::optional<Range> replacement = std::nullopt);
    // The input method accepts its composition as it stands.
    void unmarkText();
    // A Delete the input method didn't use: true when it took the last
    // character of the unsent text (nothing then goes to the device); false
    // when the device should get the key (after finishComposition()).
    bool deleteBackward();

    // Commits the composition and sends everything unsent, now.
    void finishComposition();
    // The composition joins the unsent text; the input method drops it.
    void commitMarkedText();
    // Sends the unsent text now.
    void flushComposedText();

    const std::string& composedText() const { return composedText_; }
    const std::string& markedText() const { return markedText_; }
    Range markedSelection() const { return markedSelection_; }
    bool hasMarkedText() const { return !markedText_.empty(); }
    // Whether a send is waiting for the pause to end.
    bool flushScheduled() const { return scheduled_; }

    // UTF-16 length of a UTF-8 text.
    static std::int64_t utf16Length(const std::string& text);

  private:
    bool cutUnsentText(std::optional<Range> replacement);
    void scheduleComposedTextFlush();
    void changed();

    Hooks hooks_;
    After after_;
    std::string composedText_;
    std::string markedText_;
    Range markedSelection_;
    bool discarding_ = false;
    bool scheduled_ = false;
    std::uint64_t generation_ = 0;  // of the pending send; a newer one cancels it
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tolvane
