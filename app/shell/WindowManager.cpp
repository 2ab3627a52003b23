#include "shell/WindowManager.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/ScreenRoom.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

namespace {

constexpr const char* windowSceneProperty = "tolvaneScene";
// Set on a window until the window manager has framed it.
constexpr const char* framePendingProperty = "tolvaneFramePending";
constexpr const char* windowValueProperty = "tolvaneSceneValue";

std::string utf8(const QString& text) { return text.toStdString(); }

using ScreenRoom::frameOf;

}  // namespace

WindowManager::WindowManager(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    // A screen that shrinks under the windows (a monitor unplugged, a panel
    // added) or goes leaves none of them out of reach.
    const auto follow = [this](QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { fitOpenWindows(); });
    };
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::screenAdded, this, follow);
        connect(gui, &QGuiApplication::screenRemoved, this,
                [this] { QTimer::singleShot(0, this, [this] { fitOpenWindows(); }); });
    }
}

void WindowManager::fitOpenWindows() {
    for (const auto& [key, window] : open_)
        if (window) fitOnScreen(window);
}

void WindowManager::fitOnScreen(QWidget* window) {
    if (!window->isVisible() || window->isMinimized()) return;
    // The screen it is on, else (wholly off every screen) the one it was
    // last given.
    QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!screen) screen = window->screen();
    if (!screen) return;
    if (window->isMaximized() || window->isFullScreen()) {
        // The desktop fits it to the screen, but not below its least size:
        // one larger than a screen that shrank would leave it running off
        // the screen's edge (openbox makes it taller than the screen). Cut
        // to the area and maximised anew, it fits.
        const QRect area = window->isFullScreen() ? screen->geometry() : screen->availableGeometry();
        capLeastSize(window,
                     window->isFullScreen() ? area.size() : ScreenRoom::inside(area, frameOf(window), window).size());
        if (!area.contains(window->frameGeometry())) {
            const Qt::WindowStates state = window->windowState();
            window->setWindowState(state & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
            window->setWindowState(state);
        }
        return;
    }
    const QRect fitted = placed(window->geometry(), screen->availableGeometry(), window, frameOf(window));
    if (fitted != window->geometry()) window->setGeometry(fitted);
}

WindowManager::~WindowManager() {
    for (auto& [key, window] : open_)
        if (window) window->removeEventFilter(this);
}

void WindowManager::declare(Scene scene) { scenes_.push_back(std::move(scene)); }

bool WindowManager::declared(const QString& identifier) const { return scene(identifier) != nullptr; }

const WindowManager::Scene* WindowManager::scene(const QString& identifier) const {
    for (const auto& scene : scenes_)
        if (scene.identifier == identifier) return &scene;
    return nullptr;
}

QWidget* WindowManager::window(const QString& identifier, const QString& value) const {
    auto found = open_.find({identifier, value});
    return found == open_.end() ? nullptr : found->second.data();
}

QWidget* WindowManager::openValue(const QString& value) {
    for (const auto& scene : scenes_)
        if (scene.byValue) return open(scene.identifier, value);
    return nullptr;
}

std::function<void()> WindowManager::approvalsShower(WindowManager* windows) {
    QPointer<WindowManager> held = windows;
    return [held] {
        if (held && held->window(QStringLiteral("main"))) held->open(QStringLiteral("main"), {}, Keyboard::leave);
    };
}

std::function<void()> WindowManager::approvalsOpener(WindowManager* windows) {
    QPointer<WindowManager> held = windows;
    return [held] {
        if (held) held->open(QStringLiteral("main"));
    };
}

