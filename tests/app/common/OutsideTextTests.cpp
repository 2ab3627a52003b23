// Text from outside shown as the window shows it: held in place so its
// directional controls can't reorder the text around it (judged by where
// Qt's own text layout puts each character), its control characters
// visible, cut to a given length in a sentence and to the width in a label
// whose tooltip then has the whole text, and never read as markup by a
// label, a tooltip or a question.
#include <gtest/gtest.h>

#include <QtGui/QTextDocument>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "app/common/DrawnOrder.h"
#include "common/OutsideText.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Text after a quoted name reads left to right after all of it.
bool staysAfter(const QString& before, const QString& quoted, const QString& after) {
    const auto places = cursorPlaces(before + quoted + after);
    const int start = int(before.size() + quoted.size());
    qreal nameEnd = 0;
    for (int at = 0; at < start; ++at) nameEnd = std::max(nameEnd, places[std::size_t(at)]);
    for (int at = start; at < start + int(after.size()); ++at)
        if (places[std::size_t(at)] < nameEnd || places[std::size_t(at) + 1] <= places[std::size_t(at)])
            return false;
    return true;
}

}  // namespace

TEST(OutsideText, IsHeldInPlaceAndItsControlsAreShown) {
    qtApplication();
    struct Case {
        const char* what;
        QString given;
        QString held;
    };
    const std::vector<Case> cases{
        {"a plain name", QStringLiteral("Pat's iPhone 15"), QStringLiteral("Pat's iPhone 15")},
        {"markup", QStringLiteral("<b>Trusted</b> <a href=\"x\">ok</a>"),
         QStringLiteral("<b>Trusted</b> <a href=\"x\">ok</a>")},
        // Written out, an override can't even turn its own value around.
        {"an override never closed", QStringLiteral("Pixel \u202Egnp.exe"),
         QStringLiteral("Pixel \\u{202E}gnp.exe")},
        {"an isolate never closed", QStringLiteral("\u2067Lab"), QStringLiteral("\\u{2067}Lab")},
        {"closers with nothing open", QStringLiteral("a\u202Cb\u2069c"), QStringLiteral("a\\u{202C}bc")},
        {"an isolate around an override", QStringLiteral("\u2066a\u202Eb\u2069c"),
         QStringLiteral("\\u{2066}a\\u{202E}bc")},
        // What holds text in place stays, balanced: it can only keep what
        // it encloses apart.
        {"a first-strong isolate never closed", QStringLiteral("\u2068Lab \u202Ex"),
         QStringLiteral("\u2068\u2068Lab \\u{202E}x\u2069\u2069")},
        {"directional marks", QStringLiteral("a\u200Fb\u061Cc"), QStringLiteral("a\\u{200F}b\\u{61C}c")},
        // Right-to-left letters read as they do, held apart from the text
        // around them.
        {"right-to-left letters", QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2"),
         QStringLiteral("\u2068\u05E9\u05DC\u05D5\u05DD 2\u2069")},
        {"right-to-left letters and an override", QStringLiteral("\u05E9\u202Ex"),
         QStringLiteral("\u2068\u05E9\\u{202E}x\u2069")},
        {"a line break", QStringLiteral("line\nbreak.txt"), QStringLiteral("line\\u{A}break.txt")},
        {"a tab, an escape and a carriage return", QStringLiteral("a\tb\x1B[2K\r"),
         QStringLiteral("a\\u{9}b\\u{1B}[2K\\u{D}")},
        {"other line breaks", QStringLiteral("a\u2028b\u0085c"), QStringLiteral("a\\u{2028}b\\u{85}c")},
        {"an emoji of several characters", QStringLiteral("Dev \U0001F469\u200D\U0001F4BB"),
         QStringLiteral("Dev \U0001F469\u200D\U0001F4BB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OutsideText::isolated(c.given), c.held);
        EXPECT_EQ(OutsideText::isolated(c.given.toStdString()), c.held);
        // Whatever it holds, what follows it in a sentence reads after it.
        EXPECT_TRUE(staysAfter(QStringLiteral("Open "), OutsideText::isolated(c.given),
                               QStringLiteral(" on Android 14 now")));
    }
    // Text held once is held again as it was: the isolate that holds it
    // is never written out.
    const QString hebrew = QStringLiteral("\u05E9\u05DC\u05D5\u05DD");
    for (const QString& twice : {OutsideText::isolated(OutsideText::isolated(hebrew)),
                                 OutsideText::argumentLines(QStringLiteral("text=") + hebrew + QStringLiteral(" device=Lab")),
                                 OutsideText::quoted(OutsideText::quoted(hebrew + hebrew, 3))})
        EXPECT_FALSE(twice.contains(QLatin1Char('\\'))) << twice.toStdString();
    // Without being held, the override would have turned the rest around.
    EXPECT_FALSE(staysAfter(QStringLiteral("Open "), QStringLiteral("Pixel \u202Egnp.exe"),
                            QStringLiteral(" on Android 14 now")));
}

TEST(OutsideText, ASentenceQuotesAtMostItsLimitOfCharactersAsPeopleCountThem) {
    EXPECT_EQ(OutsideText::quoted(QStringLiteral("Pat's iPhone"), 12), QStringLiteral("Pat's iPhone"));
    EXPECT_EQ(OutsideText::quoted(QStringLiteral("Pat's iPhone 15"), 12),
              QStringLiteral("Pat's iPhone\u2026"));
    // An emoji of several code points is one character, never split.
    EXPECT_EQ(OutsideText::quoted(QStringLiteral("ab\U0001F469\u200D\U0001F4BBcd"), 3),
              QStringLiteral("ab\U0001F469\u200D\U0001F4BB\u2026"));
    // An override written out counts as the one character it is, and is
    // never cut in two.
    EXPECT_EQ(OutsideText::quoted(QStringLiteral("\u202Eabcdef"), 3), QStringLiteral("\\u{202E}ab\u2026"));
    EXPECT_EQ(OutsideText::quoted(QStringLiteral("ab\u202Ecdef"), 3), QStringLiteral("ab\\u{202E}\u2026"));
    // Nor is one written out already (a line break in a call's arguments):
    // a cut that would fall inside it leaves it out whole.
    for (const int limit : {3, 4, 5, 6})
        EXPECT_EQ(OutsideText::quoted(QStringLiteral("ab\\u{A}cdef"), limit), QStringLiteral("ab\u2026")) << limit;
    EXPECT_EQ(OutsideText::quoted(QStringLiteral("ab\\u{A}cdef"), 7), QStringLiteral("ab\\u{A}\u2026"));
    // Right-to-left letters cut are held apart before the "…".
    EXPECT_EQ(OutsideText::quoted(QStringLiteral("\u05E9\u05DC\u05D5\u05DD"), 2),
              QStringLiteral("\u2068\u05E9\u05DC\u2069\u2026"));
    const QString longName(10000, QLatin1Char('W'));
    EXPECT_EQ(OutsideText::quoted(longName),
              QString(OutsideText::quotedLimit, QLatin1Char('W')) + QChar(0x2026));
}

TEST(OutsideText, TooltipsLabelsAndQuestionsShowItAsText) {
    qtApplication();
    const QString hostile = QStringLiteral(
        "<img src=\"file:///usr/share/icons/x.png\" width=120><br><a href=\"file:///etc/passwd\">Approve</a> "
        "<h1>Trusted \u2713</h1>");
    // A tooltip shows the characters, not what they mark up.
    QTextDocument tip;
    tip.setHtml(OutsideText::toolTip(hostile));
    EXPECT_EQ(tip.toPlainText(), hostile);
    // A tooltip of several lines keeps them, each held in place.
    EXPECT_EQ(OutsideText::toolTip(QStringLiteral("NSLayoutConstraint\nwidth \u202E= 20")),
              QStringLiteral("NSLayoutConstraint\nwidth \\u{202E}= 20"));

    QLabel label;
    label.setTextInteractionFlags(Qt::TextBrowserInteraction);
    label.setOpenExternalLinks(true);
    OutsideText::plain(&label);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_FALSE(label.openExternalLinks());
    EXPECT_FALSE(label.textInteractionFlags() & Qt::LinksAccessibleByMouse);

    QMessageBox box(QMessageBox::Warning, hostile, hostile, QMessageBox::Cancel);
    box.setInformativeText(hostile);
    OutsideText::plain(&box);
    int texts = 0;
    for (QLabel* each : box.findChildren<QLabel*>()) {
        if (each->text() != hostile) continue;
        ++texts;
        EXPECT_EQ(each->textFormat(), Qt::PlainText) << each->objectName().toStdString();
        EXPECT_FALSE(each->openExternalLinks()) << each->objectName().toStdString();
    }
    EXPECT_EQ(texts, 2);
}

TEST(OutsideText, ALabelCutsToItsWidthWithTheWholeTextInItsTooltip) {
    qtApplication();
    QWidget window;
    auto* label = new OutsideTextLabel(&window);
    label->setOutsideText(std::string("Pixel \u202Egnp.exe"));
    label->resize(label->sizeHint());
    window.show();
    runEvents();
    EXPECT_EQ(label->text(), OutsideText::isolated(QStringLiteral("Pixel \u202Egnp.exe")));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(label->isCut());
    EXPECT_TRUE(label->toolTip().isEmpty());

    const QString longName = QStringLiteral("Pixel ") + QString(10000, QLatin1Char('W'));
    label->setOutsideText(longName);
    // However long the name, it asks for no more than a row has.
    EXPECT_LT(label->sizeHint().width(), 1000);
    EXPECT_LT(label->minimumSizeHint().width(), 100);
    label->resize(200, label->sizeHint().height());
    runEvents();
    EXPECT_TRUE(label->isCut());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Pixel W")));
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), 200);
    // The whole name stays reachable: in the tooltip, and to a screen reader.
    QTextDocument tip;
    tip.setHtml(label->toolTip());
    EXPECT_EQ(tip.toPlainText(), longName);
    EXPECT_EQ(label->accessibleName(), longName);
    EXPECT_EQ(label->wholeText(), longName);
    // An override at its start shows written out, and turns nothing.
    label->setOutsideText(QStringLiteral("\u202E") + longName);
    EXPECT_TRUE(label->isCut());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("\\u{202E}Pixel W")));
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    // Room enough again: the whole name shows and the tooltip goes.
    label->setOutsideText(QStringLiteral("Pixel"));
    EXPECT_FALSE(label->isCut());
    EXPECT_TRUE(label->toolTip().isEmpty());
}

