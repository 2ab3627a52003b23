#include "buildrun/BuildLog.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollBar>
#include <algorithm>

#include "common/Theme.h"

namespace tolvane {

void BuildLogLines::setLines(std::vector<std::string> lines) {
    if (lines == lines_) return;
    const bool grew = lines.size() > lines_.size() && std::equal(lines_.begin(), lines_.end(), lines.begin());
    if (grew) {
        beginInsertRows({}, static_cast<int>(lines_.size()), static_cast<int>(lines.size()) - 1);
        lines_ = std::move(lines);
        endInsertRows();
        return;
    }
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

int BuildLogLines::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant BuildLogLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& line = lines_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QString::fromStdString(line);
        case Qt::ForegroundRole:
            return BuildLog::isFailureLine(line) ? QVariant(Theme::color(Theme::Color::red)) : QVariant();
        default:
            return {};
    }
}

bool BuildLog::isFailureLine(std::string_view line) {
    if (line.find("error:") != std::string_view::npos) return true;
    for (std::string_view opening : {"e: ", "FAILURE", "BUILD FAILED", "** BUILD FAILED"})
        if (line.substr(0, opening.size()) == opening) return true;
    return false;
}

BuildLog::BuildLog(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("buildLog"));
    setAccessibleName(tr("Build Log"));
    model_ = new BuildLogLines(this);
    setModel(model_);
    // Only the rows in view are laid out, so a long log costs little.
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFont(Theme::monospacedFont(Theme::TextStyle::caption));
    setSpacing(0);
    setViewportMargins(6, 6, 6, 6);
    setMinimumHeight(60);
    setMaximumHeight(160);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListView#buildLog { border-radius: 6px; }"));
}

void BuildLog::setLines(std::vector<std::string> lines) {
    const auto before = model_->lines().size();
    const std::string last = before ? model_->lines().back() : std::string();
    model_->setLines(std::move(lines));
    const bool first = !shownOnce_;
    shownOnce_ = true;
    if (first || model_->lines().empty()) return;
    // The runner keeps only the log's tail: once that is full a new line
    // leaves the count as it was, and the newest line is followed all the same.
    if (model_->lines().size() == before && model_->lines().back() == last) return;
    scrollToBottom();
}

QString BuildLog::selectedText() const {
    auto rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList texts;
    for (const auto& index : rows) texts << index.data(Qt::DisplayRole).toString();
    return texts.join(QLatin1Char('\n'));
}

QSize BuildLog::sizeHint() const {
    return {QListView::sizeHint().width(), 160};
}

void BuildLog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace tolvane
