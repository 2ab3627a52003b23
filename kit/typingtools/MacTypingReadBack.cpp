/*
 * Judges what a typed piece turned into by following one text field through successive
 * accessibility readings. readBackPiece works out what other layouts would have made of the same
 * keys, waits for a first reading and hands both to a PieceWatch. The watch first searches each
 * reading for the field, then follows that field by its object ID and judges its text whenever it
 * changes. With the old text known it judges what was added, otherwise the end of the field. Each
 * judgement gives a verdict, gives up or waits for a later reading, and waiting is bounded by a
 * deadline and by how long the text stays still.
 */
#include "typingtools/MacTypingReadBack.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHelpers.h"
#include "typingtools/TextScripts.h"
#include "typingtools/TypedField.h"

namespace tolvane::TolvaneTools {

namespace {

using Node = AccessibilityTree::Node;
using namespace std::chrono_literals;

// A real device may take long to give its first reading once typing woke
// its reader; after that the field has a few seconds to show the piece.
constexpr double readBackFirstReadingLimit = 20;
// Counted from the first reading on, so the wait for that reading doesn't use it up.
constexpr auto watchLimit = 8s;
constexpr double newerReadingLimit = 1.5;
constexpr auto pollPause = 200ms;
// A field whose text stays put this long shows all it is going to show.
constexpr auto steadyLimit = 1500ms;
// Autocorrection and the like may add a few characters after the piece.
constexpr std::size_t slackCharacters = 4;

// Text is compared with the piece or an alternative in this form on both sides; whether a field
// changed between readings is decided on its raw text.
std::string normalise(std::string_view text) { return KeyboardLayout::normalized(text); }

// Whether the text's characters begin with the prefix's characters.
bool beginsWith(std::string_view text, std::string_view prefix) {
    // Compares whole characters, not bytes: "e" is no beginning of an "é" written as e and an
    // accent. An empty prefix begins any text, which judgeAdded relies on.
    const auto characters = text::graphemes(text);
    const auto start = text::graphemes(prefix);
    return start.size() <= characters.size() && std::equal(start.begin(), start.end(), characters.begin());
}

// count must not exceed the number of characters, or the iterator would start before the vector;
// both callers bound it.
std::string lastCharacters(const std::vector<std::string>& characters, std::size_t count) {
    std::string tail;
    for (auto it = characters.end() - static_cast<std::ptrdiff_t>(count); it != characters.end(); ++it) tail += *it;
    return tail;
}

// The fewest characters, from as many as the expected text has up to a few
// more, at the end of the shown text that normalise to the expected text.
std::optional<std::size_t> endMatch(std::string_view shown, std::string_view expected) {
    const auto characters = text::graphemes(shown);
    const auto wanted = normalise(expected);
    const auto count = text::graphemeCount(expected);
    // Starts at the expected length, so the shortest fitting tail wins: for "cat" in "my cat" it
    // is 3. A field with fewer characters than expected never enters the loop.
    for (std::size_t k = count; k <= count + slackCharacters && k <= characters.size(); ++k)
        if (normalise(lastCharacters(characters, k)) == wanted) return k;
    return std::nullopt;
}

// The size a reading's frames are measured against.
Size readingSize(const AccessibilityTree& tree, Size screen) {
    if (tree.displaySize) return *tree.displaySize;
    if (auto app = tree.applicationSize()) return *app;
    return screen;
}

std::int64_t characterCount(std::string_view text) { return static_cast<std::int64_t>(text::graphemeCount(text)); }

// One watch of the device's readings for the field that took a piece.
class PieceWatch {
public:
    PieceWatch(const std::string& piece, const KeyboardLayout& layout, const std::optional<std::string>& before,
               const std::optional<std::string>& previousShows, std::optional<double> lastInputTime,
               const std::shared_ptr<DeviceEngine>& engine, std::vector<PasteReading> alternatives)
        : piece_(piece),
          layout_(layout),
          before_(before),
          previousShows_(previousShows),
          lastInputTime_(lastInputTime),
          engine_(engine),
          alternatives_(std::move(alternatives)),
          normText_(normalise(piece)) {}