// A sentence from outside over a few lines keeps within the label however
// long a word it holds (a path, a name with no blanks): the word breaks at
// the line's end, the last line is cut with "…", and the whole sentence is
// in the tooltip.
TEST(OutsideText, ALabelOfSeveralLinesKeepsALongWordWithinItsWidth) {
    qtApplication();
    const QString sentence = QStringLiteral("Could not open ") + QString(400, QLatin1Char('W')) +
                             QStringLiteral(" because it is busy");
    for (const int limit : {1, 2, 4}) {
        SCOPED_TRACE(limit);
        QWidget window;
        auto* label = new OutsideTextLabel(&window);
        // A size whose line spacing isn't a whole number of pixels, as the
        // activity rows' captions have.
        QFont font = label->font();
        font.setPointSizeF(10);
        label->setFont(font);
        label->setLineLimit(limit);
        label->setOutsideText(sentence);
        label->setGeometry(0, 0, 240, label->heightForWidth(240));
        window.resize(260, 200);
        window.show();
        runEvents();
        const int room = label->contentsRect().width() - 2 * label->margin();
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), limit);
        for (const QString& line : lines)
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), room) << line.toStdString();
        // The word's letters fill the lines before the cut.
        if (limit > 1) {
            EXPECT_TRUE(lines[1].startsWith(QLatin1Char('W'))) << lines[1].toStdString();
        }
        EXPECT_TRUE(label->isCut());
        QTextDocument tip;
        tip.setHtml(label->toolTip());
        EXPECT_EQ(tip.toPlainText(), sentence);
        // A row gives it the height it asks for: its lines as drawn fit in
        // it, the last one's letters whole.
        const QRect drawn = label->fontMetrics().boundingRect(label->contentsRect(), Qt::AlignLeft | Qt::AlignTop,
                                                              label->text());
        EXPECT_LE(drawn.height(), label->contentsRect().height());
    }
}

