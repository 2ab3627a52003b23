/*
 * Builds the content of a call's details popover once, inside the constructor, and doesn't update
 * it afterwards. The constructor stacks one column from top to bottom, and each helper either
 * returns a layout for it to add or appends a titled section to the column itself. What the call
 * carried goes through detailsText or OutsideText::argumentLines before it reaches a plain-text
 * label, so new rows should do the same. Long content is either capped by a label's height or
 * placed in a scroll area, which keeps the popover at its fixed width.
 */
#include "agent/ActivityDetails.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <algorithm>
#include <chrono>
#include <set>

#include "common/CopyButton.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

constexpr int padding = 16;
// The width left between the two margins: 360 - 2 * 16 = 328. Pictures are scaled to it and a
// step's summary is capped a little below it.
constexpr int innerWidth = ActivityDetails::popoverWidth - 2 * padding;

// What the call carried came from the agent, the device or the app: each
// line held in place, as text.
QString detailsText(const std::string& text) {
    return OutsideText::lines(text);
}

QString detailsDurationText(std::int64_t milliseconds) {
    return detailsText(MCPActivity::duration(milliseconds, QLocale().name().toStdString()));
}

// The result is in local time, so the comparison of dates in startedText follows the user's own
// midnight and not UTC's.
QDateTime detailsLocalTime(Clock::WallTime date) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// The plain format is forced because a QLabel left to itself guesses, and would render a text such
// as "<b>x</b>" as markup.
QLabel* detailsLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// Lets the user select the text and wraps it; a maxLines of 0 means no limit. The limit is a
// height in pixels taken from the label's current font, so the font must be set before this is
// called. With a line spacing of 14, eight lines give 8 * 14 + 2 = 114, and what lies below is
// clipped without an ellipsis.
QLabel* selectable(QLabel* label, int maxLines) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (maxLines > 0) label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 2);
    return label;
}

// A part of the details: its title, then its rows.
QVBoxLayout* detailsSection(const QString& title, QWidget* parent, QVBoxLayout* into) {
    auto* section = new QVBoxLayout;
    section->setSpacing(6);
    auto* heading = detailsLabel(title, Theme::font(Theme::TextStyle::subheadline, QFont::DemiBold), parent);
    Theme::setForeground(heading, Theme::Color::secondary);
    section->addWidget(heading);
    // The outer layout takes ownership of the section; callers use the returned pointer just to
    // add rows under the heading.
    into->addLayout(section);
    return section;
}

// A text on a tinted rounded box, as wide as the popover.
QLabel* boxedText(const QString& text, const QFont& font, const QColor& background, QWidget* parent) {
    auto* label = selectable(detailsLabel(text, font, parent), 0);
    label->setMargin(8);
    // The color is written with its alpha (HexArgb), since the default form of name() drops it and
    // a faint wash would come out opaque.
    label->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 6px;").arg(background.name(QColor::HexArgb)));
    return label;
}

// Copies its size from the system font at 11, so that both keep the same size whatever the
// monospaced body font starts with.
QFont monospaced11() {
    QFont font = Theme::monospacedFont(Theme::TextStyle::body);
    font.setPointSizeF(Theme::systemFont(11).pointSizeF());
    return font;
}

// The scroll area becomes the owner of the content, which is why callers build it without a parent
// and fill it first. The content is resized to the viewport's width, so its labels wrap and no
// sideways scrolling is needed. The vertical bar is always on, which shows that there is more
// below.
QScrollArea* scrolling(QWidget* content, int height, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFixedHeight(height);
    return scroll;
}

}  // namespace

