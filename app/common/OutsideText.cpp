#include "common/OutsideText.h"

#include <QtCore/QEvent>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QFontMetrics>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QMessageBox>
#include <algorithm>
#include <vector>

#include "devices/DeviceRecord.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"

namespace tolvane::OutsideText {

namespace {

// Every character that would act rather than show (a line break, a tab,
// an escape, a directional embedding, override or isolate, a joiner out of
// place) written out as \u{202E}, as a tool's answer and a notification
// write it: one line stays one line, and a value can't even turn itself
// around. First-strong isolates and their ends stay: they are what holds
// text in place (a view holds again text it held before), and, balanced by
// contained(), can only keep what they enclose apart from the rest.
QString visible(const QString& text) {
    const auto written = [](const QString& piece) {
        return QString::fromStdString(text::escapedForDisplay(piece.toStdString()));
    };
    QString out;
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t u = text.at(at).unicode();
        if (u != 0x2068 && u != 0x2069) continue;
        out += written(text.mid(start, at - start));
        out += text.at(at);
        start = at + 1;
    }
    return start == 0 ? written(text) : out + written(text.mid(start));
}

// Visible text, its embeddings, overrides and isolates closed and, where it
// could reorder its surroundings, isolated from them.
QString contained(const QString& shown) {
    return QString::fromStdString(text::isolated(shown.toStdString()));
}

}  // namespace

QString isolated(const QString& text) {
    return contained(visible(text));
}

QString isolated(const std::string& utf8) {
    return isolated(QString::fromStdString(utf8));
}

QString writtenOut(const QString& text) {
    return contained(QString::fromStdString(text::escapedForDisplay(text.toStdString())));
}

QString writtenOut(const std::string& utf8) {
    return writtenOut(QString::fromStdString(utf8));
}