    // Has two phases, told apart by watched_: until a field is found every newer reading is
    // searched afresh, afterwards only the found field is followed. An outcome of kind none also
    // returns here, with an empty read.
    std::optional<PasteRead> run(AccessibilityTree reading, Size screen) {
        const auto clock = Clock::shared();
        const auto deadline = clock->monotonic() + watchLimit;
        reading_ = std::move(reading);
        if (auto found = findTypedField(reading_, piece_, alternatives_, readingSize(reading_, screen))) {
            const auto outcome = evaluate(*found);
            if (outcome.kind != Outcome::Kind::wait) return outcome.read;
        }
        while (true) {
            const auto now = clock->monotonic();
            // A changed input time means something else reached the device after the piece, so the
            // field's text can no longer be put down to these keys.
            if (now >= deadline || engine_->lastInputTime() != lastInputTime_ || this_task::isCancelled())
                return std::nullopt;
            const double left = std::chrono::duration<double>(deadline - now).count();
            // The wait never runs past the deadline: with 0.6 seconds left it asks for 0.6, not
            // 1.5.
            auto newer = engine_->newerAccessibilityTree(reading_, std::clamp(left, 0.0, newerReadingLimit));
            if (!watched_) {
                if (!newer) continue;
                reading_ = std::move(*newer);
                if (auto found = findTypedField(reading_, piece_, alternatives_, readingSize(reading_, screen))) {
                    const auto outcome = evaluate(*found);
                    if (outcome.kind != Outcome::Kind::wait) return outcome.read;
                }
                continue;
            }
            if (!newer) {
                pause();
                continue;
            }
            reading_ = std::move(*newer);
            // Followed by identity and not by searching again, so a field that gains the focus
            // meanwhile isn't judged in its place.
            const auto same = std::find_if(reading_.nodes.begin(), reading_.nodes.end(),
                                           [&](const Node& node) { return node.objectID == watched_->objectID; });
            if (same == reading_.nodes.end()) return std::nullopt;
            // Unchanged text isn't judged again: evaluate would restart lastChange_, and the
            // steady limit could never pass. Text that last changed at 2 seconds and is the same
            // in a reading at 3.5 ends the watch well before its 8 seconds.
            if (fieldText(*same) == lastText_) {
                if (clock->monotonic() - lastChange_ >= steadyLimit) return std::nullopt;
                pause();
                continue;
            }
            const auto outcome = evaluate(*same);
            if (outcome.kind != Outcome::Kind::wait) return outcome.read;
        }
    }

private:
    // verdict carries a read, none ends the watch without one, and wait, the default, keeps it
    // going.
    struct Outcome {
        enum class Kind { verdict, none, wait };
        Kind kind = Kind::wait;
        std::optional<PasteRead> read;
    };
    static Outcome wait() { return {}; }
    static Outcome none() { return {Outcome::Kind::none, std::nullopt}; }

    // A pause that a cancelled task cuts short; the next check then ends
    // the watch.
    static void pause() {
        try {
            this_task::sleep(pollPause);
        } catch (const CancellationError&) {
        }
    }

    // Takes the app from reading_, so run must store a reading before it judges a field of it. The
    // last value records whether the old text was known.
    Outcome verdict(PasteRead::Verdict verdict, const std::string& shows, std::int64_t length) const {
        return {Outcome::Kind::verdict,
                PasteRead{std::move(verdict), shows, length, readingApp(reading_), before_.has_value()}};
    }

    Outcome evaluate(const Node& field) {
        // A copy, since run replaces reading_ while the field is still being followed. It is set
        // before any exit, so even an outcome of wait moves run to its second phase.
        watched_ = field;
        if (field.type == "SecureTextField") return none();
        const auto shows = fieldText(field);
        lastText_ = shows;
        lastChange_ = Clock::shared()->monotonic();
        // Masked text can't be compared with the piece, so there is nothing to wait for.
        if (this_task::isCancelled() || maskedLength(shows)) return none();
        // The field still shows what the earlier attempt left, which says nothing yet about this
        // one.
        if (previousShows_ && shows == *previousShows_) return wait();
        return before_ ? judgeAdded(shows) : judgeEnd(shows);
    }

    // The old text is known: what typing added is the piece's outcome.
    Outcome judgeAdded(const std::string& shows) const {
        const auto added = addedText(shows, *before_, false);
        const auto normAdded = normalise(added);
        const auto length = characterCount(added);
        // A beginning is enough, so characters that follow the piece don't spoil it: an added
        // "cat." still counts as "cat" typed, with a length of 4. The alternatives below must
        // match in full.
        if (beginsWith(normAdded, normText_)) return verdict(PasteRead::Typed{}, shows, length);
        for (const auto& alternative : alternatives_)
            if (normAdded == normalise(alternative.full)) return verdict(PasteRead::Other{alternative}, shows, length);
        // The piece may still be arriving: "ca" of "cat", or nothing added so far. This comes
        // before the script test, so an unfinished piece or alternative isn't taken for another
        // script.
        if (beginsWith(normText_, normAdded)) return wait();
        for (const auto& alternative : alternatives_)
            if (beginsWith(normalise(alternative.full), normAdded)) return wait();
        if (auto script = otherScript(added, piece_, layout_))
            return verdict(PasteRead::OtherScript{*script}, shows, length);
        // Text that fits nothing gets no verdict; it may still change, and otherwise the steady
        // limit or the deadline ends the watch with none.
        return wait();
    }

