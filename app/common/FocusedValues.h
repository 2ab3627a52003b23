#pragma once
// What the focused window offers the menus: the device session and mirror
// zoom of the focused device view, the focused canvas, the window's
// bug-report action. Views publish them by deriving from
// FocusedValuePublisher; each window's menus read that window's values when
// they are drawn and when focus or a published value changes. A window
// publishes what its content shows, so the menus act on the device the
// window shows whatever widget in it (a sidebar row, the menu bar after a
// menu closed) has the focus; the views nearer the focus come first.
//
//   class DeviceScreenView : public QWidget, public FocusedValuePublisher {
//       void publishFocusedValues(FocusedValues& values) const override {
//           values.deviceSession = session_;
//       }
//   };
//   auto values = focusedValues();  // of the active window
#include <functional>
#include <memory>

#include "foundation/Signal.h"

class QObject;
class QWidget;

namespace tolvane {

class DeviceCanvas;
class DeviceSession;
class MirrorZoom;

struct FocusedValues {
    std::shared_ptr<DeviceSession> deviceSession;
    std::shared_ptr<DeviceCanvas> deviceCanvas;
    std::shared_ptr<MirrorZoom> mirrorZoom;
    std::function<void()> reportBug;
    std::shared_ptr<void> hierarchyInspector;  // the 3D view inspector's model
};

class FocusedValuePublisher {
  public:
    virtual ~FocusedValuePublisher() = default;
    // Fills the values it publishes; a value a view nearer the focus
    // already set stays.
    virtual void publishFocusedValues(FocusedValues& values) const = 0;
};

// Fills `values` from a view a window shows, when it publishes any (the
// window's own publishFocusedValues passes its content on through this).
void publishContent(const QWidget* content, FocusedValues& values);

// The values of a widget's window: those of the publishers on the chain
// from the window's focus widget up to the window, nearest first.
FocusedValues focusedValues(QWidget* window);
// The active window's.
FocusedValues focusedValues();
// What the menus of a window act on: the values of the window of `owner`
// (the commands' parent, a widget in the window whose menu bar holds them),
// whichever window is in front; the active window's when the commands
// belong to no window.
FocusedValues menuValues(const QObject* owner);

// Told when something a publisher offers changed (a view got a new
// session, a canvas went away), and on every focus change.
Signal<>& focusedValuesChanged();
void noteFocusedValuesChanged();

}  // namespace tolvane
