/*
 * Translates Qt's input-method events into edits of a TextComposition and answers Qt's queries
 * from its state. The composition reports back through hooks: committed text goes out by the type
 * hook, and each change redraws the bubble and then asks the input method to look again. Text
 * positions are counted in UTF-16 units throughout, as QString counts them.
 */
#include "mirror/MirrorInputMethod.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QInputMethodEvent>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cmath>

#include "engine/DeviceEngine.h"
#include "mirror/CompositionBubble.h"
#include "mirror/CompositionBubbleLayout.h"
#include "typing/KeyboardRouting.h"

namespace tolvane {

MirrorInputMethod::MirrorInputMethod(QWidget* view, Hooks hooks)
    : QObject(view), view_(view), hooks_(std::move(hooks)), bubble_(new CompositionBubble(view)) {
    TextComposition::Hooks composition;
    composition.type = [this](const std::string& text) {
        if (hooks_.type) hooks_.type(text);
    };
    composition.discardMarkedText = [this] {
        // Only the view's own composition: another widget may hold the focus.
        if (view_->hasFocus()) QGuiApplication::inputMethod()->reset();
    };
    composition.changed = [this] { inputMethodChanged(); };
    // The scheduler can be called, or its timer fire, around the end of this object. The guarded
    // pointer covers the call, and passing it as the timer's context makes Qt drop work still
    // waiting when the object is destroyed. A delay of 0.6 becomes 600 ms.
    QPointer<MirrorInputMethod> self = this;
    composition_ = std::make_unique<TextComposition>(
        std::move(composition), [self](double seconds, std::function<void()> work) {
            if (!self) return;
            const auto delay = std::chrono::milliseconds(std::lround(seconds * 1000));
            QTimer::singleShot(delay, self.data(), std::move(work));
        });
}

MirrorInputMethod::~MirrorInputMethod() = default;

// Implementing the interface isn't enough: the engine must also say that it takes composed text at
// present.
bool MirrorInputMethod::takesComposedText(const DeviceEngine& engine) {
    const auto* composed = dynamic_cast<const ComposedTextTyping*>(&engine);
    return composed && composed->takesComposedText();
}

void MirrorInputMethod::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
    // The desktop counts the replacement from the cursor, which stands at
    // the end of the unsent text.
    std::optional<TextComposition::Range> replacement;
    // Start and length both zero is Qt's way of saying that nothing is replaced. Otherwise the
    // start is made absolute: with 5 units unsent, a start of -2 and a length of 2 give the range
    // {3, 2}, the last two units.
    if (event->replacementStart() != 0 || event->replacementLength() != 0)
        replacement = TextComposition::Range{
            TextComposition::utf16Length(composition_->composedText()) + event->replacementStart(),
            event->replacementLength()};
    const QString preedit = event->preeditString();
    // Without a cursor attribute the cursor stands at the end of the preedit text; its length is
    // zero either way, so nothing is selected.
    TextComposition::Range selection{preedit.size(), 0};
    for (const auto& attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor) selection = {attribute.start, 0};

    const QString commit = event->commitString();
    // One event can carry both texts, and the commit comes first, as Qt defines it. It uses up the
    // replacement, which is then reset so that the preedit text that follows doesn't replace the
    // same range again.
    if (!commit.isEmpty()) {
        composition_->insertText(commit.toStdString(), replacement);
        replacement.reset();
    }
    // An event with neither text ends the composition.
    if (!preedit.isEmpty() || commit.isEmpty())
        composition_->setMarkedText(preedit.toStdString(), selection, replacement);
}

QVariant MirrorInputMethod::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The cursor is at the end of the unsent text, so all of that text lies before it and none
    // after.
    const auto cursor = static_cast<int>(TextComposition::utf16Length(composition_->composedText()));
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle: {
            const Rect screen = hooks_.screenRect ? hooks_.screenRect() : Rect();
            const QRect shown = bubble_->geometry();
            const Rect bubble(shown.x(), shown.y(), shown.width(), shown.height());
            // A hidden bubble's geometry is stale, so the caret is then worked out from the screen
            // alone.
            const Rect caret = CompositionBubbleLayout::caretRect(screen, bubble_->isHidden() ? nullptr : &bubble);
            return QRectF(caret.minX(), caret.minY(), caret.width(), caret.height());
        }
        case Qt::ImSurroundingText:
        case Qt::ImTextBeforeCursor:
            return QString::fromStdString(composition_->composedText());
        case Qt::ImTextAfterCursor:
        case Qt::ImCurrentSelection:
            return QString();
        // Cursor and anchor get the same answer, which tells the input method that there is no
        // selection.
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
        case Qt::ImAbsolutePosition:
            return cursor;
        default:
            return {};
    }
}

void MirrorInputMethod::finishComposition() { composition_->finishComposition(); }

bool MirrorInputMethod::deleteBackward() { return composition_->deleteBackward(); }

// Both hooks are optional: without pendingText the bubble shows no pending part, and without
// screenRect it keeps its place.
void MirrorInputMethod::refreshBubble() {
    bubble_->update(QString::fromStdString(hooks_.pendingText ? hooks_.pendingText() : std::string()),
                    QString::fromStdString(composition_->composedText()),
                    QString::fromStdString(composition_->markedText()));
    if (hooks_.screenRect) bubble_->place(hooks_.screenRect());
}

void MirrorInputMethod::inputMethodChanged() {
    // The order matters: the cursor rectangle is read from the bubble's geometry, so the bubble
    // has to be moved before the input method asks for it.
    refreshBubble();
    // The candidates follow the bubble.
    if (view_->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

}  // namespace tolvane