QWidget* WindowManager::open(const QString& identifier, const QString& given, Keyboard keyboard) {
    const Scene* found = scene(identifier);
    if (!found || !found->make) return nullptr;
    QString value = found->byValue ? given : QString();
    if (found->byValue && value.isEmpty()) {
        if (!found->valueWhenNone) return nullptr;
        value = *found->valueWhenNone;
    }
    if (QWidget* existing = window(identifier, value)) {
        if (found->reopened) found->reopened(existing);
        // Left where it is, minimised or behind another program (the caller
        // asks for the user's attention instead): raised, it would take the
        // keyboard under a window manager that focuses the window it
        // raises, or cover what the user types in under one that doesn't.
        if (keyboard == Keyboard::leave) return existing;
        existing->show();
        if (existing->isMinimized()) existing->showNormal();
        // Brought up where the user can reach it, whatever the screen did
        // meanwhile.
        fitOnScreen(existing);
        existing->raise();
        existing->activateWindow();
        return existing;
    }
    QWidget* made = found->make(value);
    if (!made) return nullptr;
    made->setAttribute(Qt::WA_DeleteOnClose);
    made->setProperty(windowSceneProperty, identifier);
    made->setProperty(windowValueProperty, value);
    if (made->windowTitle().isEmpty()) made->setWindowTitle(found->title);
    placeWindow(*found, value, made);
    made->setProperty(framePendingProperty, true);
    made->installEventFilter(this);
    open_[{identifier, value}] = made;
    // Forget the window however it goes (closed, or deleted by its owner).
    connect(made, &QObject::destroyed, this, [this, identifier, value] {
        auto entry = open_.find({identifier, value});
        if (entry != open_.end() && !entry->second) open_.erase(entry);
    });
    if (keyboard == Keyboard::leave) {
        // Only on the taskbar, where the caller asks for the user's
        // attention, rather than over what they work in: a window manager
        // stacks a new window over the others, the one the user is in
        // (another of the app's or another program's) included.
        made->setAttribute(Qt::WA_ShowWithoutActivating);
        made->showMinimized();
        // With no window manager to keep a minimised window off the screen,
        // it maps as it is, over the others: under them instead.
        made->lower();
    } else {
        made->show();
        made->raise();
        made->activateWindow();
    }
    Q_EMIT windowOpened(identifier, value, made);
    return made;
}

void WindowManager::placeWindow(const Scene& scene, const QString& value, QWidget* window) {
    if (scene.restorable && defaults_) {
        if (auto frames = defaults_->object(windowFramesKey); frames && frames->is_object()) {
            auto frame = frames->find(utf8(frameKey(scene.identifier, value)));
            if (frame != frames->end() && frame->is_array() && frame->size() == 4) {
                bool numbers = true;
                for (const auto& part : *frame) numbers = numbers && part.is_number_integer();
                if (numbers) {
                    const QRect rect((*frame)[0].get<int>(), (*frame)[1].get<int>(), (*frame)[2].get<int>(),
                                     (*frame)[3].get<int>());
                    if (rect.width() > 0 && rect.height() > 0) {
                        // Back on the screen it was on, within what that screen
                        // offers now; a frame on no screen of this session
                        // opens as a new window would.
                        for (auto* screen : QGuiApplication::screens()) {
                            if (!screen->availableGeometry().intersects(rect)) continue;
                            // Kept by its frame's corner, set by its inside's.
                            const QMargins frame = decoration(window);
                            window->setGeometry(placed(rect.translated(frame.left(), frame.top()),
                                                       screen->availableGeometry(), window));
                            return;
                        }
                        placeNew(rect.size(), window);
                        return;
                    }
                }
            }
        }
    }
    placeNew(scene.defaultSize.isValid() ? scene.defaultSize : window->sizeHint(), window);
}

QWidget* WindowManager::anchorWindow(const QWidget* placing) const {
    // The window of the first scene (the main window) when it shows, else
    // the window in front.
    if (!scenes_.empty()) {
        QWidget* first = window(scenes_.front().identifier);
        if (first && first != placing && first->isVisible()) return first;
    }
    QWidget* front = QApplication::activeWindow();
    return front && front != placing && front->isVisible() ? front : nullptr;
}

