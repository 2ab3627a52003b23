#pragma once
// The control-bar button that captures the views of the app in front on a
// mirrored device and opens the 3D view-hierarchy window on the snapshot.
// It reflects the store's capture and last failure for the device, from
// wherever the capture was started (the Device menu's command too): a
// spinner and the status as its tooltip while one runs, and a popover that
// shows the progress or the failure.
//
//   group->add(new ViewHierarchyButton(model->viewInspector(), featureUsed, session, openWindow, group));
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/FadingLabel.h"
#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"
#include "detail/BarButton.h"

class QLabel;

namespace tolvane {

class DeviceSession;
class ViewInspectorStore;

class ViewHierarchyButton : public BarButton {
    Q_OBJECT
  public:
    // It captures through `store`; a press is told to `featureUsed`.
    ViewHierarchyButton(std::shared_ptr<ViewInspectorStore> store,
                        std::function<void(const std::string&)> featureUsed,
                        std::shared_ptr<DeviceSession> session, OpenWindowAction openWindow,
                        QWidget* parent = nullptr);
    ~ViewHierarchyButton() override;

    // The press: counts the use, opens the popover and starts the capture.
    void press();
    // The popover's OK: closes it and dismisses the failure.
    void closeStatus();

    bool capturing() const;
    std::optional<std::string> failure() const;
    // Whether the status popover shows, and the popover while it does.
    bool showsStatus() const { return showsStatus_; }
    QWidget* statusPopover() const { return popover_; }
    // The capture's progress text in the popover while it shows one.
    FadingLabel* statusText() const { return status_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();
    void setShowsStatus(bool shows);
    void rebuildPopover();

    std::shared_ptr<ViewInspectorStore> store_;
    std::function<void(const std::string&)> featureUsed_;
    std::shared_ptr<DeviceSession> session_;
    OpenWindowAction openWindow_;
    bool showsStatus_ = false;
    bool wasCapturing_ = false;
    // Counts the presses, so that only the latest one's capture decides
    // about the popover when it ends.
    std::uint64_t presses_ = 0;
    std::optional<std::string> lastFailure_;
    QPointer<QWidget> popover_;
    // Kept while the popover shows the progress, so that a new status
    // fades in over the old one.
    QPointer<FadingLabel> status_;
    QTimer spin_;
    int spinAngle_ = 0;
    ModelWatch watch_{this};
};

}  // namespace tolvane
