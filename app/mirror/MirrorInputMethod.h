#pragma once
// The desktop's input methods on a mirrored device. The view forwards its
// input-method events and queries here; the composition is shown in the
// view's CompositionBubble and never reaches the device, and committed text
// is handed to the view's ordered input after a 0.6-second pause, or at
// once when the view calls finishComposition() before other input.
//
// Main thread only.
//
//   setAttribute(Qt::WA_InputMethodEnabled, MirrorInputMethod::takesComposedText(*session->engine));
//   void DeviceScreenView::inputMethodEvent(QInputMethodEvent* e) { inputMethod_->inputMethodEvent(e); }
//   QVariant DeviceScreenView::inputMethodQuery(Qt::InputMethodQuery q) const {
//       return inputMethod_->inputMethodQuery(q);
//   }
#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Geometry.h"
#include "mirror/TextComposition.h"

class QInputMethodEvent;
class QWidget;

namespace tolvane {

class CompositionBubble;
class DeviceEngine;

class MirrorInputMethod : public QObject {
    Q_OBJECT
  public:
    struct Hooks {
        // Types committed text on the device (the ordered input's type).
        std::function<void(const std::string& text)> type;
        // What the device has still to receive (the ordered input's
        // pendingText); none reads as nothing.
        std::function<std::string()> pendingText;
        // The device screen in the view, in view points.
        std::function<Rect()> screenRect;
    };

    // Adds the bubble to `view`, which owns both.
    MirrorInputMethod(QWidget* view, Hooks hooks);
    ~MirrorInputMethod() override;

    // Whether the engine takes text composed on this computer; a view whose
    // engine doesn't leaves input methods off, and keys go as keys.
    static bool takesComposedText(const DeviceEngine& engine);

    void inputMethodEvent(QInputMethodEvent* event);
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const;

    // Before a click, a right click, a key press, a paste or a copy: the
    // composition is committed and the unsent text sent first.
    void finishComposition();
    // A Backspace that reached the view: true when it edited the unsent
    // text, and the device must not get it.
    bool deleteBackward();
    // Shows the texts again and places the bubble over the screen: after
    // each layout and whenever the ordered input's pending text changes.
    void refreshBubble();

    CompositionBubble* bubble() const { return bubble_; }
    const TextComposition& composition() const { return *composition_; }

  private:
    void inputMethodChanged();

    QWidget* view_;
    Hooks hooks_;
    CompositionBubble* bubble_;
    std::unique_ptr<TextComposition> composition_;
};

}  // namespace tolvane
