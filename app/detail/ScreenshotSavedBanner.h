#pragma once
// The card that follows a saved screenshot: its thumbnail, "Screenshot
// Saved" and "Open in File Manager". A click shows the file selected in the
// desktop's file manager and ends the card; left alone it ends itself 5
// seconds after it came up or after the pointer left it, and stays while
// the pointer rests on it. Ending it clears the session's saved screenshot
// (only if that is still this shot), which is what the window watches.
//
//   auto* banner = new ScreenshotSavedBanner(model->showInFileManager, session,
//                                            *session->savedScreenshot().get(), this);
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "appmodel/DeviceSession.h"

class QLabel;

namespace tolvane {

class ScreenshotSavedBanner : public QWidget {
    Q_OBJECT
  public:
    // A click shows the file with `showInFileManager` (off the main thread);
    // without one it only ends the card.
    ScreenshotSavedBanner(std::function<bool(const std::filesystem::path&)> showInFileManager,
                          std::shared_ptr<DeviceSession> session, DeviceSession::SavedScreenshot shot,
                          QWidget* parent = nullptr);

    const DeviceSession::SavedScreenshot& shot() const { return shot_; }
    bool hovering() const { return hovering_; }
    // Shows the file and ends the card, as a click does.
    void open();

    // How long the card stays without the pointer on it: 5 seconds unless
    // changed (which starts the wait afresh).
    std::chrono::milliseconds dismissalDelay() const { return delay_; }
    void setDismissalDelay(std::chrono::milliseconds delay);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void setHovering(bool hovering);
    // Starts the wait afresh, or holds it while the pointer is over the card.
    void restartDismissal();
    // Ends the card unless a newer screenshot took its place.
    void endIfStillShown();

    std::function<bool(const std::filesystem::path&)> showInFileManager_;
    std::shared_ptr<DeviceSession> session_;
    DeviceSession::SavedScreenshot shot_;
    bool hovering_ = false;
    std::chrono::milliseconds delay_{5000};
    QTimer dismissal_;
};

}  // namespace tolvane