QString breakableRuns(const QString& text, int longestRun) {
    QString out;
    out.reserve(text.size() + text.size() / std::max(1, longestRun));
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    int run = 0;
    for (qsizetype at = characters.toNextBoundary(); at > 0; at = characters.toNextBoundary()) {
        const QString character = text.mid(from, at - from);
        from = at;
        out += character;
        run = character.front().isSpace() ? 0 : run + 1;
        if (run == longestRun) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

QString lines(const QString& text) {
    QStringList each = text.split(QLatin1Char('\n'));
    for (QString& line : each) line = isolated(line);
    return each.join(QLatin1Char('\n'));
}

QString lines(const std::string& utf8) {
    return lines(QString::fromStdString(utf8));
}

QString arguments(const QString& line, int valueLimit) {
    const auto held = [valueLimit](const QString& value) {
        return valueLimit > 0 ? quoted(value, valueLimit) : isolated(value);
    };
    // Where a pair begins: the line's start, or a blank, then a name and "=".
    static const QRegularExpression pairStart(QStringLiteral("(?:^| )[A-Za-z_][A-Za-z0-9_]*="));
    std::vector<qsizetype> starts;
    for (auto found = pairStart.globalMatch(line); found.hasNext();) {
        const auto match = found.next();
        starts.push_back(match.capturedStart() == 0 && line.front() != QLatin1Char(' ') ? 0
                                                                                       : match.capturedStart() + 1);
    }
    if (starts.empty()) return held(line);
    QString out;
    out.reserve(line.size() + 4 * qsizetype(starts.size()));
    // What comes before the first pair, blank and all.
    if (starts.front() > 0) out += held(line.left(starts.front() - 1)) + QLatin1Char(' ');
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] - 1 : line.size();
        const QString piece = line.mid(starts[i], end - starts[i]);
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        const QString value = piece.mid(equals + 1);
        out += piece.left(equals + 1);
        if (value.size() >= 2 && value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"'))
            out += QLatin1Char('"') + held(value.mid(1, value.size() - 2)) + QLatin1Char('"');
        else
            out += held(value);
        if (i + 1 < starts.size()) out += QLatin1Char(' ');
    }
    return out;
}

QString argumentLines(const QString& text) {
    QStringList each = text.split(QLatin1Char('\n'));
    for (QString& line : each) line = isolated(arguments(line));
    return each.join(QLatin1Char('\n'));
}

QString argumentLines(const std::string& utf8) {
    return argumentLines(QString::fromStdString(utf8));
}

QString failure(const std::exception& error) {
    return lines(displayDescription(error));
}

QString quoted(const QString& text, int limit) {
    // Counted and cut as given, so that a character written out as
    // \u{202E} counts as the one it is and is never cut in two; nor is one
    // written out already (a line break in a call's arguments), which the
    // cut leaves out whole rather than show its start.
    static const QRegularExpression partlyWritten(QStringLiteral("\\\\(?:u(?:\\{[0-9A-Fa-f]*)?)?$"));
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    int counted = 0;
    for (qsizetype at = clusters.toNextBoundary(); at > 0; at = clusters.toNextBoundary()) {
        if (++counted == limit && at < text.size()) {
            QString kept = text.left(at);
            kept.truncate(kept.size() - partlyWritten.match(kept).capturedLength());
            return contained(visible(kept)) + QChar(0x2026);
        }
    }
    return contained(visible(text));
}

QString quoted(const std::string& utf8, int limit) {
    return quoted(QString::fromStdString(utf8), limit);
}

QString menuItem(const QString& text, int limit) {
    return quoted(text, limit).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString menuItem(const std::string& utf8, int limit) {
    return menuItem(QString::fromStdString(utf8), limit);
}

DeviceRecord named(const DeviceRecord& device) {
    DeviceRecord shown = device;
    shown.name = quoted(device.name).toStdString();
    return shown;
}

QString toolTip(const QString& text) {
    // A tooltip may take several lines: each is held in place on its own.
    const QString held = lines(text);
    // Only what could pass for markup needs writing out as text.
    return Qt::mightBeRichText(held) ? Qt::convertFromPlainText(held, Qt::WhiteSpaceNormal) : held;
}

void setToolTip(QWidget* widget, const QString& text) {
    // The description this gave the widget last: one the widget was given
    // otherwise is its own.
    static constexpr const char* given = "tolvane_toolTipDescription";
    const QString ours = widget->property(given).toString();
    const bool owned = widget->accessibleDescription().isEmpty() || widget->accessibleDescription() == ours;
    // Each new description is told to assistive tools, also one equal to
    // the last: a view refreshed often would flood a screen reader.
    if (text.isEmpty()) {
        if (!widget->toolTip().isEmpty()) widget->setToolTip(QString());
        if (owned && !widget->accessibleDescription().isEmpty()) widget->setAccessibleDescription(QString());
        widget->setProperty(given, QVariant());
        return;
    }
    const QString tip = toolTip(text);
    if (widget->toolTip() != tip) widget->setToolTip(tip);
    if (!owned) return;
    const QString read = lines(text);
    widget->setProperty(given, read);
    if (widget->accessibleDescription() != read) widget->setAccessibleDescription(read);
}

void plain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() &
                                   ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
}

namespace {

constexpr char16_t zeroWidthSpace = 0x200B;

// The widest a word of a question may be and still move whole onto a line
// of its own: where the box's usual width is too narrow for a word that
// wide, the box widens for it. A wider word (a long name) breaks at the
// line's end instead.
constexpr int widestWholeWord = 320;

// The text with a break allowed between the characters of each word wider
// than `room`, so that a line wraps inside such a word (a long name) rather
// than running past its end. It reads and looks the same; a word that was
// made breakable before is made so afresh, not twice.
QString breakable(const QString& text, const QFontMetrics& metrics, int room) {
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    const auto flush = [&](qsizetype end) {
        QString word = text.mid(start, end - start);
        word.remove(QChar(zeroWidthSpace));
        if (metrics.horizontalAdvance(word) <= room) {
            out += word;
            return;
        }
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, word);
        qsizetype from = 0;
        for (qsizetype at = clusters.toNextBoundary(); at > 0; at = clusters.toNextBoundary()) {
            if (from > 0) out += QChar(zeroWidthSpace);
            out += word.mid(from, at - from);
            from = at;
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text.at(i).isSpace()) continue;
        flush(i);
        out += text.at(i);
        start = i + 1;
    }
    flush(text.size());
    return out;
}

// The question's own texts: what it asks, and what it says of it.
void breakLongWords(QMessageBox* box) {
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
        if (auto* label = box->findChild<QLabel*>(QString::fromLatin1(name))) {
            const QString shown = breakable(label->text(), label->fontMetrics(), widestWholeWord);
            if (shown != label->text()) label->setText(shown);
        }
}

// Makes the texts of the box it watches breakable just before the box
// sizes itself to them, as it does each time it is shown.
class QuestionTextFit : public QObject {
  public:
    static constexpr const char* name = "tolvane_question_text_fit";
    explicit QuestionTextFit(QMessageBox* box) : QObject(box) { setObjectName(QString::fromLatin1(name)); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) breakLongWords(static_cast<QMessageBox*>(watched));
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void plain(QMessageBox* box) {
    // A message box widens for a long word only up to a limit of its own,
    // and plain text can't break inside a word: a long name would run past
    // the box's edge. Made breakable, it wraps at the box's usual width.
    if (!box->findChild<QObject*>(QString::fromLatin1(QuestionTextFit::name), Qt::FindDirectChildrenOnly))
        box->installEventFilter(new QuestionTextFit(box));
    breakLongWords(box);
    // The box sizes itself again to its texts, now breakable.
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) plain(label);
}

}  // namespace tolvane::OutsideText

