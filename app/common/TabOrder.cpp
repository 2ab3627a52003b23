#include "common/TabOrder.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QStyleHints>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace tolvane::TabOrder {

namespace {

// Whether Tab stops at the widget now, as Qt's own walk decides it (a
// widget that hands its focus to another is passed over for that one).
bool takesTab(const QWidget* widget, const QWidget* window) {
    const int wanted = QGuiApplication::styleHints()->tabFocusBehavior() == Qt::TabFocusAllControls
                           ? Qt::TabFocus
                           : Qt::StrongFocus;
    return (widget->focusPolicy() & wanted) == wanted && !widget->focusProxy() && widget->isEnabled() &&
           widget->isVisibleTo(window);
}

// `widgets` (in the chain's order) in the order of `owner`'s parts.
std::vector<QWidget*> inPartOrder(const QWidget* owner, const std::vector<QWidget*>& widgets) {
    const auto* ordered = dynamic_cast<const TabOrderedParts*>(owner);
    if (!ordered) return widgets;
    std::vector<QWidget*> parts = ordered->tabParts();
    std::erase(parts, nullptr);
    std::vector<std::vector<QWidget*>> groups(parts.size() + 1);  // the last: in no part
    for (QWidget* widget : widgets) {
        const auto part = std::find_if(parts.begin(), parts.end(), [&](const QWidget* p) {
            return p == widget || p->isAncestorOf(widget);
        });
        groups[part - parts.begin()].push_back(widget);
    }
    std::vector<QWidget*> order;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // A part may list parts of its own.
        const auto group = i < parts.size() ? inPartOrder(parts[i], groups[i]) : groups[i];
        order.insert(order.end(), group.begin(), group.end());
    }
    return order;
}

}  // namespace

QWidget* next(QWidget* window, bool forward) {
    QWidget* focus = window->focusWidget();
    // The stops, and where the focus is now among them though it be no stop.
    std::vector<QWidget*> widgets;
    for (QWidget* at = window->nextInFocusChain(); at && at != window; at = at->nextInFocusChain())
        if (at == focus || takesTab(at, window)) widgets.push_back(at);
    const std::vector<QWidget*> order = inPartOrder(window, widgets);
    const auto here = std::find(order.begin(), order.end(), focus);
    const auto stop = [&](QWidget* widget) { return widget != focus; };
    if (forward) {
        auto found = here == order.end() ? order.end() : std::find_if(std::next(here), order.end(), stop);
        if (found == order.end()) found = std::find_if(order.begin(), order.end(), stop);
        return found == order.end() ? nullptr : *found;
    }
    auto found = here == order.end() ? order.rend() : std::find_if(std::make_reverse_iterator(here), order.rend(), stop);
    if (found == order.rend()) found = std::find_if(order.rbegin(), order.rend(), stop);
    return found == order.rend() ? nullptr : *found;
}

bool move(QWidget* window, bool forward) {
    QWidget* to = next(window, forward);
    if (!to) return false;
    to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace tolvane::TabOrder