std::string ActivityDetails::deviceText(const MCPActivity& call, const std::vector<MCPActivity>& steps) {
    if (call.deviceName) return *call.deviceName;
    // The set drops repeats and sorts the names, so steps on "B", "A" and "B" give "A, B", not the
    // order in which they ran.
    std::set<std::string> names;
    for (const auto& step : steps)
        if (step.deviceName) names.insert(*step.deviceName);
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

QString ActivityDetails::startedText(const QDateTime& started, const QDateTime& now) {
    const QLocale locale;
    const QString time = locale.toString(started.time(), QLocale::ShortFormat);
    if (started.date() == now.date()) return time;
    // Only the month's name and the time follow the locale here; the order of month, day and year
    // is fixed by the pattern.
    return locale.toString(started.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") + time;
}

// Measures the text as it will be shown, since controls written out can make it longer than what
// came in. Both limits are inclusive: 600 characters with 10 line breaks (11 lines) stay in place,
// while an 11th break makes it scroll, however short the text.
bool ActivityDetails::resultScrolls(const std::string& result) {
    const QString text = detailsText(result);
    return text.size() > resultCharacterLimit || text.count(QLatin1Char('\n')) > resultLineBreakLimit;
}

ActivityDetails::ActivityDetails(MCPActivity call, std::vector<MCPActivity> steps,
                                 std::optional<ActivityStepPlace> step, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("activityDetails"));
    setFixedWidth(popoverWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(14);
    // The widgets made by the helpers are children of this one; the returned layouts get their
    // owner when they are added here.
    layout->addLayout(headerRow(call, steps));
    layout->addLayout(factRows(call, steps, step));
    // Optional parts are tested here and not in the helpers, which add their title
    // unconditionally.
    if (!call.arguments.empty()) addArguments(call, layout);
    if (call.error) addError(*call.error, layout);
    // Steps take the place of the result: a call that has both shows its steps alone.
    if (!steps.empty())
        addSteps(steps, layout);
    else if (call.result || call.hiddenResult || !call.images.empty())
        addResult(call, layout);
}

// The outcome's badge, the tool and how it went, Copy.
QLayout* ActivityDetails::headerRow(const MCPActivity& call, const std::vector<MCPActivity>& steps) {
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* badge = new QLabel(this);
    badge->setObjectName(QStringLiteral("outcomeBadge"));
    badge->setFixedSize(30, 30);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(Icons::symbol(call.isError ? "xmark" : "checkmark", Qt::white).pixmap(14, 14));
    const QColor tint = Theme::color(call.isError ? Theme::Color::red : Theme::Color::green);
    // The selector matches the object name set above, so the two must change together or the badge
    // loses its background. The gradient runs from a slightly lighter tint at the top down to the
    // tint itself.
    badge->setStyleSheet(
        QStringLiteral("QLabel#outcomeBadge { border-radius: 8px; background: qlineargradient("
                       "x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }")
            .arg(tint.lighter(115).name(), tint.name()));
    header->addWidget(badge, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* tool =
        detailsLabel(detailsText(call.tool), Theme::monospacedFont(Theme::TextStyle::headline), this);
    tool->setObjectName(QStringLiteral("detailsTool"));
    titles->addWidget(tool);
    auto* outcome = detailsLabel(detailsText(call.outcome()), Theme::font(Theme::TextStyle::callout), this);
    outcome->setObjectName(QStringLiteral("detailsOutcome"));
    Theme::setForeground(outcome, Theme::Color::secondary);
    titles->addWidget(outcome);
    // The titles take all the spare width, which pushes the Copy button to the right edge.
    header->addLayout(titles, 1);
    header->addSpacing(8);
    // The text to copy is composed now from the call and its steps, not from the labels, so lines
    // clipped on screen don't shorten it.
    copy_ = new CopyButton({}, call.details(steps), std::nullopt, this);
    copy_->setToolTip(tr("Copy these details, to paste in a bug report or a chat with the agent"));
    header->addWidget(copy_, 0, Qt::AlignVCenter);
    return header;
}

// Agent, device, start, and the place in a batch.
QLayout* ActivityDetails::factRows(const MCPActivity& call, const std::vector<MCPActivity>& steps,
                                   const std::optional<ActivityStepPlace>& step) {
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(10);
    facts->setVerticalSpacing(4);
    facts->setColumnStretch(1, 1);
    // Advances only when a fact is added, so one that is missing leaves no empty row.
    int factRow = 0;
    auto fact = [&](const QString& name, const QString& value) {
        auto* label = detailsLabel(name, Theme::font(Theme::TextStyle::callout), this);
        Theme::setForeground(label, Theme::Color::secondary);
        facts->addWidget(label, factRow, 0, Qt::AlignRight | Qt::AlignTop);
        auto* text = selectable(detailsLabel(value, Theme::font(Theme::TextStyle::callout), this), 2);
        // Built from the translated name, so a lookup by object name depends on the language in
        // use.
        text->setObjectName(QStringLiteral("fact:") + name);
        facts->addWidget(text, factRow, 1, Qt::AlignTop);
        ++factRow;
    };
    if (call.client) fact(tr("Agent"), detailsText(MCPActivity::agentName(*call.client)));
    if (const auto device = deviceText(call, steps); !device.empty()) fact(tr("Device"), detailsText(device));
    fact(tr("Started"), startedText(detailsLocalTime(call.date), QDateTime::currentDateTime()));
    // Step 2 of 5 reads "2 of 5 in" and the batch's tool. The tool's name is filled in last, so a
    // "%1" inside it can't be taken for a placeholder.
    if (step)
        fact(tr("Step"),
             tr("%1 of %2 in %3").arg(step->number).arg(step->count).arg(detailsText(step->batchTool)));
    return facts;
}

void ActivityDetails::addArguments(const MCPActivity& call, QVBoxLayout* layout) {
    auto* section = detailsSection(tr("Arguments"), this, layout);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(5);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const auto& argument : call.arguments) {
        auto* name = detailsLabel(detailsText(argument.name), monospaced11(), this);
        Theme::setForeground(name, Theme::Color::secondary);
        grid->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
        // A long value is cut at eight lines, so that one argument can't fill the popover.
        auto* value = selectable(detailsLabel(detailsText(argument.value), monospaced11(), this), 8);
        value->setObjectName(QStringLiteral("argument:") + detailsText(argument.name));
        grid->addWidget(value, row, 1, Qt::AlignTop);
        ++row;
    }
    section->addLayout(grid);
}

void ActivityDetails::addError(const std::string& error, QVBoxLayout* layout) {
    auto* section = detailsSection(tr("Error"), this, layout);
    QColor red = Theme::color(Theme::Color::red);
    QColor wash = red;
    wash.setAlphaF(0.1);
    auto* text = boxedText(detailsText(error), Theme::font(Theme::TextStyle::callout), wash, this);
    text->setObjectName(QStringLiteral("detailsError"));
    // This replaces the style sheet set by boxedText rather than adding to it, so the background
    // and the corners are repeated beside the text color. The label's margin isn't part of the
    // style and stays.
    text->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 6px; color: %2;")
                            .arg(wash.name(QColor::HexArgb), red.name(QColor::HexArgb)));
    section->addWidget(text);
}

// Each step's number, outcome, tool, time, argument summary and error;
// scrolling past the first few.
void ActivityDetails::addSteps(const std::vector<MCPActivity>& steps, QVBoxLayout* layout) {
    auto* section = detailsSection(tr("Steps"), this, layout);
    // Made without a parent because its owner depends on the count: the scroll area past eight
    // steps, this widget otherwise.
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("detailsSteps"));
    auto* rows = new QVBoxLayout(list);
    // The margin on the right keeps the durations clear of the scroll bar, so it uses the same
    // test as the scrolling below: none for 8 steps, 8 pixels for 9.
    rows->setContentsMargins(0, 0, steps.size() > stepsInPlace ? 8 : 0, 0);
    rows->setSpacing(6);
    const QFont caption = Theme::font(Theme::TextStyle::caption);
    for (std::size_t i = 0; i < steps.size(); ++i) rows->addLayout(stepRow(steps[i], i, caption, list));
    if (steps.size() > stepsInPlace)
        section->addWidget(scrolling(list, 260, this));
    else {
        list->setParent(this);
        section->addWidget(list);
    }
}

