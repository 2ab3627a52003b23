/*
 * Renders one document as HTML in a read-only text browser. The constructor reads and parses the
 * file into blocks, gives each a font by its level and writes it as a styled paragraph, with
 * inlineHTML() turning the inline Markdown into tags. documentInline() does that work, scanning
 * from left to right and calling itself for the text inside emphasis and links.
 */
#include "shell/DocumentView.h"

#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

#include "common/Theme.h"
#include "common/WindowAccessible.h"
#include "shell/AppBundle.h"

namespace tolvane {

namespace {

// The inline span that starts at `at` with `mark` and ends at its next
// `mark` on the same text; none when it isn't closed or is empty.
bool documentSpan(const QString& text, qsizetype at, const QString& mark, qsizetype& end) {
    // `end` is of use only when this returns true. For the mark "*" in "**", the next mark is at
    // 1, which isn't past 0 + 1, so the empty span is refused; a missing mark gives -1 and fails
    // the same test.
    if (!text.mid(at).startsWith(mark)) return false;
    end = text.indexOf(mark, at + mark.size());
    return end > at + mark.size();
}

// The order of the tests matters. Code comes first so that marks inside it stay literal, and "**"
// comes before "*", which would read "**b**" as an italic "b" between two literal stars. A mark
// that opens no span is written as itself, so each turn moves `at` forward.
QString documentInline(const QString& text) {
    QString html;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = 0;
        if (documentSpan(text, at, QStringLiteral("`"), end)) {
            html += QStringLiteral("<code>") + text.mid(at + 1, end - at - 1).toHtmlEscaped() + QStringLiteral("</code>");
            at = end + 1;
        } else if (documentSpan(text, at, QStringLiteral("**"), end)) {
            html += QStringLiteral("<b>") + documentInline(text.mid(at + 2, end - at - 2)) + QStringLiteral("</b>");
            at = end + 2;
        } else if (documentSpan(text, at, QStringLiteral("*"), end)) {
            html += QStringLiteral("<i>") + documentInline(text.mid(at + 1, end - at - 1)) + QStringLiteral("</i>");
            at = end + 1;
        } else if (text[at] == QLatin1Char('[')) {
            const auto close = text.indexOf(QStringLiteral("]("), at);
            const auto stop = close < 0 ? -1 : text.indexOf(QLatin1Char(')'), close);
            const auto nextLine = text.indexOf(QLatin1Char('\n'), at);
            // The whole link must end before the next line feed, so a "[" can't pair with a ")" on
            // a later line.
            if (close > at && stop > close && (nextLine < 0 || stop < nextLine)) {
                const QString label = text.mid(at + 1, close - at - 1);
                const QString url = text.mid(close + 2, stop - close - 2);
                // Both values go in with one arg() call: in a chain, the "%2" of a "%2F" in the
                // URL would be taken for the label's place.
                html += QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), documentInline(label));
                at = stop + 1;
            } else {
                html += QStringLiteral("[");
                ++at;
            }
        } else {
            html += QString(text[at]).toHtmlEscaped();
            ++at;
        }
    }
    return html;
}

QString documentFontCSS(const QFont& font) {
    return QStringLiteral("font-family:'%1'; font-size:%2pt; font-weight:%3;")
        .arg(font.family())
        .arg(font.pointSizeF())
        .arg(font.weight());
}

}  // namespace

QString DocumentView::inlineHTML(const std::string& text) { return documentInline(QString::fromStdString(text)); }

DocumentView::DocumentView(std::string name, std::string folder, QWidget* parent)
    : QWidget(parent), name_(std::move(name)) {
    // A window of its own to a screen reader (Acknowledgements), named by
    // its title.
    WindowAccessible::cover("tolvane::DocumentView");
    setObjectName(QStringLiteral("document"));
    setMinimumSize(560, 480);
    setWindowTitle(QString::fromStdString(DocumentBlocks::title(name_)));
    if (folder.empty()) folder = AppBundle::resourceFolder().string();
    // A document that can't be read shows as an ordinary paragraph with the "Missing" text from
    // read().
    blocks_ = DocumentBlocks::parse(DocumentBlocks::read(folder, name_));

    const QFont paragraph = DocumentBlocks::monospaced(name_) ? Theme::monospacedFont(Theme::TextStyle::body)
                                                              : Theme::font(Theme::TextStyle::body);
    QString html;
    for (const auto& block : blocks_) {
        QFont font = paragraph;
        if (block.level == 1)
            font = Theme::font(Theme::TextStyle::title2, QFont::Bold);
        else if (block.level == 2)
            font = Theme::font(Theme::TextStyle::headline);
        else if (block.level >= 3)
            font = Theme::font(Theme::TextStyle::subheadline, QFont::Bold);
        // The text goes in with the last arg() call, so a percent sign in the document isn't read
        // as a place marker. pre-wrap keeps the line feeds that parse() puts between a paragraph's
        // lines.
        html += QStringLiteral("<p style=\"margin-top:%1px; margin-bottom:10px; white-space:pre-wrap; %2\">%3</p>")
                    .arg(block.level > 0 ? 6 : 0)
                    .arg(documentFontCSS(font), inlineHTML(block.text));
    }

    // The text view lays out what it shows as it scrolls, so long notices
    // open at once; text selects across the blocks.
    text_ = new QTextBrowser(this);
    text_->setObjectName(QStringLiteral("text"));
    text_->setOpenExternalLinks(true);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->document()->setDocumentMargin(20);
    text_->setHtml(html);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
}

}  // namespace tolvane
