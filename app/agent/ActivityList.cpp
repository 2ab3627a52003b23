/*
 * Builds the header, a column of rows and an empty state once, then keeps them in step with the
 * tool-call log. refresh() runs at construction and at each change of the log: it groups the
 * calls, keeps a row for each shown call in byID_, and lays the rows out again in group order. It
 * ends in refreshSaveControl(), which replaces agents_ and the menu's items together, so a press
 * on the save button finds the two in agreement.
 */
#include "agent/ActivityList.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <set>

#include "agent/ActivityRow.h"
#include "agent/FlowExport.h"
#include "agent/GivingWayButton.h"
#include "appmodel/ToolCallService.h"
#include "common/Icons.h"
#include "common/StackingRow.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

QToolButton* headerButton(const QString& text, const QString& tip, QWidget* parent) {
    // Cut before it runs past the pane's edge, its whole title then a hover away.
    auto* button = new GivingWayButton(text, parent);
    button->setAccessibleName(text);
    button->setWholeToolTip(tip);
    button->setAutoRaise(true);
    QFont small = button->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    button->setFont(small);
    return button;
}

}  // namespace

ActivityList::ActivityList(std::shared_ptr<ToolCallService> toolCalls, QWidget* parent)
    : QWidget(parent), toolCalls_(std::move(toolCalls)) {
    setObjectName(QStringLiteral("activityList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The title and its buttons; where the buttons don't fit whole beside
    // the title, they go under it.
    auto* headerBox = new QWidget(this);
    headerBox->setObjectName(QStringLiteral("activityHeader"));
    auto* header = new QHBoxLayout(headerBox);
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("Activity"), headerBox);
    title->setFont(Theme::font(Theme::TextStyle::headline));
    header->addWidget(title);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    header->addLayout(buttons, 1);
    save_ = headerButton(
        tr("Save as Flow…"),
        tr("Save these tool calls as a flow file: tolvane-cli run plays it again with no agent"), this);
    save_->setObjectName(QStringLiteral("saveAsFlow"));
    // The menu form's items are the button's own menu, yet not set on it as
    // a QToolButton menu: that one runs a nested event loop from the press,
    // so an assistive tool's press over the accessibility bus would wait
    // for its answer until the menu closed (and an instant popup offers it
    // no working action at all). Popped up, it leaves the press at once.
    menu_ = new QMenu(save_);
    menu_->setObjectName(QStringLiteral("saveAsFlowMenu"));
    // The latest refresh decides what a press does: one agent is saved straight away, two or more
    // open the menu under the button. saveAsFlow is tested because calling an empty std::function
    // throws.
    connect(save_, &QToolButton::clicked, this, [this] {
        if (agents_.size() == 1 && saveAsFlow) saveAsFlow(agents_.front());
        if (agents_.size() > 1) menu_->popup(save_->mapToGlobal(QPoint(0, save_->height())));
    });
    buttons->addWidget(save_);
    clear_ = headerButton(tr("Clear"), tr("Clear the list of tool calls"), this);
    clear_->setObjectName(QStringLiteral("clearActivity"));
    // No row is touched here; they go when the changed log brings refresh() back.
    connect(clear_, &QToolButton::clicked, this, [this] { toolCalls_->clearActivity(); });
    buttons->addWidget(clear_);
    StackingRow::follow(headerBox, header);
    layout->addWidget(headerBox);

    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(10);
    layout->addWidget(list_);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("activityEmpty"));
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setContentsMargins(0, 12, 0, 12);
    emptyLayout->setSpacing(4);
    auto* symbol = new QLabel(empty_);
    const int side = QFontMetrics(Theme::font(Theme::TextStyle::title2)).height();
    symbol->setPixmap(Icons::symbol("sparkles", Theme::color(Theme::Color::tertiary)).pixmap(side, side));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setContentsMargins(0, 0, 0, 2);
    emptyLayout->addWidget(symbol);
    auto* nothing = new QLabel(tr("No agent activity yet"), empty_);
    nothing->setFont(Theme::font(Theme::TextStyle::callout));
    nothing->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(nothing);
    auto* hint = new QLabel(tr("Tool calls from Claude Code, Codex and other agents appear here."), empty_);
    hint->setFont(Theme::font(Theme::TextStyle::caption));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    Theme::setForeground(hint, Theme::Color::secondary);
    emptyLayout->addWidget(hint);
    layout->addWidget(empty_);

    // These two come last because refresh() uses the widgets built above. The direct call shows
    // what the log already holds, without waiting for a change.
    watch_.on(toolCalls_->activity().changed(), [this] { refresh(); });
    refresh();
}

// The order is read from the layout, since byID_ is sorted by id.
std::vector<ActivityRow*> ActivityList::rows() const {
    std::vector<ActivityRow*> rows;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<ActivityRow*>(listLayout_->itemAt(i)->widget())) rows.push_back(row);
    return rows;
}

void ActivityList::refresh() {
    const auto& log = toolCalls_->activity().get();
    auto groups = MCPActivity::grouped({log.begin(), log.end()});
    // The cut counts groups, so a batch call and its steps take one place. Of 130 groups the first
    // 100 stay; the size test also keeps begin() + shownLimit inside the vector.
    if (groups.size() > shownLimit) groups.erase(groups.begin() + shownLimit, groups.end());

    // Rows of calls still shown stay (folded or not); the others go.
    std::set<Uuid> shown;
    for (const auto& group : groups) shown.insert(group.call.id);
    for (auto it = byID_.begin(); it != byID_.end();) {
        if (shown.contains(it->first)) {
            ++it;
            continue;
        }
        // Deleting the widget also takes it out of list_. erase() returns the next entry, so only
        // the branch that keeps a row steps the iterator.
        delete it->second;
        it = byID_.erase(it);
    }
    while (auto* item = listLayout_->takeAt(0)) delete item;
    // The loop above freed only the layout's items; the rows belong to list_ and live on. Adding
    // each again in group order puts a new call in its place among the kept rows.
    for (auto& group : groups) {
        // Copied first, because both branches move the group away and emplace() still needs the
        // id.
        const Uuid id = group.call.id;
        auto found = byID_.find(id);
        ActivityRow* row;
        if (found != byID_.end()) {
            row = found->second;
            row->setGroup(std::move(group));
        } else {
            row = new ActivityRow(std::move(group), list_);
            byID_.emplace(id, row);
        }
        listLayout_->addWidget(row);
    }

    const bool empty = log.empty();
    list_->setVisible(!empty);
    empty_->setVisible(empty);
    clear_->setVisible(!empty);
    save_->setVisible(!empty);
    refreshSaveControl();
}

void ActivityList::refreshSaveControl() {
    agents_ = FlowExport::agents(*toolCalls_);
    menu_->clear();
    // Below two agents there is nothing to pick from, so a menu still open from before is closed;
    // with no agent the button is disabled too.
    if (agents_.size() < 2) {
        menu_->hide();
        save_->setEnabled(!agents_.empty());
        return;
    }
    save_->setEnabled(true);
    for (const auto& agent : agents_) {
        // The lambda holds its own copy of the name, as agents_ is replaced at the next refresh.
        menu_->addAction(tr("%1's Calls…").arg(QString::fromStdString(agent)), this, [this, agent] {
            if (saveAsFlow) saveAsFlow(agent);
        });
    }
}

}  // namespace tolvane
