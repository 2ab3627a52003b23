// The main window's toolbar and inspector tab icons under a dark palette,
// with the app's own drawings and with the desktop's icon theme: each reads
// against the window as the text does, not as a mid-grey that looks
// disabled, and a disabled one looks unlike an enabled one.
#include <gtest/gtest.h>

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <filesystem>
#include <string>
#include <vector>

#include "LabelsFit.h"
#include "ShellFixture.h"
#include "common/Icons.h"
#include "devicepanel/DevicePanel.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A dark palette as a desktop's dark style gives it.
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), text(0xEE, 0xEE, 0xEE), faint(0x7F, 0x7F, 0x7F);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Mid, QColor(0x25, 0x25, 0x25));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, faint);
    return p;
}

// The colour the icon's drawn pixels average to, weighed by how opaque
// each is; invalid when nothing is drawn.
QColor meanInk(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const double a = qAlpha(p) / 255.0;
            r += qRed(p) * a;
            g += qGreen(p) * a;
            b += qBlue(p) * a;
            weight += a;
        }
    if (weight < 1) return {};
    return QColor(int(r / weight), int(g / weight), int(b / weight));
}

struct IconContrast : ShellFixture {
    QPalette startingPalette;
    QString startingTheme;
    void SetUp() override {
        ShellFixture::SetUp();
        startingPalette = QApplication::palette();
        startingTheme = QIcon::themeName();
    }
    void TearDown() override {
        QApplication::setPalette(startingPalette);
        QIcon::setThemeName(startingTheme);
        ShellFixture::TearDown();
    }
};

}  // namespace

TEST_F(IconContrast, ToolbarAndTabIconsReadAgainstADarkWindow) {
    QApplication::setPalette(darkPalette());
    model->registry()->store(readyPhone("PHONE-DARK", "Desk iPhone"));
    auto* window = qobject_cast<MainWindow*>(windows().open("main"));
    ASSERT_TRUE(window);
    model->select(std::string("PHONE-DARK"));
    window->resize(1280, 900);
    window->show();
    runEvents();
    const QColor background = QApplication::palette().color(QPalette::Window);
    const double textContrast = Icons::contrast(QApplication::palette().color(QPalette::WindowText), background);

    struct Theme {
        const char* name;
        QString theme;
    };
    std::vector<Theme> themes{{"the app's own drawings", QString()}};
    // The desktop's theme, where one is installed.
    if (std::filesystem::exists("/usr/share/icons/Adwaita/index.theme"))
        themes.push_back({"the desktop's icon theme", QStringLiteral("Adwaita")});
    for (const auto& theme : themes) {
        SCOPED_TRACE(theme.name);
        QIcon::setThemeName(theme.theme);
        // The buttons as the window makes them afresh under that theme.
        windows().window("main")->close();
        runEvents();
        window = qobject_cast<MainWindow*>(windows().open("main"));
        ASSERT_TRUE(window);
        window->resize(1280, 900);
        window->show();
        runEvents();
        keepShot(window, QStringLiteral("dark-palette-") + (theme.theme.isEmpty() ? QStringLiteral("own") : theme.theme));

        std::vector<std::pair<std::string, QAbstractButton*>> buttons;
        for (auto* toolbar : window->findChildren<QToolBar*>())
            for (auto* button : toolbar->findChildren<QToolButton*>())
                if (button->isVisibleTo(window) && !button->icon().isNull())
                    buttons.emplace_back("toolbar " + button->accessibleName().toStdString() + " " +
                                             button->toolTip().toStdString(),
                                         button);
        auto* panel = window->content()->inspector();
        for (const auto tab : DevicePanel::stripTabs())
            if (auto* button = panel->stripButton(tab)) buttons.emplace_back("tab " + button->toolTip().toStdString(), button);
        ASSERT_GE(buttons.size(), 3u);

        for (const auto& [what, button] : buttons) {
            SCOPED_TRACE(what);
            const QIcon icon = button->icon();
            const QImage enabled = icon.pixmap(QSize(16, 16), QIcon::Normal).toImage();
            const QColor ink = meanInk(enabled);
            ASSERT_TRUE(ink.isValid());
            // As the text reads, or near it: at least the contrast that
            // graphics need, and half the text's.
            EXPECT_GT(Icons::contrast(ink, background), std::min(3.0, textContrast / 2))
                << ink.name().toStdString() << " on " << background.name().toStdString();
            const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
            EXPECT_NE(disabled.convertToFormat(QImage::Format_ARGB32), enabled.convertToFormat(QImage::Format_ARGB32));
        }
    }
}
