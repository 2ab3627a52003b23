// The window's texts at the desktop's text size: with the application's
// font larger, as the desktop's platform theme sets it for a larger text
// size, the texts the views size themselves (a row's name, an Info value, a
// check box's text, the filter) grow with it as menus and buttons do; with a
// smaller one they keep the sizes they have at the usual one.
#include <gtest/gtest.h>

#include <QtGui/QFontInfo>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>
#include <functional>
#include <map>
#include <memory>

#include "QtTestSupport.h"
#include "ShellFixture.h"
#include "common/OutsideText.h"
#include "devicepanel/InfoTab.h"
#include "devicepanel/InfoTabRow.h"
#include "shell/ViewScreenView.h"
#include "sidebar/DeviceRow.h"
#include "sidebar/FilterField.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct TextSizes : ShellFixture {
    QFont startingFont;
    void SetUp() override {
        ShellFixture::SetUp();
        startingFont = QApplication::font();
        model->registry()->store(readyPhone("PHONE-SIZES", "Desk iPhone"));
        model->select(std::string("PHONE-SIZES"));
    }
    void TearDown() override {
        QApplication::setFont(startingFont);
        ShellFixture::TearDown();
    }

    // The size in pixels a widget made at the application's font of
    // `points` draws its text in.
    double drawnPoints(double points, const std::function<QWidget*(QWidget*)>& make) {
        QFont font = startingFont;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QWidget* text = make(&window);
        for (auto* view : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) layout->addWidget(view);
        window.resize(420, 640);
        window.show();
        runEvents();
        return QFontInfo(text->font()).pixelSize();
    }
};

}  // namespace

TEST_F(TextSizes, TheViewsTextsFollowTheApplicationsFont) {
    struct Text {
        const char* what;
        // Makes the view in the window; gives the widget whose text is measured.
        std::function<QWidget*(QWidget*)> make;
    };
    const std::vector<Text> texts{
        {"the sidebar row's name",
         [&](QWidget* window) -> QWidget* {
             auto* row = new DeviceRow(*model->registry()->device("PHONE-SIZES"), nullptr, std::nullopt, false, window);
             return row->nameLabel();
         }},
        {"the Info tab's Name value",
         [&](QWidget* window) -> QWidget* {
             auto* pane = new DeviceInfoPane(model, window);
             runEvents();
             for (auto* row : pane->findChildren<InfoTabRow*>())
                 if (row->labelText() == QStringLiteral("Name")) return row->value();
             return pane;
         }},
        {"the device page's check box",
         [&](QWidget* window) -> QWidget* {
             auto* page = new ViewScreenView(
                 {model->autoMirror(), [model = model](bool on) { model->setAutoMirror(on); },
                  [model = model](const std::string& udid) { model->startMirroring(udid); }},
                 *model->registry()->device("PHONE-SIZES"), window);
             return page->findChild<QCheckBox*>(QStringLiteral("autoMirror"));
         }},
        {"the sidebar's filter",
         [&](QWidget* window) -> QWidget* {
             return (new FilterField(QStringLiteral("Filter"), window))->field();
         }},
    };
    // Against the size most desktops start at.
    constexpr double usual = 11;
    for (const auto& text : texts) {
        SCOPED_TRACE(text.what);
        const double atUsual = drawnPoints(usual, text.make);
        ASSERT_GT(atUsual, 0);
        struct Size {
            double points;
            bool grows;
        };
        for (const Size size : {Size{15, true}, Size{9, false}, Size{22, true}}) {
            SCOPED_TRACE(size.points);
            const double drawn = drawnPoints(size.points, text.make);
            // A font is drawn at whole pixels, the usual one too: a pixel
            // and a half either way of the proportion is their rounding.
            if (size.grows) {
                EXPECT_GE(drawn, atUsual * size.points / usual - 1.5);
            } else {
                EXPECT_GE(drawn, atUsual - 1.5);
                EXPECT_LE(drawn, atUsual + 1.5);
            }
        }
    }
}
