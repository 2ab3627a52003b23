#include "common/ScrollRoom.h"

namespace tolvane::ScrollRoom {

QScrollArea* around(QWidget* content, QWidget* parent) {
    auto* room = new QScrollArea(parent);
    room->setObjectName(QStringLiteral("scrollRoom"));
    room->setFrameShape(QFrame::NoFrame);
    // Never a stop of its own on the keyboard's way through the window.
    room->setFocusPolicy(Qt::NoFocus);
    room->setWidgetResizable(true);
    room->setWidget(content);
    return room;
}

}  // namespace tolvane::ScrollRoom