void WindowManager::placeNew(QSize size, QWidget* window) {
    // On the main window's screen, over the main window, and inside what the
    // screen leaves to windows (its panels and docks taken off), so that no
    // edge of a new window, its title bar least of all, opens out of reach.
    const QWidget* anchor = anchorWindow(window);
    QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(size.expandedTo(window->minimumSize()));
        return;
    }
    const QRect area = screen->availableGeometry();
    // The first window (nothing to open over) stays where the desktop puts
    // it, moved in only as far as it must.
    QRect rect(window->pos(), size);
    if (anchor) rect.moveCenter(anchor->geometry().center());
    QRect at = placed(rect, area, window);
    // One that would lie exactly over another of the app's windows (device
    // windows restored without a kept frame, opened one after the other)
    // steps down and to the right by a title bar, so each can be seen.
    const int step = std::max(24, decoration(window).top());
    const auto covers = [&](const QRect& place) {
        return std::any_of(open_.begin(), open_.end(), [&](const auto& entry) {
            const QWidget* other = entry.second;
            return other && other != window && other->geometry().topLeft() == place.topLeft();
        });
    };
    for (std::size_t tries = 0; tries < open_.size() && covers(at); ++tries) {
        rect.translate(step, step);
        at = placed(rect, area, window);
    }
    window->setGeometry(at);
}

QSize WindowManager::capLeastSize(QWidget* window, QSize room) {
    // The least size the window set itself, kept aside while a cut one
    // stands in its place.
    static constexpr const char* ownLeastProperty = "tolvaneOwnLeastSize";
    const QVariant kept = window->property(ownLeastProperty);
    const QSize own = kept.isValid() ? kept.toSize() : window->minimumSize();
    const QSize asked = own.expandedTo(window->minimumSizeHint());
    const QSize least = asked.boundedTo(room);
    if (least != asked) {
        if (!kept.isValid()) window->setProperty(ownLeastProperty, own);
        window->setMinimumSize(least);
    } else if (kept.isValid()) {
        window->setMinimumSize(own);
        window->setProperty(ownLeastProperty, QVariant());
    }
    return least;
}

QRect WindowManager::placed(QRect rect, const QRect& area, QWidget* window) const {
    return placed(rect, area, window, decoration(window));
}

QRect WindowManager::placed(QRect rect, const QRect& area, QWidget* window, const QMargins& frame) const {
    // The title bar and borders take their part of the area; a least size
    // that grew with the font past it gives way too (the content scrolls
    // or gives up room), so that no edge ends off the screen.
    const QRect inside = ScreenRoom::inside(area, frame, window);
    const QSize least = capLeastSize(window, inside.size());
    rect.setSize(rect.size().boundedTo(inside.size()).expandedTo(least));
    // Moved in from the right and the bottom first, so that where the window
    // is larger than the area its top left stays in reach.
    if (rect.right() > inside.right()) rect.moveRight(inside.right());
    if (rect.bottom() > inside.bottom()) rect.moveBottom(inside.bottom());
    if (rect.left() < inside.left()) rect.moveLeft(inside.left());
    if (rect.top() < inside.top()) rect.moveTop(inside.top());
    return rect;
}

QMargins WindowManager::decoration(const QWidget* placing) const {
    // The main window's, when it shows, tells how much of the area the
    // title bar and borders take; before any shows, the last run's.
    if (const QWidget* anchor = anchorWindow(placing)) return frameOf(anchor);
    if (!defaults_) return {};
    const auto kept = defaults_->object(windowDecorationKey);
    if (!kept || !kept->is_array() || kept->size() != 4) return {};
    int sides[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& side = (*kept)[i];
        // A frame of a few hundred points at most, never a negative one.
        if (!side.is_number_integer() || side.get<int>() < 0 || side.get<int>() > 400) return {};
        sides[i] = side.get<int>();
    }
    return QMargins(sides[0], sides[1], sides[2], sides[3]);
}

