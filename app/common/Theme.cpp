#include "common/Theme.h"

#include <algorithm>

#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace tolvane::Theme {

namespace {

struct StyleFace {
    double points;
    int weight;
};

// The styles' sizes are given in points at the general font most desktops
// start with (11 points), and each keeps its proportion to the desktop's
// general font when the desktop's is larger: a larger text size on the
// desktop makes every text larger by as much. A smaller one (or Qt's own
// 9 points, when no platform theme names a font) keeps these sizes, the
// least the views are laid out and read at.
constexpr double referencePoints = 11;

StyleFace styleFace(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle: return {26, QFont::Normal};
        case TextStyle::title: return {22, QFont::Normal};
        case TextStyle::title2: return {17, QFont::Normal};
        case TextStyle::title3: return {15, QFont::Normal};
        case TextStyle::headline: return {13, QFont::DemiBold};
        case TextStyle::subheadline: return {11, QFont::Normal};
        case TextStyle::body: return {13, QFont::Normal};
        case TextStyle::callout: return {12, QFont::Normal};
        case TextStyle::footnote: return {10, QFont::Normal};
        case TextStyle::caption: return {10, QFont::Normal};
    }
    return {13, QFont::Normal};
}

QPalette palette() { return QGuiApplication::palette(); }

// The desktop's general font's size in points, however it was given.
double desktopPoints() {
    const QFont general = QGuiApplication::font();
    if (general.pointSizeF() > 0) return general.pointSizeF();
    return QFontInfo(general).pointSizeF();
}

// A size given at the reference font, at the desktop's text size.
double scaled(double points) { return points * std::max(1.0, desktopPoints() / referencePoints); }

}  // namespace

double pointSize(TextStyle style) { return scaled(styleFace(style).points); }

QFont font(TextStyle style, int weight) {
    const auto face = styleFace(style);
    QFont font = QGuiApplication::font();
    font.setPointSizeF(scaled(face.points));
    font.setWeight(static_cast<QFont::Weight>(weight >= 0 ? weight : face.weight));
    return font;
}

QFont monospacedFont(TextStyle style, int weight) {
    QFont font = Theme::font(style, weight);
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QFont systemFont(double points, int weight) {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(scaled(points));
    if (weight >= 0) font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

bool isDark() {
    const QColor window = palette().color(QPalette::Window);
    return window.lightnessF() < 0.5;
}

QColor color(Color which) {
    const QPalette p = palette();
    const bool dark = isDark();
    switch (which) {
        case Color::primary: return p.color(QPalette::WindowText);
        case Color::secondary: {
            QColor c = p.color(QPalette::WindowText);
            c.setAlphaF(0.55);
            return c;
        }
        case Color::tertiary: {
            QColor c = p.color(QPalette::WindowText);
            c.setAlphaF(0.3);
            return c;
        }
        case Color::accent: return p.color(QPalette::Highlight);
        case Color::red: return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
        case Color::orange: return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
        case Color::green: return dark ? QColor(48, 209, 88) : QColor(40, 205, 65);
        case Color::yellow: return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
        // The agents' colour, whatever the desktop's highlight is.
        case Color::purple: return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
        case Color::separator: return p.color(QPalette::Mid);
        case Color::windowBackground: return p.color(QPalette::Window);
    }
    return p.color(QPalette::WindowText);
}

void setForeground(QWidget* widget, Color which, double opacity) {
    QPalette p = widget->palette();
    QColor c = color(which);
    c.setAlphaF(c.alphaF() * opacity);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    widget->setPalette(p);
}

}  // namespace tolvane::Theme
