#include "buildrun/BuildProjectArea.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "buildrun/BuildPane.h"
#include "buildrun/BuildProjectList.h"
#include "buildrun/BuildProjectRow.h"
#include "buildrun/BuildRunArea.h"
#include "common/ContentUnavailableView.h"
#include "common/Icons.h"

namespace tolvane {

BuildProjectArea::BuildProjectArea(BuildPane& pane) : QWidget(&pane), pane_(pane) {
    // The project area: the list, or over its place a spinner or a message.
    listModel_ = new BuildProjectList(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("buildProjects"));
    list_->setAccessibleName(tr("Projects"));
    list_->setModel(listModel_);
    list_->setItemDelegate(new BuildProjectRow(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setAcceptDrops(true);
    list_->viewport()->setAcceptDrops(true);
    list_->viewport()->installEventFilter(this);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (quiet_ > 0) return;
        const auto rows = list_->selectionModel()->selectedRows();
        std::string path;
        if (!rows.isEmpty()) {
            const auto& row = listModel_->rows()[static_cast<std::size_t>(rows.front().row())];
            if (row.project) path = row.project->path;
        }
        pane_.setChosenPath(path);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        const auto index = list_->indexAt(point);
        if (!index.isValid()) return;
        const auto& row = listModel_->rows()[static_cast<std::size_t>(index.row())];
        if (!row.project) return;
        auto* menu = pane_.rowMenu(*row.project);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(point));
    });

    messagePage_ = new QWidget(this);
    auto* messageLayout = new QVBoxLayout(messagePage_);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    spinnerPage_ = new QWidget(this);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage_);
    listSpinner_ = new QProgressBar(spinnerPage_);
    listSpinner_->setObjectName(QStringLiteral("buildProjectsSpinner"));
    listSpinner_->setAccessibleName(tr("Looking for projects"));
    listSpinner_->setRange(0, 0);
    listSpinner_->setTextVisible(false);
    listSpinner_->setMaximumWidth(120);
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(listSpinner_, 0, Qt::AlignCenter);
    spinnerLayout->addStretch(1);
    listStack_ = new QStackedWidget(this);
    listStack_->addWidget(list_);
    listStack_->addWidget(messagePage_);
    listStack_->addWidget(spinnerPage_);

    // The filter bar.
    addFolder_ = new QToolButton(this);
    addFolder_->setObjectName(QStringLiteral("buildAddFolder"));
    addFolder_->setAutoRaise(true);
    addFolder_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addFolder_->setIcon(Icons::symbol("folder.badge.plus"));
    addFolder_->setText(tr("Add Folder…"));
    addFolder_->setToolTip(
        tr("Add an app's folder: Tolvane finds its iOS project, its Android project, or both"));
    connect(addFolder_, &QToolButton::clicked, this, [this] { pane_.chooseFolders(); });
    filterField_ = new QLineEdit(this);
    filterField_->setObjectName(QStringLiteral("buildFilter"));
    filterField_->setPlaceholderText(tr("Filter"));
    filterField_->setAccessibleName(tr("Filter"));
    connect(filterField_, &QLineEdit::textChanged, this,
            [this](const QString& typed) { pane_.setFilter(typed); });
    barSpinner_ = smallBuildSpinner(this, 16, tr("Looking for projects"));
    reload_ = new QToolButton(this);
    reload_->setObjectName(QStringLiteral("buildReload"));
    reload_->setAutoRaise(true);
    reload_->setIcon(Icons::symbol("arrow.clockwise"));
    reload_->setToolTip(tr("Look for projects again"));
    reload_->setAccessibleName(tr("Look for projects again"));
    connect(reload_, &QToolButton::clicked, this, [this] {
        pane_.loadProjects();
        pane_.matchDevice(true);
    });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 6, 10, 6);
    bar->setSpacing(6);
    bar->addWidget(addFolder_);
    bar->addWidget(filterField_, 1);
    bar->addWidget(barSpinner_);
    bar->addWidget(reload_);

    auto* line = buildDivider(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(listStack_, 1);
    column->addWidget(line);
    column->addLayout(bar);
}

ContentUnavailableView* BuildProjectArea::emptyMessage() const {
    return listStack_->currentWidget() == messagePage_ ? message_ : nullptr;
}

bool BuildProjectArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                if (drag->mimeData()->hasUrls()) {
                    drag->acceptProposedAction();
                    return true;
                }
                break;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                std::vector<std::string> folders;
                for (const auto& url : drop->mimeData()->urls())
                    if (url.isLocalFile()) folders.push_back(url.toLocalFile().toStdString());
                if (pane_.addFolders(folders))
                    drop->acceptProposedAction();
                else
                    drop->ignore();
                return true;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BuildProjectArea::refresh() {
    const auto kind = pane_.deviceKind();
    const auto shown = pane_.visibleProjects();
    const auto device = pane_.selectedDevice();
    const std::optional<std::string> deviceName = device ? std::optional(device->name) : std::nullopt;
    const auto now = pane_.now();
    const auto& installed = pane_.installed();
    const auto rowOf = [&](const BuildProject& project) {
        BuildProjectList::Row row;
        row.project = project;
        if (const auto found = installed.find(project.path); found != installed.end())
            row.installed = found->second;
        row.deviceName = deviceName;
        if (project.lastOpened) row.date = BuildProjectRow::relativeTime(*project.lastOpened, now);
        return row;
    };
    std::vector<BuildProjectList::Row> rows;
    if (kind) {
        for (const auto& project : shown) rows.push_back(rowOf(project));
    } else {
        for (const auto& [section, title] : {std::pair{BuildProject::Kind::xcode, tr("Xcode")},
                                             {BuildProject::Kind::android, tr("Android Studio")}}) {
            bool titled = false;
            for (const auto& project : shown) {
                if (project.kind != section) continue;
                if (!titled) {
                    BuildProjectList::Row header;
                    header.title = title;
                    rows.push_back(header);
                    titled = true;
                }
                rows.push_back(rowOf(project));
            }
        }
    }
    ++quiet_;
    listModel_->setRows(std::move(rows));
    const auto chosen = pane_.chosenProject();
    const int selected = chosen ? listModel_->rowOf(chosen->path) : -1;
    if (selected >= 0) {
        const auto index = listModel_->index(selected);
        if (list_->selectionModel()->selectedRows() != QModelIndexList{index})
            list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        list_->selectionModel()->clearSelection();
    }
    --quiet_;

    if (!shown.empty()) {
        listStack_->setCurrentWidget(list_);
    } else if (pane_.loading()) {
        listStack_->setCurrentWidget(spinnerPage_);
    } else {
        const auto title = pane_.emptyTitle();
        const auto detail = pane_.emptyDetail();
        const auto key = title + QLatin1Char('\n') + detail.value_or(QStringLiteral("-"));
        if (!message_ || key != messageKey_) {
            delete message_;
            message_ = new ContentUnavailableView(title, "hammer", detail.value_or(QString()), messagePage_);
            message_->setObjectName(QStringLiteral("buildEmptyMessage"));
            messagePage_->layout()->addWidget(message_);
            messageKey_ = key;
        }
        listStack_->setCurrentWidget(messagePage_);
    }
    barSpinner_->setVisible(pane_.loading());
    reload_->setEnabled(!pane_.loading());
}

}  // namespace tolvane
