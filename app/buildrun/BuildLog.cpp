#include "buildrun/BuildLog.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>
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

namespace {

// The room a line's text keeps from its row's sides.
constexpr int lineMargin = 3;

// Where a line's text breaks at a width: at blanks where it can, inside a
// word (a path, a URL) where a word is wider than the line.
struct WrappedLine {
    int start;
    int length;
};

std::vector<WrappedLine> wrap(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<WrappedLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        lines.push_back({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    if (lines.empty()) lines.push_back({0, 0});
    return lines;
}

// Draws each of the log's lines whole, wrapped at the view's width.
class BuildLogLineDelegate : public QStyledItemDelegate {
  public:
    explicit BuildLogLineDelegate(BuildLog* log) : QStyledItemDelegate(log), log_(log) {}

    int textWidth() const { return log_->viewport()->width() - 2 * lineMargin; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        const auto lines = wrap(text, option.font, textWidth());
        const QFontMetrics metrics(option.font);
        return {std::max(1, log_->viewport()->width()), int(lines.size()) * metrics.lineSpacing() + 2};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override {
        QStyleOptionViewItem option = given;
        initStyleOption(&option, index);
        const QString text = option.text;
        option.text.clear();
        // The row's selection and focus, as the style draws them.
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &option, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        if (const QVariant own = index.data(Qt::ForegroundRole); own.isValid() && !selected)
            ink = own.value<QColor>();
        painter->save();
        painter->setPen(ink);
        painter->setFont(option.font);
        const QFontMetrics metrics(option.font);
        const QRect room = option.rect.adjusted(lineMargin, 1, -lineMargin, -1);
        int top = room.top();
        for (const auto& line : wrap(text, option.font, room.width())) {
            painter->drawText(QRect(room.left(), top, room.width(), metrics.lineSpacing()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              text.mid(line.start, line.length));
            top += metrics.lineSpacing();
        }
        painter->restore();
    }

  private:
    BuildLog* log_;
};

}  // namespace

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
    // Each line is as tall as the lines it wraps onto, laid out afresh when
    // the box's width changes; a long log is laid out a batch at a time.
    setItemDelegate(new BuildLogLineDelegate(this));
    setUniformItemSizes(false);
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    // Lines of many heights scroll by the pixel: scrolled a line at a time,
    // the end of the log would stop with its last line at the top.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Nothing lies past the right edge: long lines wrap.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

QStringList BuildLog::shownLines(int row) const {
    const QString text = model_->index(row, 0).data(Qt::DisplayRole).toString();
    QStringList lines;
    for (const auto& line : wrap(text, font(), viewport()->width() - 2 * lineMargin))
        lines << text.mid(line.start, line.length);
    return lines;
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