namespace tolvane {

OutsideTextLabel::OutsideTextLabel(QWidget* parent, Qt::TextElideMode cut) : QLabel(parent), cut_(cut) {
    OutsideText::plain(this);
    setWordWrap(false);
}

void OutsideTextLabel::setOutsideText(const QString& text) {
    if (text == given_ && !text.isEmpty()) return;
    given_ = text;
    whole_ = lineLimit_ > 1 ? OutsideText::lines(text) : OutsideText::isolated(text);
    setAccessibleName(whole_);
    updateGeometry();
    fit();
}

void OutsideTextLabel::setOutsideText(const std::string& utf8) {
    setOutsideText(QString::fromStdString(utf8));
}

void OutsideTextLabel::setCuts(bool cuts) {
    if (cuts == cuts_) return;
    cuts_ = cuts;
    updateGeometry();
    fit();
}

void OutsideTextLabel::setLineLimit(int lines) {
    lineLimit_ = std::max(1, lines);
    // Its line feeds stay where it has more than one line to show them on.
    whole_ = lineLimit_ > 1 ? OutsideText::lines(given_) : OutsideText::isolated(given_);
    setAccessibleName(whole_);
    setWordWrap(false);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(lineLimit_ > 1);
    setSizePolicy(policy);
    updateGeometry();
    fit();
}

QStringList OutsideTextLabel::wrapped(int room) const {
    QStringList lines;
    for (const QString& paragraph : whole_.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(room, 1));
            lines.push_back(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        if (paragraph.isEmpty()) lines.push_back(QString());
    }
    return lines;
}

bool OutsideTextLabel::hasHeightForWidth() const { return cuts_ && lineLimit_ > 1 ? true : QLabel::hasHeightForWidth(); }

int OutsideTextLabel::heightForWidth(int width) const {
    if (!cuts_ || lineLimit_ <= 1) return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right() - 2 * margin();
    QStringList lines = wrapped(room);
    if (lines.size() > lineLimit_) lines = lines.mid(0, lineLimit_);
    if (lines.isEmpty()) lines.push_back(QString());
    // As tall as the lines draw: the font's line spacing, rounded, falls a
    // pixel or two short of lines drawn one under another, which would cut
    // through the last line's letters in a row that gives no more.
    const int drawn = fontMetrics()
                          .boundingRect(QRect(0, 0, std::max(room, 1), 100000), Qt::AlignLeft | Qt::AlignTop,
                                        lines.join(QLatin1Char('\n')))
                          .height();
    const int height = std::max(drawn, int(lines.size()) * fontMetrics().lineSpacing());
    return height + 2 * margin() + margins.top() + margins.bottom();
}

QSize OutsideTextLabel::sizeHint() const {
    if (!cuts_) return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    const int widest = fontMetrics().averageCharWidth() * 48;
    const int wanted = std::min(fontMetrics().horizontalAdvance(whole_), widest) + 2 * margin() + 2;
    const int width = wanted + margins.left() + margins.right();
    if (lineLimit_ > 1) return {width, heightForWidth(width)};
    return {width, fontMetrics().height() + 2 * margin() + margins.top() + margins.bottom()};
}

int OutsideTextLabel::unbrokenWidth() const {
    return fontMetrics().boundingRect(QRect(0, 0, 1, 100000), Qt::TextWordWrap, whole_).width();
}

QSize OutsideTextLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    if (!cuts_) {
        // A word too wide for the label is cut in its middle.
        const int least = std::min(unbrokenWidth(), fontMetrics().horizontalAdvance(QStringLiteral("W\u2026W")));
        return {least + 2 * margin() + margins.left() + margins.right(), QLabel::minimumSizeHint().height()};
    }
    const int least = std::min(fontMetrics().horizontalAdvance(whole_),
                               fontMetrics().horizontalAdvance(QStringLiteral("Wi\u2026")));
    return {least + 2 * margin() + margins.left() + margins.right(),
            fontMetrics().height() + 2 * margin() + margins.top() + margins.bottom()};
}

void OutsideTextLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void OutsideTextLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    if (!cuts_) fit();
}

void OutsideTextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

void OutsideTextLabel::fit() {
    const int room = contentsRect().width() - 2 * margin();
    if (cuts_ && lineLimit_ > 1) {
        QStringList lines = wrapped(room);
        const bool fits = lines.size() <= lineLimit_;
        if (!fits) {
            // The last line shown takes what is left, cut where it runs out.
            QString rest = lines.mid(lineLimit_ - 1).join(QLatin1Char(' '));
            lines = lines.mid(0, lineLimit_ - 1);
            lines.push_back(OutsideText::contained(fontMetrics().elidedText(rest, Qt::ElideRight, std::max(room, 0))));
        }
        if (isCut_ != !fits) {
            isCut_ = !fits;
            OutsideText::setToolTip(this, fits ? QString() : given_);
        }
        const QString shown = lines.join(QLatin1Char('\n'));
        if (text() != shown) QLabel::setText(shown);
        return;
    }
    // A value that wraps is cut only for the room it is shown in.
    const bool fits =
        cuts_ ? fontMetrics().horizontalAdvance(whole_) <= room : !isVisible() || unbrokenWidth() <= room;
    if (!cuts_) {
        // A cut value is never selected in part for the whole of it.
        if (!fits && !wholeInteraction_) {
            wholeInteraction_ = textInteractionFlags();
            setTextInteractionFlags(Qt::NoTextInteraction);
        } else if (fits && wholeInteraction_) {
            setTextInteractionFlags(*wholeInteraction_);
            wholeInteraction_.reset();
        }
    }
    QString shown = whole_;
    if (!fits) {
        // Cut as it shows, then held in place: the cut may fall inside an
        // override, whose end then goes with it.
        shown = fontMetrics().elidedText(OutsideText::visible(given_), cuts_ ? cut_ : Qt::ElideMiddle,
                                         std::max(room, 0));
        if (shown.isEmpty()) shown = QStringLiteral("\u2026");
        shown = OutsideText::contained(shown);
    }
    if (isCut_ != !fits) {
        isCut_ = !fits;
        OutsideText::setToolTip(this, fits ? QString() : given_);
    }
    if (text() != shown) QLabel::setText(shown);
}

}  // namespace tolvane
