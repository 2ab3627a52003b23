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

}  // namespace tolvane::testing
