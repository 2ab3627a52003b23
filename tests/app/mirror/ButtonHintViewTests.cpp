// The bubble beside a hovered frame button: what it says for each button,
// in which colours, where it goes beside the button and inside the view,
// and how it fades in and out without ever taking the pointer.
#include <gtest/gtest.h>

#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "common/CommandKeys.h"
#include "common/Theme.h"
#include "mirror/ButtonHintLayout.h"
#include "mirror/ButtonHintView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using Role = DeviceModel::ButtonRole;

// The runs of a rich text with their colours.
struct HintRun {
    std::string text;
    QColor color;
};
std::vector<HintRun> hintRuns(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    std::vector<HintRun> out;
    for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
        const auto fragment = it.fragment();
        out.push_back({fragment.text().toStdString(), fragment.charFormat().foreground().color()});
    }
    return out;
}

bool hintSameColour(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1 && std::abs(a.alpha() - b.alpha()) <= 2;
}

// The key of a Device menu command as the desktop writes it ("Ctrl+Up").
std::string key(const QKeySequence& sequence) { return keyText(sequence).toStdString(); }

std::string hintPlain(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().toStdString();
}

}  // namespace

// Each key named is the one the Device menu's command for the button binds.
TEST(ButtonHintTest, EachButtonSaysItsNameAndHowToUseItFromHere) {
    struct Case {
        Role role;
        bool clickable, onWatch;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {Role::action, true, false, "Silent mode"},
        {Role::action, true, true, std::nullopt},
        {Role::ringSwitch, true, false, "Ring / Silent"},
        {Role::alertSlider, true, false, "Ring / Silent"},
        {Role::volumeUp, true, false, key(volumeUpKey())},
        {Role::volumeUp, false, false, "not clickable"},
        {Role::volumeDown, true, false, key(volumeDownKey())},
        {Role::side, true, true, key(lockKey())},
        {Role::side, true, false, key(lockKey()) + " · hold for Siri"},
        {Role::top, true, false, key(lockKey()) + " · hold for Siri"},
        {Role::home, true, false, key(homeKey())},
        {Role::crown, true, true, key(homeKey())},
        {Role::digitalCrown, true, true, key(homeKey()) + " · scroll to turn"},
        {Role::power, true, false, key(lockKey()) + " · hold for the assistant"},
        {Role::cameraControl, true, false, std::nullopt},
        {Role::cameraControl, false, false, "not clickable"},
        {Role::essentialKey, false, false, "not clickable"},
        {Role::stand, false, false, "not clickable"},
    };
    for (const auto& c : cases) {
        const auto text = ButtonHintLayout::text(c.role, c.clickable, c.onWatch);
        EXPECT_EQ(text.title, DeviceModel::title(c.role));
        EXPECT_EQ(text.detail, c.detail) << text.title;
    }
    for (Role role : {Role::cameraControl, Role::essentialKey, Role::stand})
        EXPECT_FALSE(ButtonHintLayout::isClickable(role));
    for (Role role : {Role::action, Role::side, Role::home, Role::digitalCrown, Role::power})
        EXPECT_TRUE(ButtonHintLayout::isClickable(role));
}

// Title in the label colour, two blanks, the detail in the secondary colour;
// the title alone when there is no detail.
TEST(ButtonHintTest, TheBubblesTextIsTheTitleThenTheDetailInTheSecondaryColour) {
    qtApplication();
    const QString volume = ButtonHintView::text(Role::volumeUp, true, false);
    EXPECT_EQ(hintPlain(volume), "Volume Up  " + key(volumeUpKey()));
    const auto parts = hintRuns(volume);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].text, "Volume Up");
    EXPECT_TRUE(hintSameColour(parts[0].color, Theme::color(Theme::Color::primary)));
    EXPECT_EQ(parts[1].text, "  ");
    EXPECT_EQ(parts[2].text, key(volumeUpKey()));
    EXPECT_TRUE(hintSameColour(parts[2].color, Theme::color(Theme::Color::secondary)))
        << parts[2].color.name(QColor::HexArgb).toStdString() << " "
        << Theme::color(Theme::Color::secondary).name(QColor::HexArgb).toStdString();
    EXPECT_NE(parts[0].color, parts[2].color);

    EXPECT_EQ(hintPlain(ButtonHintView::text(Role::volumeUp, false, false)), "Volume Up  not clickable");
    EXPECT_EQ(hintPlain(ButtonHintView::text(Role::action, true, true)), DeviceModel::title(Role::action));
    // Markup in a title stays text.
    EXPECT_EQ(hintRuns(ButtonHintView::text(Role::action, true, true)).size(), 1u);
}

