#pragma once
// What the windowed app does when a request needs the user: the count of
// open requests on its icon (the dock's launcher badge), asking for
// attention until the user comes to the app (on X11 each window's urgency
// hint and the window manager's demands-attention state, cleared once the
// user comes to the app from another program, or for one window once the
// user gives it the keyboard from another of the app's), coming to the
// front, and the desktop's alert sound.
//
//   auto attention = std::make_shared<DesktopAttention>([&] { return mainWindow(); });
//   handoff = std::make_shared<HandoffCenter>(notifications, attention);
#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <string>

#include "platform/UserNotifications.h"

class QWidget;

namespace tolvane {

class LauncherBadge;

class DesktopAttention : public QObject, public AppAttention {
    Q_OBJECT
  public:
    // `front` names the window that comes to the front on activation (none:
    // the first window on screen). `busAddress` empty: the session bus.
    explicit DesktopAttention(std::function<QWidget*()> front, std::string busAddress = {});
    ~DesktopAttention() override;

    void setBadge(const std::string& label) override;
    void requestCriticalAttention() override;
    void activate() override;
    void playSound(const std::string& name) override;

    // Asks for attention as requestCriticalAttention() does, also while one
    // of the app's windows has the keyboard: what waits for the user shows
    // in none of them (a hand-off of a device no window shows), so being in
    // the app tells the user nothing of it. It ends as the other does, or
    // with unseenCameIntoView() while the app is in front.
    void requestAttentionForUnseen();
    void unseenCameIntoView();

    // Whether attention is being asked for now.
    bool asking() const { return asking_; }

  private:
    void endAsking();

    std::function<QWidget*()> front_;
    std::unique_ptr<LauncherBadge> badge_;
    bool asking_ = false;
    // Whether one of the app's windows had the keyboard when last told.
    bool keyboardInApp_ = false;
};

// On X11, sets or clears the urgency hint of a window's WM_HINTS, keeping
// its other hints; elsewhere it does nothing.
void setUrgencyHint(QWidget* window, bool urgent);

}  // namespace tolvane
