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
    if (!pasteboard) return;
    pasteboard->clearContents();
    pasteboard->writeString(text);
}

}  // namespace NodeContextMenu

QMenu* HierarchyInspectorModel::menu(NodeID id, QWidget* parent) {
    using NodeContextMenu::addItem;
    using NodeContextMenu::copyText;
    auto* menu = new QMenu(parent);
    const auto* node = snapshot_.node(id);
    if (!node) return menu;
    const QString name = QString::fromStdString(ViewNode::shortName(node->className));
    QPointer<HierarchyInspectorModel> model(this);

    auto* focusItem = addItem(*menu, tr("Focus on %1").arg(name), "scope", [model, id] {
        if (model) model->focus(id);
    });
    focusItem->setEnabled(!node->children.empty());
    if (options_.focus)
        addItem(*menu, tr("Show All Views"), "rectangle.3.group", [model] {
            if (model) model->showAllViews();
        });
    addItem(*menu, tr("Hide %1").arg(name), "eye.slash", [model, id] {
        if (model) model->hide(id);
    });
    if (!options_.hidden.empty())
        addItem(*menu, tr("Show Hidden Views"), "eye", [model] {
            if (model) model->setHidden({});
        });
    menu->addSeparator();
    if (const auto* parentNode = snapshot_.node(node->parent)) {
        const auto parentID = parentNode->id;
        addItem(
            *menu,
            tr("Select Parent (%1)").arg(QString::fromStdString(ViewNode::shortName(parentNode->className))),
            "arrow.up", [model, parentID] {
                if (model) model->setSelection(parentID);
            });
    }
    addItem(*menu, tr("Zoom to %1").arg(name), "plus.magnifyingglass", [model, id] {
        if (!model) return;
        model->setSelection(id);
        model->controller().zoomToSelection();
    });
    menu->addSeparator();
    addItem(*menu, tr("Copy Class Name"), "doc.on.doc", [text = node->className] { copyText(text); });
    if (snapshot_.source == ViewHierarchySnapshot::Source::views)
        addItem(*menu, tr("Copy Address"), "number", [text = node->objectID] { copyText(text); });
    addItem(*menu, tr("Copy Frame"), "rectangle.dashed", [text = frameText(node->frame)] { copyText(text); });
    if (node->debugDescription)
        addItem(*menu, tr("Copy Description"), "text.alignleft",
                [text = *node->debugDescription] { copyText(text); });
    return menu;
}

}  // namespace tolvane