// Its widgets are children of the list and not of this widget, so that they scroll with it. The
// index counts from 0 and is shown from 1.
QLayout* ActivityDetails::stepRow(const MCPActivity& each, std::size_t index, const QFont& caption,
                                  QWidget* list) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* number = detailsLabel(tr("%1.").arg(index + 1), caption, list);
    number->setObjectName(QStringLiteral("stepNumber"));
    // A least width keeps the icons and texts of short numbers aligned from row to row.
    number->setMinimumWidth(18);
    number->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Theme::setForeground(number, Theme::Color::secondary);
    row->addWidget(number, 0, Qt::AlignTop);
    auto* icon = new QLabel(list);
    icon->setPixmap(Icons::symbol(each.isError ? "xmark.circle.fill" : "checkmark.circle.fill",
                                  Theme::color(each.isError ? Theme::Color::red : Theme::Color::green))
                        .pixmap(12, 12));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* top = new QHBoxLayout;
    auto* stepTool =
        detailsLabel(detailsText(each.tool), Theme::monospacedFont(Theme::TextStyle::callout), list);
    stepTool->setObjectName(QStringLiteral("stepTool"));
    top->addWidget(stepTool);
    top->addStretch(1);
    top->addSpacing(6);
    auto* duration = detailsLabel(detailsDurationText(each.durationMs), caption, list);
    Theme::setForeground(duration, Theme::Color::secondary);
    top->addWidget(duration);
    texts->addLayout(top);
    if (const auto summary = each.argumentSummary(); !summary.empty()) {
        auto* line = detailsLabel(OutsideText::argumentLines(summary), caption, list);
        Theme::setForeground(line, Theme::Color::secondary);
        // The summary isn't wrapped, so a long one would ask for its full width. The cap of 328 -
        // 40 = 288 leaves room for the number, the icon and the gaps.
        line->setMaximumWidth(innerWidth - 40);
        texts->addWidget(line);
    }
    if (each.error) {
        auto* error = selectable(detailsLabel(detailsText(*each.error), caption, list), 2);
        Theme::setForeground(error, Theme::Color::red);
        texts->addWidget(error);
    }
    row->addLayout(texts, 1);
    return row;
}