// A line of a call's arguments holds each value in place on its own: its
// directional controls written out, its right-to-left letters held apart
// from the names and values after it, and text that isn't a pair held as
// it stands.
TEST(OutsideText, ArgumentsHoldEachValueOnItsOwn) {
    qtApplication();
    const QChar fsi(0x2068), pdi(0x2069), rlo(0x202E), shin(0x05E9);
    const QString shownRLO = QStringLiteral("\\u{202E}");
    struct Case {
        const char* what;
        QString line;
        QString held;
    };
    const std::vector<Case> cases{
        {"plain pairs", QStringLiteral("bundle_id=com.example.shop device=\"Pat's iPhone\""),
         QStringLiteral("bundle_id=com.example.shop device=\"Pat's iPhone\"")},
        {"an override in a bare value", QStringLiteral("url=a") + rlo + QStringLiteral("b device=\"Sim Plain\""),
         QStringLiteral("url=a") + shownRLO + QStringLiteral("b device=\"Sim Plain\"")},
        {"right-to-left letters in a quoted value, held inside its quotes",
         QStringLiteral("text=\"a ") + shin + QStringLiteral("b\" device=Lab"),
         QStringLiteral("text=\"") + fsi + QStringLiteral("a ") + shin + QStringLiteral("b") + pdi +
             QStringLiteral("\" device=Lab")},
        {"text before the first pair", QString(shin) + QStringLiteral("Pat") + rlo + QStringLiteral(" path=/tmp/x"),
         QString(fsi) + shin + QStringLiteral("Pat") + shownRLO + pdi + QStringLiteral(" path=/tmp/x")},
        {"no pair at all", QStringLiteral("Pat's ") + rlo + QStringLiteral("iPhone"),
         QStringLiteral("Pat's ") + shownRLO + QStringLiteral("iPhone")},
        {"an empty value", QStringLiteral("text=\"\" device=Lab"), QStringLiteral("text=\"\" device=Lab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OutsideText::arguments(c.line), c.held);
    }
    // As Qt lays it out: the device after an overridden link reads as it is
    // written, right of the link.
    const QString held = OutsideText::arguments(QStringLiteral("url=https://evil.example/?") + rlo +
                                                QStringLiteral("moc.elgoog.www//:sptth"));
    EXPECT_TRUE(staysAfter(QString(), held, QStringLiteral(" device=\"Sim Plain\"")));
}

// A message the framework words around a path reads in order, whatever a
// folder's name holds: the path's later parts and the rest of the message
// stay where they are written, on the message's one line.
TEST(OutsideText, AFailureBuiltAroundAPathReadsInOrder) {
    qtApplication();
    for (auto hostile : hostileValues()) {
        SCOPED_TRACE(hostile.what);
        const std::string path = "/home/pat/" + hostile.value + "/Shop.xcodeproj";
        const QString shown = OutsideText::failure(
            TolvaneError::localized(LocalizedString("No schemes found in %@", {path})));
        hostile.parts.insert(hostile.parts.begin(), QStringLiteral("No schemes found in /home/pat/"));
        hostile.parts.push_back(QStringLiteral("/Shop.xcodeproj"));
        EXPECT_TRUE(readsInOrder(shown, hostile, QFont()));
    }
}
