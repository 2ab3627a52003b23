#pragma once
// The app's type faces and semantic colours, over Qt's fonts and palette,
// so that every window speaks the same visual language. Dark mode follows
// the desktop: the colours come from the application palette in use.
//
//   label->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
//   Theme::setForeground(label, Theme::Color::secondary);
#include <QtGui/QColor>
#include <QtGui/QFont>

class QWidget;

namespace tolvane::Theme {

enum class TextStyle { largeTitle, title, title2, title3, headline, subheadline, body, callout, footnote, caption };

// The text style's font, in the default or the monospaced design; a weight
// of -1 keeps the style's own. Sizes follow the desktop's text size: each
// style keeps its proportion to the application's font, growing and
// shrinking with it.
QFont font(TextStyle style, int weight = -1);
QFont monospacedFont(TextStyle style, int weight = -1);
// The system font at a size given in points at a 9-point application font,
// at the desktop's text size (at 18 points, twice it).
QFont systemFont(double pointSize, int weight = -1);
// Its size in points at the desktop's text size.
double pointSize(TextStyle style);

enum class Color { primary, secondary, tertiary, accent, red, orange, green, yellow, purple, separator, windowBackground };
QColor color(Color color);
// Whether the palette in use is dark.
bool isDark();

// A widget's text colour.
void setForeground(QWidget* widget, Color color, double opacity = 1.0);

}  // namespace tolvane::Theme
