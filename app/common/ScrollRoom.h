#pragma once
// A window's content held in a room that scrolls to what the window can't
// show. A tiling desktop gives a window the size of its tile, however small
// the window asks to be kept: the content keeps its own least size there,
// a scroll away, rather than being cut off at the window's edge with its
// switches and buttons out of reach. At any size the window's own least
// size allows, nothing scrolls and the room is not seen. A pane taller
// than a short window leaves (a small screen at a large text size) is
// held in one too, so that it scrolls on its own beside the others.
//
//   layout->addWidget(ScrollRoom::around(columns, this));
#include <QtWidgets/QScrollArea>

namespace tolvane::ScrollRoom {

// The room, holding `content` (which it takes) at its width and height, or
// at its least size when the room is smaller.
QScrollArea* around(QWidget* content, QWidget* parent);

}  // namespace tolvane::ScrollRoom