// What the hidden result was, the result, and the pictures.
void ActivityDetails::addResult(const MCPActivity& call, QVBoxLayout* layout) {
    QColor quaternary = Theme::color(Theme::Color::tertiary);
    // Scales the alpha the color already has: a fully opaque one ends at 0.25 * 0.6 = 0.15.
    quaternary.setAlphaF(quaternary.alphaF() * 0.25 * 0.6);
    auto* section = detailsSection(tr("Result"), this, layout);
    // The note and the result are independent: when the call carries both, the note comes first.
    if (call.hiddenResult) {
        auto* hidden = new QHBoxLayout;
        hidden->setSpacing(4);
        auto* icon = new QLabel(this);
        icon->setPixmap(Icons::symbol("eye.slash", Theme::color(Theme::Color::secondary)).pixmap(12, 12));
        hidden->addWidget(icon);
        auto* note =
            detailsLabel(detailsText(*call.hiddenResult), Theme::font(Theme::TextStyle::callout), this);
        note->setObjectName(QStringLiteral("hiddenResult"));
        note->setWordWrap(true);
        Theme::setForeground(note, Theme::Color::secondary);
        hidden->addWidget(note, 1);
        section->addLayout(hidden);
    }
    if (call.result) {
        // No parent yet, as with the list of steps: the scroll area or this widget takes it below.
        auto* text = boxedText(detailsText(*call.result), monospaced11(), quaternary, nullptr);
        text->setObjectName(QStringLiteral("detailsResult"));
        if (resultScrolls(*call.result)) {
            section->addWidget(scrolling(text, 200, this));
        } else {
            text->setParent(this);
            section->addWidget(text);
        }
    }
    for (const auto& data : call.images) {
        QImage image;
        // Data that can't be decoded is passed over, and the pictures after it are still shown.
        if (!image.loadFromData(data.data(), static_cast<int>(data.size())) || image.isNull()) continue;
        auto* picture = new QLabel(this);
        picture->setObjectName(QStringLiteral("detailsImage"));
        picture->setAccessibleName(tr("Screenshot"));
        picture->setAlignment(Qt::AlignCenter);
        // Fits the picture within 328 by 240 without distorting it: 1080 by 2400 becomes 108 by
        // 240. A smaller picture is enlarged to the same bounds.
        picture->setPixmap(
            QPixmap::fromImage(image.scaled(innerWidth, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        section->addWidget(picture);
    }
}

}  // namespace tolvane
