#pragma once
// The side bar's "Type Text" button: it opens the typing popover to its
// left, and closes it again when clicked while it shows.
//
//   group->add(new TypeTextButton(session));
#include <QtCore/QPointer>
#include <memory>

#include "detail/BarButton.h"

namespace tolvane {

class DeviceSession;
class TypeTextPopover;

class TypeTextButton : public BarButton {
    Q_OBJECT
  public:
    explicit TypeTextButton(std::shared_ptr<DeviceSession> session, QWidget* parent = nullptr);

    bool showing() const { return showing_; }
    void setShowing(bool showing);
    // The popover while it shows.
    TypeTextPopover* popover() const;

  private:
    std::shared_ptr<DeviceSession> session_;
    bool showing_ = false;
    QPointer<TypeTextPopover> popover_;
};

}  // namespace tolvane
