#pragma once
// The mirror view's keyboard: keys become the device's key presses (the
// computer's Ctrl stands for Command, Alt for Option, Super for Control),
// Ctrl shortcuts stay with the app's menus, Tab reaches the device, and a
// character no key of the device makes is typed as text. Text composed
// with the desktop's input methods (MirrorInputMethod) and the Edit menu's
// Copy and Paste (MirrorClipboard) come here too. Every key, touch and
// text of the view goes out in the order it was made, through the ordered
// input made here; a key held on the device comes up when the view loses
// the focus or goes.
//
// Made and owned by the view, which forwards its key, focus and input
// method events:
//
//   keyboard_ = new KeyboardInput(*this);
//   void DeviceScreenView::keyPressEvent(QKeyEvent* event) { keyboard_->keyPressEvent(event); }
#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "engine/InputEvents.h"
#include "mirror/DeviceKeyboard.h"

class QEvent;
class QInputMethodEvent;
class QKeyEvent;

namespace tolvane {

class DeviceScreenView;
class DeviceSession;
class MirrorClipboard;
class MirrorInputMethod;
class OrderedDeviceInput;

class KeyboardInput : public QObject {
    Q_OBJECT
  public:
    // Adds the input method's bubble to the view and turns the view's
    // input methods on where the engine takes composed text.
    explicit KeyboardInput(DeviceScreenView& view);
    // Every key held on the device comes up.
    ~KeyboardInput() override;

    // The view's events that are the keyboard's before they are keys: a
    // key without Ctrl is the device's, not a shortcut's, and Tab and
    // Backtab are pressed on the device rather than moving the focus.
    // True when taken.
    bool viewEvent(QEvent* event);
    void keyPressEvent(QKeyEvent* event);
    void keyReleaseEvent(QKeyEvent* event);
    void inputMethodEvent(QInputMethodEvent* event);
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const;

    // Every key held on the device comes up, lowest key code first.
    void releaseAllKeys();
    // The device lets go of its modifiers, when it can and none is held
    // here.
    void releaseDeviceModifiers();
    // The queue that keeps the view's input in order; made on first use.
    OrderedDeviceInput& orderedInput();
    // Carries an input action out in its turn: at once while nothing is
    // queued (no ordered input yet).
    void submit(std::function<void()> action);

    void copy();
    void paste();
    MirrorInputMethod* inputMethod() const { return inputMethod_; }

  private:
    void sendKey(const KeyInput& input);

    std::shared_ptr<DeviceSession> session_;
    DeviceKeyboard keyboard_;
    std::shared_ptr<OrderedDeviceInput> orderedInput_;
    MirrorInputMethod* inputMethod_ = nullptr;
    // Keys whose press went to the unsent text rather than the device.
    std::set<std::uint16_t> swallowedKeys_;
    std::unique_ptr<MirrorClipboard> clipboard_;
};

}  // namespace tolvane
