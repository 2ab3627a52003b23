#include "agent/ActivityLine.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <chrono>

#include "appmodel/HostPasteboard.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

// Text held in place, cut to the room with "…" at its end or in its middle,
// between what it shows as characters: a control written out (\u{202E})
// goes whole or not at all, never as a "\u" before the "…". Empty when not
// even the "…" fits.
QString cutWritten(const QString& written, Qt::TextElideMode cutAt, const QFontMetrics& metrics, int room) {
    static const QRegularExpression piece(QStringLiteral("\\\\u\\{[0-9A-Fa-f]+\\}|\\X"));
    QStringList pieces;
    for (auto found = piece.globalMatch(written); found.hasNext();) pieces.push_back(found.next().captured());
    // The text with that many of its pieces kept, the start keeping the
    // odd one of a cut in the middle.
    const auto keeping = [&](qsizetype kept) {
        const qsizetype front = cutAt == Qt::ElideRight ? kept : (kept + 1) / 2;
        return pieces.mid(0, front).join(QString()) + QChar(0x2026) +
               pieces.mid(pieces.size() - (kept - front)).join(QString());
    };
    if (metrics.horizontalAdvance(keeping(0)) > room) return QString();
    qsizetype fits = 0, over = pieces.size();
    while (over - fits > 1) {
        const qsizetype mid = (fits + over) / 2;
        (metrics.horizontalAdvance(keeping(mid)) <= room ? fits : over) = mid;
    }
    return keeping(fits);
}