TEST(ButtonHintTest, TheBubbleGoesBesideTheButtonOnItsOutwardSideAndStaysInTheView) {
    const Rect bounds(0, 0, 400, 300);
    const Size bubble{100, 20};
    struct Case {
        std::string what;
        Rect control;
        Vector outward;
        Size size;
        Point expected;
    };
    const Case cases[] = {
        {"left button, room on the left", Rect(150, 100, 4, 30), {-1, 0}, bubble, {40, 105}},
        // 40 points of margin, less than the bubble plus 14: to the right.
        {"left button at the left edge", Rect(40, 100, 4, 30), {-1, 0}, bubble, {54, 105}},
        {"right button", Rect(200, 100, 4, 30), {1, 0}, bubble, {214, 105}},
        {"right button at the right edge", Rect(350, 100, 4, 30), {1, 0}, bubble, {240, 105}},
        {"top button", Rect(150, 100, 40, 4), {0, -1}, bubble, {120, 70}},
        {"top button at the top edge", Rect(150, 20, 40, 4), {0, -1}, bubble, {120, 34}},
        // A round Home button: below, or above when it would end less than
        // 4 points above the bottom.
        {"home button", Rect(180, 200, 40, 40), {0, 1}, bubble, {150, 250}},
        {"home button near the bottom", Rect(180, 250, 40, 40), {0, 1}, bubble, {150, 220}},
        {"clamped into the view", Rect(10, 140, 4, 30), {0, 1}, bubble, {4, 180}},
        // Wider than the view less 8 points: pinned 4 points inside the right edge.
        {"too wide", Rect(150, 100, 4, 30), {1, 0}, {420, 20}, {-24, 105}},
    };
    for (const auto& c : cases) {
        const Point at = ButtonHintLayout::origin(c.size, c.control, c.outward, bounds);
        EXPECT_DOUBLE_EQ(at.x, c.expected.x) << c.what;
        EXPECT_DOUBLE_EQ(at.y, c.expected.y) << c.what;
    }
}

// Shown, the bubble sits where the layout says with the label's size plus
// its padding, is named by what it says, fades in and lets clicks through;
// hidden, it fades out and is gone, and hiding a hidden bubble starts
// nothing. Before it first shows, it isn't there at all.
TEST(ButtonHintTest, TheBubbleFadesInWhereItIsPlacedAndOutAndNeverTakesThePointer) {
    qtApplication();
    QWidget view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* hint = new ButtonHintView(&view);
    EXPECT_EQ(hint->alpha(), 0);
    EXPECT_FALSE(hint->isVisible());
    hint->hide();
    EXPECT_FALSE(hint->isFading());

    const Rect control(300, 100, 4, 30);
    const QString text = ButtonHintView::text(Role::volumeUp, true, false);
    hint->show(text, control, {-1, 0}, Rect(0, 0, 400, 300));
    EXPECT_EQ(hint->alpha(), 1);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QSize size = hint->size();
    EXPECT_GT(size.width(), 16);
    const Point expected = ButtonHintLayout::origin({double(size.width()), double(size.height())}, control, {-1, 0},
                                                    Rect(0, 0, 400, 300));
    EXPECT_EQ(hint->pos(), QPoint(qRound(expected.x), qRound(expected.y)));
    EXPECT_EQ(hint->geometry().right() + 1 + 10, 300);
    EXPECT_EQ(hintPlain(hint->shownText()), "Volume Up  " + key(volumeUpKey()));
    EXPECT_EQ(hint->accessibleName().toStdString(), "Volume Up " + key(volumeUpKey()));
    EXPECT_TRUE(runEventsUntil([&] { return !hint->isFading(); }));

    hint->hide();
    EXPECT_EQ(hint->alpha(), 0);
    EXPECT_TRUE(hint->isFading());
    EXPECT_TRUE(hint->isVisible()) << "gone only once faded";
    EXPECT_TRUE(runEventsUntil([&] { return !hint->isFading(); }));
    EXPECT_FALSE(hint->isVisible());
    hint->hide();
    EXPECT_FALSE(hint->isFading());
}
