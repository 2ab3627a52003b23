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

DesktopAttention::DesktopAttention(std::function<QWidget*()> front, std::string busAddress)
    : front_(std::move(front)), badge_(std::make_unique<LauncherBadge>("tolvane.desktop", std::move(busAddress))) {
    // The user came to the app: the request for attention has been heard.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) endAsking();
        });
}

DesktopAttention::~DesktopAttention() = default;

void DesktopAttention::setBadge(const std::string& label) { badge_->set(label); }

void DesktopAttention::requestCriticalAttention() {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) return;
    asking_ = true;
    // Until the user comes: no time-out.
    for (QWidget* window : windowsOnScreen()) {
        QApplication::alert(window, 0);
        setUrgencyHint(window, true);
    }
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
    endAsking();
}

void DesktopAttention::playSound(const std::string&) {
    // The desktop turns the display's bell into its own alert sound.
    QApplication::beep();
}

}  // namespace tolvane
