#include "shell/DesktopAttention.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/LauncherBadge.h"

namespace tolvane {

namespace {

// The windows a person sees: top-level, shown, not popups or tool tips.
std::vector<QWidget*> windowsOnScreen() {
    std::vector<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto type = widget->windowType();
        if (!widget->isVisible() || (type != Qt::Window && type != Qt::Dialog)) continue;
        shown.push_back(widget);
    }
    return shown;
}

}  // namespace

void setUrgencyHint(QWidget* window, bool urgent) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window || !window->windowHandle()) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    // WM_HINTS: flags, input, initial state, icon pixmap, icon window,
    // icon x, icon y, icon mask, window group; bit 8 of the flags is urgency.
    constexpr std::uint32_t urgencyFlag = 1u << 8;
    std::array<std::uint32_t, 9> hints{};
    const auto cookie = xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9);
    if (auto* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        const int length = xcb_get_property_value_length(reply);
        std::memcpy(hints.data(), xcb_get_property_value(reply),
                    std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), sizeof hints));
        std::free(reply);
    }
    const std::uint32_t flags = urgent ? (hints[0] | urgencyFlag) : (hints[0] & ~urgencyFlag);
    if (flags == hints[0]) return;
    hints[0] = flags;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        static_cast<std::uint32_t>(hints.size()), hints.data());
    xcb_flush(connection);
}

namespace {

xcb_atom_t internedAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const auto atom = reply->atom;
    std::free(reply);
    return atom;
}

// Gives the window the keyboard as the user's own request: through the
// window manager as a pager asks it, or, with none, from the X server
// directly. The time is now: the app's last event may be older than the
// focus change the user made meanwhile, which would void the request.
void focusAsAskedByTheUser(QWidget* window) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window->windowHandle()) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t check = internedAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    bool managed = false;
    if (check != XCB_ATOM_NONE) {
        const auto cookie = xcb_get_property(connection, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1);
        if (auto* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
            managed = xcb_get_property_value_length(reply) > 0;
            std::free(reply);
        }
    }
    if (managed) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = internedAtom(connection, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;  // asked for by the user
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    xcb_flush(connection);
}

}  // namespace

DesktopAttention::DesktopAttention(std::function<QWidget*()> front, std::string busAddress)
    : front_(std::move(front)), badge_(std::make_unique<LauncherBadge>("tolvane.desktop", std::move(busAddress))) {
    // The user came to the app (one of its windows has the keyboard): the
    // request for attention has been heard. The app's state doesn't tell:
    // it can stay "active" after the window that had the keyboard closed
    // and the user went elsewhere.
    // A move of the keyboard between the app's windows is the user coming
    // to the window that gets it only: another of them, minimised or behind,
    // may still hold what waits for them.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        keyboardInApp_ = QGuiApplication::focusWindow() != nullptr;
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
            const bool fromElsewhere = !keyboardInApp_;
            keyboardInApp_ = focused != nullptr;
            if (!focused) return;
            if (fromElsewhere) {
                endAsking();
                return;
            }
            for (QWidget* window : windowsOnScreen())
                if (window->windowHandle() == focused) setUrgencyHint(window, false);
        });
    }
}

DesktopAttention::~DesktopAttention() = default;

void DesktopAttention::setBadge(const std::string& label) { badge_->set(label); }

void DesktopAttention::requestCriticalAttention() {
    // Every window the user isn't in asks, a minimised one too: what waits
    // may be in it, while they work in another window of the app or in
    // another program. Until the user comes: no time-out.
    bool asked = false;
    for (QWidget* window : windowsOnScreen()) {
        if (window->isActiveWindow() && !window->isMinimized()) continue;
        QApplication::alert(window, 0);
        setUrgencyHint(window, true);
        asked = true;
    }
    asking_ = asking_ || asked;
}

void DesktopAttention::requestAttentionForUnseen() {
    asking_ = true;
    for (QWidget* window : windowsOnScreen()) {
        QApplication::alert(window, 0);
        setUrgencyHint(window, true);
    }
}

void DesktopAttention::unseenCameIntoView() {
    // Away from the app, the user hasn't seen it yet: the asking goes on
    // until they come.
    if (QGuiApplication::focusWindow()) endAsking();
}

void DesktopAttention::endAsking() {
    if (!asking_) return;
    asking_ = false;
    for (QWidget* window : windowsOnScreen()) setUrgencyHint(window, false);
}

void DesktopAttention::activate() {
    QWidget* window = front_ ? front_() : nullptr;
    if (!window || !window->isVisible()) {
        const auto shown = windowsOnScreen();
        window = shown.empty() ? nullptr : shown.front();
    }
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
    focusAsAskedByTheUser(window);
    endAsking();
}

void DesktopAttention::playSound(const std::string&) {
    // The desktop turns the display's bell into its own alert sound.
    QApplication::beep();
}

}  // namespace tolvane