void WindowManager::fitFramed(QWidget* window) {
    if (!window->isVisible() || window->isMinimized() || window->isMaximized() || window->isFullScreen()) return;
    const QMargins frame = frameOf(window);
    // Not framed yet, or by no window manager at all.
    if (frame.isNull()) return;
    window->setProperty(framePendingProperty, false);
    QScreen* screen = window->screen();
    if (!screen) return;
    const QRect fitted = placed(window->geometry(), screen->availableGeometry(), window, frame);
    if (fitted != window->geometry()) window->setGeometry(fitted);
}

QString WindowManager::frameKey(const QString& identifier, const QString& value) const {
    return value.isEmpty() ? identifier : identifier + "/" + value;
}

void WindowManager::keepFrame(const QString& identifier, const QString& value, QWidget* window) {
    const Scene* found = scene(identifier);
    if (!found || !found->restorable || !defaults_) return;
    const QRect frame(window->pos(), window->size());
    const std::string key = utf8(frameKey(identifier, value));
    defaults_->change(windowFramesKey, [&](nlohmann::json& frames) {
        if (!frames.is_object()) frames = nlohmann::json::object();
        frames[key] = nlohmann::json::array({frame.x(), frame.y(), frame.width(), frame.height()});
    });
    if (const QMargins drawn = frameOf(window); !drawn.isNull())
        defaults_->set(windowDecorationKey,
                       nlohmann::json::array({drawn.left(), drawn.top(), drawn.right(), drawn.bottom()}));
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
    // A window manager frames a window as it maps it: by its first paint
    // the frame is known (it may move the window then, or not at all).
    if ((event->type() == QEvent::Paint || event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        watched->property(framePendingProperty).toBool())
        fitFramed(static_cast<QWidget*>(watched));
    if (event->type() == QEvent::Close) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget) {
            const QString identifier = widget->property(windowSceneProperty).toString();
            const QString value = widget->property(windowValueProperty).toString();
            keepFrame(identifier, value, widget);
            // A close the window itself refused (it asks first) keeps it.
            QMetaObject::invokeMethod(
                this,
                [this, identifier, value, guard = QPointer<QWidget>(widget)] {
                    if (guard && guard->isVisible()) return;
                    open_.erase({identifier, value});
                    Q_EMIT windowClosed(identifier, value);
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

std::vector<WindowManager::OpenWindow> WindowManager::openWindows() const {
    std::vector<OpenWindow> windows;
    for (const auto& [key, widget] : open_)
        if (widget) windows.push_back({key.first, key.second, widget});
    return windows;
}

void WindowManager::saveOpenWindows() {
    if (!defaults_) return;
    auto list = nlohmann::json::array();
    for (const auto& scene : scenes_) {
        if (!scene.restorable) continue;
        for (const auto& [key, widget] : open_) {
            if (key.first != scene.identifier || !widget || !widget->isVisible()) continue;
            keepFrame(key.first, key.second, widget);
            list.push_back(nlohmann::json::array({utf8(key.first), utf8(key.second)}));
        }
    }
    defaults_->set(openWindowsKey, std::move(list));
}

int WindowManager::restoreOpenWindows() {
    if (!defaults_) return 0;
    auto list = defaults_->object(openWindowsKey);
    if (!list || !list->is_array()) return 0;
    int opened = 0;
    for (const auto& entry : *list) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) continue;
        const QString identifier = QString::fromStdString(entry[0].get<std::string>());
        const Scene* found = scene(identifier);
        if (!found || !found->restorable) continue;
        if (open(identifier, QString::fromStdString(entry[1].get<std::string>()))) ++opened;
    }
    return opened;
}

OpenWindowAction openWindowAction(WindowManager& windows) {
    QPointer<WindowManager> manager = &windows;
    return [manager](const QString& identifier, const QString& value) {
        if (!manager) return;
        if (identifier == deviceWindowScene)
            manager->openValue(value);
        else
            manager->open(identifier, value);
    };
}

}  // namespace tolvane
