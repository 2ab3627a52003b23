#pragma once
// A view's context menu in the canvas: focus on it, show all views, hide it
// or show the hidden ones, select its parent, zoom to it, and copy its class
// name, address, frame or description. Built afresh for every right-click
// from the model's state at that moment (HierarchyInspectorModel::menu);
// each item holds the model weakly, and the copy items carry what the view
// was when the menu opened.
#include <QtCore/QString>
#include <functional>
#include <string>

class QAction;
class QMenu;

namespace tolvane {

class HierarchyInspectorModel;
struct ViewNode;

namespace NodeContextMenu {

// Adds an item with a symbol and an action; the item owns the action.
QAction* addItem(QMenu& menu, const QString& title, const char* symbol, std::function<void()> action);
// Clears the general pasteboard and puts the text on it.
void copyText(const std::string& text);

// The items the canvas's menu and the outline's share: focus on the view,
// show all views, hide it, show the hidden ones.
void addVisibilityItems(QMenu& menu, HierarchyInspectorModel& model, const ViewNode& node);
// Zoom to the view, selecting it.
void addZoomItem(QMenu& menu, HierarchyInspectorModel& model, const ViewNode& node);
// Copy its class name, its address (a captured view's), its frame when
// asked, and its description.
void addCopyItems(QMenu& menu, const HierarchyInspectorModel& model, const ViewNode& node, bool withFrame);

}  // namespace NodeContextMenu

}  // namespace tolvane