    // The old text is unknown: the field's end tells.
    Outcome judgeEnd(const std::string& shows) const {
        if (auto k = endMatch(shows, piece_)) return verdict(PasteRead::Typed{}, shows, static_cast<std::int64_t>(*k));
        // The alternatives come longest first, which matters here: if both "abc" and "bc" are
        // possible, a field ending in "abc" matches both, and the longer one must win.
        for (const auto& alternative : alternatives_)
            if (auto k = endMatch(shows, alternative.full))
                return verdict(PasteRead::Other{alternative}, shows, static_cast<std::int64_t>(*k));
        // The piece is in the field but not at its end, so the end says nothing about these keys
        // and must not reach the script test.
        if (normalise(shows).find(normText_) != std::string::npos) return wait();
        const auto characters = text::graphemes(shows);
        // As many characters as the piece has, at least one, but no more than are shown: for a
        // piece of 3 that is 3 of 5 shown, 2 of 2, and none of an empty field.
        const auto tail = lastCharacters(
            characters, std::min(characters.size(), std::max<std::size_t>(1, text::graphemeCount(piece_))));
        if (auto script = otherScript(tail, piece_, layout_)) return verdict(PasteRead::OtherScript{*script}, shows, 0);
        return wait();
    }

    // The reference members borrow the arguments of readBackPiece, so a watch must not outlive
    // that call. The input time and the alternatives are the watch's own.
    const std::string& piece_;
    const KeyboardLayout& layout_;
    const std::optional<std::string>& before_;
    const std::optional<std::string>& previousShows_;
    const std::optional<double> lastInputTime_;
    const std::shared_ptr<DeviceEngine>& engine_;
    const std::vector<PasteReading> alternatives_;
    const std::string normText_;

    // The latest reading, and also the one the engine is asked to give a newer one than.
    AccessibilityTree reading_;
    std::optional<Node> watched_;
    std::string lastText_;
    // When evaluate last took in the field's text; the steady limit counts from here.
    Clock::Instant lastChange_{};
};

}  // namespace

std::vector<PasteReading> alternativeOutcomes(const std::string& piece, const KeyboardLayout& layout,
                                              const std::vector<HIDStroke>& strokes) {
    const auto normText = normalise(piece);
    std::vector<PasteReading> outcomes;
    for (const auto& candidate : KeyboardLayout::candidates()) {
        PasteReading reading{candidate.text(piece, layout), candidate.text(strokes, false).value_or("")};
        // An empty outcome would match the end of any field, and one equal to the piece after
        // normalising couldn't be told from correct typing.
        if (reading.full.empty() || normalise(reading.full) == normText) continue;
        if (std::find(outcomes.begin(), outcomes.end(), reading) != outcomes.end()) continue;
        outcomes.push_back(std::move(reading));
    }
    // Stable, so outcomes of equal length keep the order of the candidates.
    std::stable_sort(outcomes.begin(), outcomes.end(), [](const PasteReading& a, const PasteReading& b) {
        return text::graphemeCount(a.full) > text::graphemeCount(b.full);
    });
    return outcomes;
}

std::optional<Node> findTypedField(const AccessibilityTree& tree, const std::string& typed,
                                   const std::vector<PasteReading>& alternatives, Size size) {
    // A focused field is taken without looking at its text; the search by text below is only for
    // readings without one.
    if (auto focused = typedField(std::nullopt, tree)) return focused;
    std::optional<Node> match;
    for (const auto& node : tree.nodes) {
        if (!textInputTypes().count(node.type) || !node.isVisible(size)) continue;
        const auto shows = fieldText(node);
        bool matches = endMatch(shows, typed).has_value();
        for (auto it = alternatives.begin(); !matches && it != alternatives.end(); ++it)
            matches = endMatch(shows, it->full).has_value();
        if (!matches) continue;
        // A second matching field makes the choice a guess: if two fields both end in "cat",
        // neither is returned.
        if (match) return std::nullopt;
        match = node;
    }
    return match;
}

std::optional<PasteRead> readBackPiece(const std::string& piece, const KeyboardLayout& layout,
                                       const std::optional<std::string>& before,
                                       const std::optional<std::string>& previousShows,
                                       std::optional<double> lastInputTime,
                                       const std::shared_ptr<DeviceEngine>& engine) {
    // Only the characters with keys can be turned into strokes; without strokes there are no other
    // outcomes to work out, so nothing is read.
    const auto strokes = layout.strokes(keyedCharacters(piece, layout));
    if (!strokes) return std::nullopt;
    auto alternatives = alternativeOutcomes(piece, layout, *strokes);
    TreeRead first;
    try {
        first = awaitTreeRead(engine, readBackFirstReadingLimit);
    } catch (const CancellationError&) {
        // Cancellation ends as an empty result, not an exception, so a caller that goes on typing
        // afterwards has to check for it itself, as typeInTurn does.
        return std::nullopt;
    }
    if (first.kind != TreeRead::Kind::tree || !first.reading) return std::nullopt;
    Size screen;
    try {
        // Asked only once a reading is there. A failure is swallowed too, as the text has already
        // gone out and only the judgement is lost.
        screen = engine->screenSize();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    PieceWatch watch(piece, layout, before, previousShows, lastInputTime, engine, std::move(alternatives));
    return watch.run(std::move(*first.reading), screen);
}

}  // namespace tolvane::TolvaneTools
