/*
 * Paints the composition bubble and fits its text. update() stores the three runs and shows or
 * hides the widget; place() then measures the joined text, takes the frames from
 * CompositionBubbleLayout and sets the text again for the final label width. Call update() before
 * place(), which does nothing for a hidden bubble. Both build their markup through labelText(), so
 * the cut at the start follows the same rule each time.
 */
#include "mirror/CompositionBubble.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>

#include <algorithm>

#include "mirror/CompositionBubbleLayout.h"

namespace tolvane {

namespace {

// A pixel size keeps the text independent of the base font's size; family and other traits are
// inherited.
QFont bubbleFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(static_cast<int>(CompositionBubbleLayout::fontSize));
    font.setWeight(QFont::Medium);
    return font;
}

// Both placeholders are filled in one call, so a "%1" typed by the user stays as typed. An empty
// run adds no span.
QString bubbleRun(const QString& text, const char* style) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(QLatin1String(style), text.toHtmlEscaped());
}

}  // namespace

CompositionBubble::CompositionBubble(QWidget* parent) : QFrame(parent), label_(new QLabel(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    label_->setFont(bubbleFont(font()));
    label_->setTextFormat(Qt::RichText);
    label_->setWordWrap(false);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void CompositionBubble::update(const QString& pending, const QString& composed, const QString& marked) {
    pending_ = pending;
    composed_ = composed;
    marked_ = marked;
    const QString shown = shownText();
    setAccessibleName(shown);
    // A first cut at the label's present width; place() repeats it once the new width is known.
    label_->setText(labelText(label_->width()));
    setVisible(!shown.isEmpty());
}

void CompositionBubble::place(const Rect& screen) {
    // isHidden() is about this widget's own flag, so the bubble can be placed before its parent is
    // on screen.
    if (isHidden() || screen.width() <= 0) return;
    const QFontMetricsF metrics(label_->font());
    const Size textSize{metrics.horizontalAdvance(shownText()), metrics.height()};
    const auto frames = CompositionBubbleLayout::frames(screen, textSize);
    setGeometry(QRectF(frames.bubble.minX(), frames.bubble.minY(), frames.bubble.width(), frames.bubble.height())
                    .toAlignedRect());
    label_->setGeometry(QRectF(frames.label.minX(), frames.label.minY(), frames.label.width(), frames.label.height())
                            .toAlignedRect());
    cornerRadius_ = frames.cornerRadius;
    label_->setText(labelText(frames.label.width()));
    QFrame::update();
}

// Rich text of the three runs, cut at the start when it is wider than the
// label: the end, where the user types, stays in view.
QString CompositionBubble::labelText(double width) const {
    QString pending = pending_, composed = composed_, marked = marked_;
    const QString whole = shownText();
    const QFontMetricsF metrics(label_->font());
    if (width > 0 && metrics.horizontalAdvance(whole) > width) {
        const QString elided = metrics.elidedText(whole, Qt::ElideLeft, width);
        const QString ellipsis = elided.isEmpty() ? QString() : elided.left(1);
        // Counts the characters lost at the start, leaving out the ellipsis itself. If "ab",
        // "cdef" and "gh" elide to "…efgh", cut is 8 - (5 - 1) = 4: "ab" goes whole, "cdef" loses
        // two, and the runs end as "", "…ef" and "gh". If nothing fits, elided is empty, cut is 8
        // and all runs end empty.
        qsizetype cut = whole.size() - (elided.size() - ellipsis.size());
        for (QString* run : {&pending, &composed, &marked}) {
            const qsizetype dropped = std::min(cut, run->size());
            *run = run->mid(dropped);
            cut -= dropped;
        }
        // The ellipsis takes the look of the first run still shown.
        for (QString* run : {&pending, &composed, &marked})
            if (!run->isEmpty()) {
                run->prepend(ellipsis);
                break;
            }
    }
    return QStringLiteral("<span style=\"white-space:pre\">") +
           bubbleRun(pending, "color:rgba(255,255,255,0.55)") + bubbleRun(composed, "color:#ffffff") +
           bubbleRun(marked, "color:#ffffff;text-decoration:underline") + QStringLiteral("</span>");
}

void CompositionBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 0.5 pen width, so the outline's outer half isn't clipped at the widget's
    // edge. The corner radius is the one place() stored.
    const QRectF shape = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius_, cornerRadius_);
    painter.fillPath(path, QColor::fromRgbF(0.08, 0.08, 0.08, 0.86));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.18), 0.5));
    painter.drawPath(path);
}

}  // namespace tolvane
