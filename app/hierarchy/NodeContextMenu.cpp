/*
 * Builds the context menu of a node in the view tree from small groups of items that other menus
 * can use too. HierarchyInspectorModel::menu puts the groups together for one node id. Which items
 * appear is decided from the model's state while the menu is built; the actions run later, so they
 * carry ids and texts by value and reach the model through a QPointer.
 */
#include "hierarchy/NodeContextMenu.h"

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>

#include "appmodel/HostPasteboard.h"
#include "common/Icons.h"
#include "hierarchy/HierarchyModel.h"

namespace tolvane {

namespace NodeContextMenu {

QAction* addItem(QMenu& menu, const QString& title, const char* symbol, std::function<void()> action) {
    auto* item = menu.addAction(Icons::symbol(symbol), title);
    item->setShortcut({});
    // The item is the connection's context, so its action lives exactly as
    // long as the item.
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

void copyText(const std::string& text) {
    const auto pasteboard = HostPasteboard::general();
    // Without a general pasteboard the copy quietly does nothing.
    if (!pasteboard) return;
    pasteboard->clearContents();
    pasteboard->writeString(text);
}

void addVisibilityItems(QMenu& menu, HierarchyInspectorModel& model, const ViewNode& node) {
    const QString name = QString::fromStdString(ViewNode::shortName(node.className));
    // The actions keep the id and not the node, since the reference may no longer hold once the
    // model's snapshot is replaced.
    const auto id = node.id;
    QPointer<HierarchyInspectorModel> weak(&model);
    auto* focusItem = addItem(menu, QObject::tr("Focus on %1").arg(name), "scope", [weak, id] {
        if (weak) weak->focus(id);
    });
    // A node without children has nothing below it to focus on; its item stays in place but is
    // disabled.
    focusItem->setEnabled(!node.children.empty());
    if (model.options().focus)
        addItem(menu, QObject::tr("Show All Views"), "rectangle.3.group", [weak] {
            if (weak) weak->showAllViews();
        });
    addItem(menu, QObject::tr("Hide %1").arg(name), "eye.slash", [weak, id] {
        if (weak) weak->hide(id);
    });
    if (!model.options().hidden.empty())
        addItem(menu, QObject::tr("Show Hidden Views"), "eye", [weak] {
            if (weak) weak->setHidden({});
        });
}

void addZoomItem(QMenu& menu, HierarchyInspectorModel& model, const ViewNode& node) {
    const QString name = QString::fromStdString(ViewNode::shortName(node.className));
    const auto id = node.id;
    QPointer<HierarchyInspectorModel> weak(&model);
    addItem(menu, QObject::tr("Zoom to %1").arg(name), "plus.magnifyingglass", [weak, id] {
        if (!weak) return;
        // zoomToSelection works on the current selection, so the node is selected first and stays
        // selected after the zoom.
        weak->setSelection(id);
        weak->controller().zoomToSelection();
    });
}

// The texts are copied while the menu is built, so an item yields what the node held then, even if
// a refresh replaces the snapshot while the menu is open. The address is offered just for
// snapshots of views.
void addCopyItems(QMenu& menu, const HierarchyInspectorModel& model, const ViewNode& node, bool withFrame) {
    addItem(menu, QObject::tr("Copy Class Name"), "doc.on.doc", [text = node.className] { copyText(text); });
    if (model.snapshot().source == ViewHierarchySnapshot::Source::views)
        addItem(menu, QObject::tr("Copy Address"), "number", [text = node.objectID] { copyText(text); });
    if (withFrame)
        addItem(menu, QObject::tr("Copy Frame"), "rectangle.dashed",
                [text = HierarchyInspectorModel::frameText(node.frame)] { copyText(text); });
    if (node.debugDescription)
        addItem(menu, QObject::tr("Copy Description"), "text.alignleft",
                [text = *node.debugDescription] { copyText(text); });
}

}  // namespace NodeContextMenu

// Returns a menu in every case, an empty one for an id the snapshot doesn't have, so callers
// needn't check for null. The menu belongs to the given parent; with a null parent the caller has
// to delete it.
QMenu* HierarchyInspectorModel::menu(NodeID id, QWidget* parent) {
    using namespace NodeContextMenu;
    auto* menu = new QMenu(parent);
    const auto* node = snapshot_.node(id);
    if (!node) return menu;
    QPointer<HierarchyInspectorModel> model(this);

    addVisibilityItems(*menu, *this, *node);
    menu->addSeparator();
    // A node whose parent isn't in the snapshot, such as a root, gets no item for selecting it.
    if (const auto* parentNode = snapshot_.node(node->parent)) {
        const auto parentID = parentNode->id;
        addItem(
            *menu,
            tr("Select Parent (%1)").arg(QString::fromStdString(ViewNode::shortName(parentNode->className))),
            "arrow.up", [model, parentID] {
                if (model) model->setSelection(parentID);
            });
    }
    addZoomItem(*menu, *this, *node);
    menu->addSeparator();
    addCopyItems(*menu, *this, *node, true);
    return menu;
}

}  // namespace tolvane