// A one-line text cut with "…" (in its middle, or at its end) when it has
// less room than it asks.
class MiddleCutLabel : public QLabel {
  public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        full_ = text;
        written_ = OutsideText::isolated(text);
        fit();
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        return {leadingGap + fontMetrics().horizontalAdvance(written_) + 2, fontMetrics().height()};
    }
    QSize minimumSizeHint() const override {
        // One that gives way whole draws nothing rather than a lone "…",
        // and its gap goes with it.
        if (readableCharacters > 0) return {0, fontMetrics().height()};
        // A short text (a tool's name) keeps all of it, a long one as much
        // as a short one: the line gives up its start time and the agent's
        // name first.
        const int whole = fontMetrics().horizontalAdvance(written_) + 2;
        if (wholeCharacters > 0)
            return {std::min(whole, fontMetrics().averageCharWidth() * wholeCharacters + 2),
                    fontMetrics().height()};
        return {std::min(whole, fontMetrics().horizontalAdvance(QStringLiteral("a…z"))),
                fontMetrics().height()};
    }
    // The most characters a text shows however narrow the line.
    int wholeCharacters = 0;
    // Where the cut goes.
    Qt::TextElideMode cutAt = Qt::ElideMiddle;
    // When set, the fewest characters a cut text shows before its "…": with
    // less room it shows nothing, its whole text still in the tooltip.
    int readableCharacters = 0;
    // Room kept before the text, part of the label rather than of the
    // line's spacing, so that a label that gives way leaves no gap.
    int leadingGap = 0;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // Held in place after the cut: a name an agent gave may carry
        // directional controls.
        painter.drawText(rect().adjusted(leadingGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

  private:
    // What it shows is what it holds: the whole text, or the text cut in its
    // middle, the whole of it then in the tooltip. Both are held in place
    // (their controls written out), and the cut is made in what is drawn,
    // so that its "…" stays within the room.
    void fit() {
        const int room = std::max(0, width() - leadingGap);
        const bool cut = fontMetrics().horizontalAdvance(written_) > room;
        QString shown = written_;
        if (cut) {
            // The isolate that holds a right-to-left text closes after the
            // cut, never inside it.
            static const QChar open(0x2068), close(0x2069);
            const bool held = written_.startsWith(open) && written_.endsWith(close);
            const QString inner = held ? written_.mid(1, written_.size() - 2) : written_;
            const QString elided = cutWritten(inner, cutAt, fontMetrics(), room);
            const bool readable = readableCharacters <= 0 || elided.size() > readableCharacters;
            shown = !readable ? QString() : held ? open + elided + close : elided;
        }
        if (cut) {
            if (toolTip() != OutsideText::toolTip(full_)) OutsideText::setToolTip(this, full_);
            ownToolTip_ = true;
        } else if (ownToolTip_) {
            OutsideText::setToolTip(this, QString());
            ownToolTip_ = false;
        }
        if (text() != shown) QLabel::setText(shown);
    }

    QString full_;
    QString written_;
    bool ownToolTip_ = false;
};

// The first of its candidates that fits the width it has, on one line.
class FittingLabel : public QLabel {
  public:
    using QLabel::QLabel;
    void setCandidates(QStringList candidates) {
        candidates_ = std::move(candidates);
        updateGeometry();
        choose();
    }
    QSize sizeHint() const override { return {widthOf(0), fontMetrics().height()}; }
    QSize minimumSizeHint() const override {
        return {widthOf(static_cast<int>(candidates_.size()) - 1), fontMetrics().height()};
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        choose();
    }

  private:
    int widthOf(int index) const {
        if (index < 0 || index >= candidates_.size()) return 0;
        return fontMetrics().horizontalAdvance(candidates_[index]) + 2;
    }
    void choose() {
        for (int i = 0; i < candidates_.size(); ++i) {
            if (widthOf(i) <= width() || i + 1 == candidates_.size()) {
                if (text() != candidates_[i]) setText(candidates_[i]);
                return;
            }
        }
    }
    QStringList candidates_;
};

// The line as assistive technology reads it: one element, named after its
// texts, with the action "Show Details".
class AccessibleActivityLine : public QAccessibleWidget {
  public:
    explicit AccessibleActivityLine(ActivityLine* line) : QAccessibleWidget(line, QAccessible::ListItem) {}
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << ActivityLine::tr("Show Details");
    }
    void doAction(const QString& name) override {
        if (name == ActivityLine::tr("Show Details")) {
            static_cast<ActivityLine*>(widget())->setShowsDetails(true);
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// The line's top row: the tool's name, the agent's and, after a gap, the
// timing (or the details button in its place). Short of room, the row gives
// way in turn: first the start time (the timing keeps the duration), then
// the agent's name, and only then the tool's name, down to its least. The
// tool takes what is left over, so the agent's name sits by the timing.
class ActivityTopRow : public QLayout {
  public:
    static constexpr int gap = 8;
    ActivityTopRow(QWidget* tool, QWidget* agent, QLayout* trailing) {
        setContentsMargins(0, 0, 0, 0);
        addWidget(tool);
        addWidget(agent);
        addChildLayout(trailing);
        addItem(trailing);
    }
    ~ActivityTopRow() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    QSize sizeHint() const override { return {hint(0) + hint(1) + gap + hint(2), height()}; }
    QSize minimumSize() const override { return {least(0) + gap + least(2), height()}; }
    // One line high: the room under it goes to the arguments and the error.
    QSize maximumSize() const override { return {QLAYOUTSIZE_MAX, height()}; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (items_.size() < 3) return;
        const int room = rect.width() - gap;
        const int trailing = hint(0) + hint(1) + hint(2) <= room ? hint(2) : least(2);
        const int agent = std::clamp(room - hint(0) - trailing, 0, hint(1));
        const int tool = std::max(least(0), room - agent - trailing);
        place(0, rect.x(), tool, rect);
        place(1, rect.x() + tool, agent, rect);
        items_[2]->setGeometry(QRect(rect.right() + 1 - trailing, rect.y(), trailing, rect.height()));
    }

  private:
    int hint(int index) const { return items_[index]->isEmpty() ? 0 : items_[index]->sizeHint().width(); }
    int least(int index) const { return items_[index]->isEmpty() ? 0 : items_[index]->minimumSize().width(); }
    int height() const {
        int most = 0;
        for (const auto* item : items_)
            if (!item->isEmpty()) most = std::max(most, item->sizeHint().height());
        return most;
    }
    void place(int index, int x, int width, const QRect& rect) {
        const int h = std::min(rect.height(), items_[index]->sizeHint().height());
        items_[index]->setGeometry(QRect(x, rect.y() + (rect.height() - h) / 2, width, h));
    }
    std::vector<QLayoutItem*> items_;
};

QAccessibleInterface* activityLineAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("tolvane::ActivityLine") && object && object->isWidgetType())
        return new AccessibleActivityLine(static_cast<ActivityLine*>(object));
    return nullptr;
}

QString lineDurationText(std::int64_t milliseconds) {
    return QString::fromStdString(MCPActivity::duration(milliseconds, QLocale().name().toStdString()));
}

}  // namespace

