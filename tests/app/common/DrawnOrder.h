#pragma once
// Where Qt's own text layout draws each character of a line: the order
// people see, whatever the line's directional controls do to it.
//
//   EXPECT_TRUE(drawnInOrderAfterTheRest(label->text(), "device=Lab-1", label->font()));
#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QTextLayout>
#include <algorithm>
#include <string>
#include <vector>

namespace tolvane::testing {

// Where the cursor stands before each character of a line, as Qt lays the
// line out in the font: left of a letter that reads left to right, right of
// one that reads right to left.
inline std::vector<qreal> cursorPlaces(const QString& text, const QFont& font = QFont()) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    std::vector<qreal> places;
    for (int i = 0; i <= text.size(); ++i) places.push_back(line.cursorToX(i));
    return places;
}

// Whether `piece` is drawn in `line` as it reads, left to right, each of its
// letters right of the one before, and right of everything the line holds
// before it.
inline ::testing::AssertionResult drawnInOrderAfterTheRest(const QString& line, const QString& piece,
                                                           const QFont& font) {
    const qsizetype at = line.indexOf(piece);
    if (at < 0) return ::testing::AssertionFailure() << "no " << piece.toStdString();
    const auto places = cursorPlaces(line, font);
    qreal before = 0;
    for (qsizetype i = 0; i < at; ++i) before = std::max(before, places[std::size_t(i)]);
    // The place between the piece and what comes before it may belong to
    // either: its letters after the first are looked at.
    for (qsizetype i = at + 1; i < at + piece.size(); ++i) {
        const qreal x = places[std::size_t(i)];
        if (x <= before || x <= places[std::size_t(i - 1)])
            return ::testing::AssertionFailure()
                   << "\"" << QString(line.at(i)).toStdString() << "\" of " << piece.toStdString() << " drawn at " << x
                   << ", after " << places[std::size_t(i - 1)] << " (the rest reaches " << before << ")";
    }
    return ::testing::AssertionSuccess();
}

// Whether the whole line is drawn in the order it is written, each
// character at or right of the one before, on one line: true of a line of
// left-to-right letters whatever directional controls or line breaks a
// value in it held.
inline ::testing::AssertionResult drawnInOrder(const QString& line, const QFont& font) {
    for (const QChar breaks : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029), QChar(0x85)})
        if (line.contains(breaks))
            return ::testing::AssertionFailure() << "a line break (U+" << std::hex << int(breaks.unicode()) << ") in "
                                                 << line.toStdString();
    const auto places = cursorPlaces(line, font);
    for (qsizetype i = 1; i < line.size(); ++i)
        if (places[std::size_t(i)] < places[std::size_t(i - 1)])
            return ::testing::AssertionFailure() << "\"" << QString(line.at(i)).toStdString() << "\" (at " << i
                                                 << ") drawn left of the character before it in " << line.toStdString();
    return ::testing::AssertionSuccess();
}

// Outside values that would turn text around or break a line if a view
// showed them as they are, each with its parts that must read in order
// wherever it is shown.
struct HostileValue {
    const char* what;
    std::string value;
    std::vector<QString> parts;
};
inline std::vector<HostileValue> hostileValues() {
    return {
        {"an override", "\u202Egnp.exe \U0001F600 end",
         {QStringLiteral("gnp.exe"), QStringLiteral("\U0001F600"), QStringLiteral("end")}},
        {"an isolate left open, then an override", "\u2066Lab \u202Eevil",
         {QStringLiteral("Lab"), QStringLiteral("evil")}},
        {"a line break", "two\nlines", {QStringLiteral("two"), QStringLiteral("lines")}},
        {"a line separator", "para\u2028graph", {QStringLiteral("para"), QStringLiteral("graph")}},
    };
}

// Whether the line shows the value's parts in their order, drawn in the
// order written on one line (drawnInOrder), with none of its directional
// controls left to act.
inline ::testing::AssertionResult readsInOrder(const QString& line, const HostileValue& hostile,
                                               const QFont& font) {
    qsizetype from = 0;
    for (const QString& part : hostile.parts) {
        const qsizetype at = line.indexOf(part, from);
        if (at < 0)
            return ::testing::AssertionFailure() << "no \"" << part.toStdString() << "\" in order in "
                                                 << line.toStdString();
        from = at + part.size();
    }
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2067))
            return ::testing::AssertionFailure() << "a directional control (U+" << std::hex << int(u)
                                                 << ") left in " << line.toStdString();
    }
    return drawnInOrder(line, font);
}

}  // namespace tolvane::testing
