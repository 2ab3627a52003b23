/*
 * Talks to the X server over Qt's own xcb connection to read and change the stacking of top-level
 * windows. To compare two windows, each is traced up to the root's child that holds it, and the
 * places of those two in the root's child list decide. Raising goes the other way, as a message to
 * the root for the window manager to act on. Without an X11 connection or a native window, both
 * give up quietly.
 */
#include "common/WindowStacking.h"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace tolvane::WindowStacking {

namespace {

xcb_connection_t* xConnection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The child of the root window that holds `id`: the frame a window manager
// drew round it, or the window itself.
std::optional<xcb_window_t> topmostHolder(xcb_connection_t* connection, xcb_window_t id) {
    // With root > frame > id, the first pass climbs to the frame and the second returns it. After
    // sixteen levels the holder counts as unknown.
    for (int depth = 0; depth < 16; ++depth) {
        auto* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
        if (!reply) return std::nullopt;
        const xcb_window_t parent = reply->parent, root = reply->root;
        std::free(reply);
        if (parent == root || parent == XCB_WINDOW_NONE) return id;
        id = parent;
    }
    return std::nullopt;
}

}  // namespace

bool below(const QWidget* window, const QWidget* over) {
    xcb_connection_t* connection = xConnection();
    // The handles are tested before winId() is called, because winId() would create a native
    // window for a widget that has none.
    if (!connection || !window || !over || !window->windowHandle() || !over->windowHandle()) return false;
    const auto mine = topmostHolder(connection, static_cast<xcb_window_t>(window->winId()));
    const auto theirs = topmostHolder(connection, static_cast<xcb_window_t>(over->winId()));
    if (!mine || !theirs || *mine == *theirs) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return false;
    auto* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (!reply) return false;
    // Listed bottom first.
    const xcb_window_t* children = xcb_query_tree_children(reply);
    const int count = xcb_query_tree_children_length(reply);
    int at = -1, overAt = -1;
    for (int i = 0; i < count; ++i) {
        if (children[i] == *mine) at = i;
        if (children[i] == *theirs) overAt = i;
    }
    // The children array lies inside the reply, so it is freed only after the search. With
    // children A, mine, B, theirs the places are 1 and 3, and the answer is true.
    std::free(reply);
    return at >= 0 && overAt >= 0 && at < overAt;
}

void bringUpWithoutKeyboard(QWidget* window) {
    xcb_connection_t* connection = xConnection();
    if (!connection || !window || !window->windowHandle()) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    const char name[] = "_NET_ACTIVE_WINDOW";
    // The 0 has the server create the atom if no client has named it yet.
    auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!atom) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = atom->atom;
    std::free(atom);
    message.data.data32[0] = 1;  // asked for by the application
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // xcb buffers requests and no reply is waited for here, so without the flush the message could
    // stay unsent.
    xcb_flush(connection);
}

}  // namespace tolvane::WindowStacking