std::string ActivityLine::summary(const MCPActivity& call, const std::vector<MCPActivity>& steps) {
    if (steps.empty()) return call.argumentSummary();
    std::string joined;
    for (const auto& step : steps) joined += (joined.empty() ? "" : ", ") + step.tool;
    return joined;
}

QStringList ActivityLine::timingCandidates(const MCPActivity& call, bool isStep) {
    const QString duration = lineDurationText(call.durationMs);
    if (isStep) return {duration};
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(call.date.time_since_epoch()).count();
    const QString time = QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat);
    return {tr("%1 · %2").arg(time, duration), duration};
}

ActivityLine::ActivityLine(MCPActivity call, std::vector<MCPActivity> steps,
                           std::optional<ActivityStepPlace> step, QWidget* parent)
    : QWidget(parent), call_(std::move(call)), steps_(std::move(steps)), step_(std::move(step)) {
    setObjectName(step_ ? QStringLiteral("activityStepLine") : QStringLiteral("activityLine"));
    static const bool accessible = [] {
        QAccessible::installFactory(&activityLineAccessible);
        return true;
    }();
    (void)accessible;
    setAttribute(Qt::WA_Hover);
    const auto style = step_ ? Theme::TextStyle::caption : Theme::TextStyle::callout;

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(20);
    icon_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* tool = new MiddleCutLabel(this);
    tool_ = tool;
    tool_->setObjectName(QStringLiteral("activityTool"));
    tool_->setFont(Theme::monospacedFont(style));
    tool_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A short name stays whole however narrow the line; a long one
    // ("inspect_webview_element") is cut in its middle to as many
    // characters in the inspector at a large font, rather than widen the
    // pane past it.
    tool->wholeCharacters = 10;
    // Which agent made the call; a step's is its batch call's.
    auto* agent = new MiddleCutLabel(this);
    agent_ = agent;
    agent_->setObjectName(QStringLiteral("activityAgent"));
    // Read from its start, or not at all where there is no room for a word.
    agent->cutAt = Qt::ElideRight;
    agent->readableCharacters = 3;
    agent->leadingGap = 8;
    agent_->setFont(Theme::font(Theme::TextStyle::caption));
    agent_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Theme::setForeground(agent_, Theme::Color::secondary);

    // The timing text and the details button share one place: whichever
    // is hidden keeps its room, so the tool name never moves.
    auto* trailing = new QGridLayout;
    trailing->setContentsMargins(0, 0, 0, 0);
    auto* timing = new FittingLabel(this);
    timing_ = timing;
    timing_->setObjectName(QStringLiteral("activityTiming"));
    timing_->setFont(Theme::font(Theme::TextStyle::caption));
    timing_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Theme::setForeground(timing_, Theme::Color::secondary);
    details_ = new QToolButton(this);
    details_->setObjectName(QStringLiteral("activityDetailsButton"));
    details_->setAutoRaise(true);
    details_->setIconSize(QSize(14, 14));
    details_->setToolTip(tr("Show the details of this call"));
    details_->setAccessibleName(tr("Details"));
    for (QWidget* each : {static_cast<QWidget*>(timing_), static_cast<QWidget*>(details_)}) {
        QSizePolicy policy = each->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        each->setSizePolicy(policy);
    }
    trailing->addWidget(timing_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    trailing->addWidget(details_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(new ActivityTopRow(tool_, agent_, trailing));

    // Two lines of a call's arguments, one of a step's, wrapped anywhere (a
    // link or an identifier is one long word) and cut at the end, the rest
    // a hover away: however long, they never widen the line.
    auto* summary = new OutsideTextLabel(this);
    summary->setLineLimit(step_ ? 1 : 2);
    summary_ = summary;
    summary_->setObjectName(QStringLiteral("activitySummary"));
    summary_->setFont(Theme::font(Theme::TextStyle::caption));
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Theme::setForeground(summary_, Theme::Color::secondary);
    column->addWidget(summary_);
    // Two lines of the error at most, from its start, the rest a hover (and
    // the details) away: a long error such as a timeout's reads from its
    // first word rather than from wherever a cut box would start it.
    auto* error = new OutsideTextLabel(this);
    error->setLineLimit(2);
    error_ = error;
    error_->setObjectName(QStringLiteral("activityError"));
    error_->setFont(Theme::font(Theme::TextStyle::caption));
    error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Theme::setForeground(error_, Theme::Color::red);
    column->addWidget(error_);
    layout->addLayout(column, 1);

    connect(details_, &QToolButton::clicked, this, [this] { setShowsDetails(true); });
    refresh();
    swapTiming();
}

ActivityLine::~ActivityLine() {
    if (QWidget* popup = popover_) {
        popover_ = nullptr;
        popup->disconnect(this);
        delete popup;
    }
}

QLabel* ActivityLine::timingLabel() const {
    return timing_;
}

void ActivityLine::setCall(MCPActivity call, std::vector<MCPActivity> steps) {
    if (call == call_ && steps == steps_) return;
    call_ = std::move(call);
    steps_ = std::move(steps);
    refresh();
}

void ActivityLine::refresh() {
    const auto style = step_ ? Theme::TextStyle::caption : Theme::TextStyle::callout;
    const int side = QFontMetrics(Theme::font(style)).height();
    icon_->setPixmap(Icons::symbol(call_.isError ? "xmark.circle.fill" : "checkmark.circle.fill",
                                   Theme::color(call_.isError ? Theme::Color::red : Theme::Color::green))
                         .pixmap(side, side));
    static_cast<MiddleCutLabel*>(tool_)->setFullText(QString::fromStdString(call_.tool));
    OutsideText::setToolTip(tool_, QString::fromStdString(call_.tool));
    const auto agentName = step_ ? std::nullopt : call_.agentName();
    const QString agent = agentName ? QString::fromStdString(*agentName) : QString();
    static_cast<MiddleCutLabel*>(agent_)->setFullText(agent);
    agent_->setVisible(!agent.isEmpty());
    static_cast<FittingLabel*>(timing_)->setCandidates(timingCandidates(call_, step_.has_value()));
    // The arguments an agent sent, as text, each value held in place on its
    // own: an override in one can't reverse the device named after it.
    const QString summary = OutsideText::argumentLines(ActivityLine::summary(call_, steps_));
    static_cast<OutsideTextLabel*>(summary_)->setOutsideText(summary);
    summary_->setVisible(!summary.isEmpty());
    static_cast<OutsideTextLabel*>(error_)->setOutsideText(call_.error ? QString::fromStdString(*call_.error) : QString());
    error_->setVisible(call_.error.has_value());
    // Heard as it is shown: the agent's name with its controls written out.
    setAccessibleName(
        QString::fromStdString(call_.tool) +
        (agent.isEmpty() ? QString() : QStringLiteral(", ") + OutsideText::isolated(agent)) +
        (summary.isEmpty() ? QString() : QStringLiteral(", ") + summary) +
        (call_.error ? QStringLiteral(", ") + QString::fromStdString(*call_.error) : QString()));
}

void ActivityLine::swapTiming() {
    const bool button = hovering_ || showsDetails_;
    timing_->setVisible(!button);
    details_->setVisible(button);
    details_->setIcon(Icons::symbol(
        "info.circle", Theme::color(showsDetails_ ? Theme::Color::accent : Theme::Color::secondary)));
}

void ActivityLine::setHovering(bool hovering) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    swapTiming();
}

void ActivityLine::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void ActivityLine::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void ActivityLine::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(tr("Show Details"), this, [this] { setShowsDetails(true); });
    menu.addAction(tr("Copy Details"), this, [this] { copyDetails(); });
    menu.exec(event->globalPos());
}

void ActivityLine::copyDetails() const {
    const auto pasteboard = HostPasteboard::general();
    if (!pasteboard) return;
    pasteboard->clearContents();
    pasteboard->writeString(call_.details(steps_));
}

void ActivityLine::setShowsDetails(bool shows) {
    if (shows == showsDetails_) return;
    showsDetails_ = shows;
    swapTiming();
    if (!shows) {
        if (popover_) popover_->close();
        return;
    }
    auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName(QStringLiteral("activityDetailsPopover"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // A click on the button that opened it closes it rather than opening it again.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ActivityDetails(call_, steps_, step_, popup));
    popover_ = popup;
    QPointer<ActivityLine> self = this;
    connect(popup, &QObject::destroyed, this, [self, popup] {
        if (!self || self->popover_ != popup) return;
        self->popover_ = nullptr;
        self->showsDetails_ = false;
        self->swapTiming();
    });
    popup->adjustSize();
    // Hanging from the button, its leading edge at the button's.
    const QPoint anchor = details_->mapToGlobal(QPoint(0, details_->height()));
    popup->move(anchor.x(), anchor.y() + 4);
    popup->show();
}

}  // namespace tolvane
