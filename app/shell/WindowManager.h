#pragma once
// The app's windows by scene: a single window opens once by its identifier,
// a value window once per value ("document" with "EULA", a device window
// with its UDID); opening one that is open brings it to the front. The
// sizes and positions of restorable windows are kept in the app's settings,
// and the restorable windows open at quit come back at the next launch. A
// window opens on the main window's screen, inside the area the screen
// leaves to windows.
//
//   windows.declare({.identifier = "about", .title = "About Tolvane", .make = ...});
//   windows.open("document", "EULA");
//   windows.openValue(udid);  // the first scene that presents a text value
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/OpenWindowAction.h"

class QWidget;

namespace tolvane {

class UserDefaults;

class WindowManager : public QObject {
    Q_OBJECT
  public:
    struct Scene {
        QString identifier;      // empty for the device windows, opened by value alone
        bool byValue = false;    // one window per value
        QString title;           // the window's title until its content sets one
        QSize defaultSize;       // empty: the content's own size
        bool restorable = false; // reopened at the next launch, with its frame
        // Makes the window for a value (empty for a single window); the
        // manager owns it and deletes it when it closes.
        std::function<QWidget*(const QString& value)> make;
        // The value a value window takes when asked to open without one;
        // none: such a window shows nothing and isn't opened.
        std::optional<QString> valueWhenNone;
        // Told when the open window is asked to open again, before it comes
        // to the front (the settings window then follows the pane asked for).
        std::function<void(QWidget* window)> reopened;
    };

    explicit WindowManager(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);
    ~WindowManager() override;

    void declare(Scene scene);
    bool declared(const QString& identifier) const;

    // Opens the window (or brings the open one forward) and gives it; null
    // for an undeclared scene or a value window without a value.
    // `Keyboard::leave` shows it without taking the keyboard from the
    // window the user is in, nor covering it: an open window is left as it
    // is, minimised or not, and never raised, since a window manager may
    // give the keyboard to the window it raises; a new one opens minimised.
    enum class Keyboard { take, leave };
    QWidget* open(const QString& identifier, const QString& value = {}, Keyboard keyboard = Keyboard::take);
    // Opens a window of the first declared scene that presents a value.
    QWidget* openValue(const QString& value);
    // What brings an agent's waiting approvals into view as they come: the
    // main window where it is open, never taking the keyboard, restoring or
    // raising it. A closed one stays closed: mapped, it would take room from
    // the window the user works in under a window manager that tiles (and
    // ignores a minimised start). The approvals ask for the user's attention
    // themselves, and the sheet shows once the user comes.
    static std::function<void()> approvalsShower(WindowManager* windows);
    // What the user's asking to see them does (the request's notification
    // opened): the main window, opened if it is closed, with the keyboard.
    static std::function<void()> approvalsOpener(WindowManager* windows);
    // The open window, if any.
    QWidget* window(const QString& identifier, const QString& value = {}) const;
    // Every open window with its scene's identifier and value.
    struct OpenWindow {
        QString identifier;
        QString value;
        QPointer<QWidget> widget;
    };
    std::vector<OpenWindow> openWindows() const;

    // Remembers which restorable windows are open now, with their frames,
    // for the next launch (the app does it as it quits).
    void saveOpenWindows();
    // Opens the restorable windows that were open at the last quit; gives
    // how many opened.
    int restoreOpenWindows();

    // Moves and cuts each open window (one not minimised) as far as it must
    // for its whole frame to lie inside its screen's available area, as a
    // restored one does (a maximised or full-screen one is fitted to the
    // screen anew); done whenever a screen's area changes or one goes, and
    // as a window is brought up.
    void fitOpenWindows();
    void fitOnScreen(QWidget* window);

    // The window's least size (its own or its layout's), cut to `room`
    // where it grew past it (a large font): the window's least size then.
    // Given more room again (the screen grew back), the window asks its own
    // least size again, as far as the room allows.
    static QSize capLeastSize(QWidget* window, QSize room);

    // Settings keys.
    static constexpr const char* openWindowsKey = "openWindows";
    static constexpr const char* windowFramesKey = "windowFrames";
    // The frame the desktop drew around the app's last window kept, as
    // [left, top, right, bottom]: a window restored before any shows fits
    // the screen with its title bar.
    static constexpr const char* windowDecorationKey = "windowDecoration";

  Q_SIGNALS:
    void windowOpened(const QString& identifier, const QString& value, QWidget* window);
    void windowClosed(const QString& identifier, const QString& value);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    const Scene* scene(const QString& identifier) const;
    QString frameKey(const QString& identifier, const QString& value) const;
    void keepFrame(const QString& identifier, const QString& value, QWidget* window);
    void placeWindow(const Scene& scene, const QString& value, QWidget* window);
    // A new window of that size, on the main window's screen.
    void placeNew(QSize size, QWidget* window);
    // The rectangle moved and cut to lie inside the area with its frame
    // (the one given, else as decoration() tells it); a window whose least
    // size is larger than that has it cut to the area.
    QRect placed(QRect rect, const QRect& area, QWidget* window) const;
    QRect placed(QRect rect, const QRect& area, QWidget* window, const QMargins& frame) const;
    // Once the window manager has framed a window the manager opened, moved
    // in and cut as far as it must for its whole frame to lie in its
    // screen's area: before any window showed, the frame was a guess.
    void fitFramed(QWidget* window);
    // The frame the desktop draws around a window: the main window's while
    // it shows, else the one kept from the last run.
    QMargins decoration(const QWidget* placing) const;
    // The window new ones open over, if one shows.
    QWidget* anchorWindow(const QWidget* placing) const;

    std::shared_ptr<UserDefaults> defaults_;
    std::vector<Scene> scenes_;
    std::map<std::pair<QString, QString>, QPointer<QWidget>> open_;
};

// The views' way to open windows through the manager: a device window by
// its UDID, any other by its scene identifier and value. Does nothing once
// the manager is gone.
OpenWindowAction openWindowAction(WindowManager& windows);

}  // namespace tolvane
