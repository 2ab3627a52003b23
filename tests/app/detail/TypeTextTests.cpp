// Typing a composed text into the device through the side bar's popover,
// over a real session and a recording engine: Return or "Type" sends the
// text and closes the popover at once, an empty text sends nothing, "Paste
// from Mac" appends only text, a failed send keeps the text for the next
// opening, and sending clears the warning over the control bar first.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DetailRig.h"
#include "detail/TypeTextButton.h"
#include "detail/TypeTextPopover.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct TypeTextFixture : ::testing::Test {
    void SetUp() override {
        qtApplication();
        button = std::make_unique<TypeTextButton>(rig.session);
        button->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(button.get()));
        // The engine takes input from the start.
        ASSERT_TRUE(rig.report(detailStatus(EngineStatus::Phase::streaming, "Live")));
    }
    void TearDown() override { engineHeld(false); }

    TypeTextPopover* open() {
        QTest::mouseClick(button.get(), Qt::LeftButton);
        EXPECT_TRUE(button->showing());
        auto* popover = button->popover();
        EXPECT_TRUE(popover);
        if (popover) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(popover));
            EXPECT_TRUE(runEventsUntil([&] { return popover->field()->hasFocus(); }));
        }
        return popover;
    }
    std::vector<std::string> typed() const {
        std::vector<std::string> out;
        for (const auto& call : rig.engine->calls("type")) out.push_back(call.text);
        return out;
    }
    void engineHeld(bool held) { rig.engine->holdTyping(held); }

    DetailRig rig;
    std::unique_ptr<TypeTextButton> button;
};

TEST_F(TypeTextFixture, ReturnSendsTheTextAndClosesThePopoverAtOnce) {
    EXPECT_EQ(button->accessibleName(), "Type Text");
    EXPECT_EQ(button->toolTip(), "Type text on Detail iPhone");
    auto* popover = open();
    ASSERT_TRUE(popover);
    QPointer<TypeTextPopover> watched = popover;
    // Nothing to send yet: the button is off and Return does nothing.
    EXPECT_FALSE(popover->typeButton()->isEnabled());
    QTest::keyClick(popover->field(), Qt::Key_Return);
    EXPECT_TRUE(watched && watched->isVisible());

    engineHeld(true);
    QTest::keyClicks(popover->field(), "hello there");
    EXPECT_TRUE(popover->typeButton()->isEnabled());
    QTest::keyClick(popover->field(), Qt::Key_Return);
    // Closed before the typing ends.
    ASSERT_TRUE(runEventsUntil([&] { return !watched || !watched->isVisible(); }));
    EXPECT_FALSE(button->showing());
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->typingStarted(); }));
    engineHeld(false);
    ASSERT_TRUE(runEventsUntil([&] { return !typed().empty(); }));
    EXPECT_EQ(typed(), std::vector<std::string>{"hello there"});
    EXPECT_EQ(rig.sessionFeatures, std::vector<std::string>{"type_text"});

    // The "Type" button does the same; a new popover starts empty.
    popover = open();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->text().isEmpty());
    QTest::keyClicks(popover->field(), "again");
    QTest::mouseClick(popover->typeButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return typed().size() == 2; }));
    EXPECT_EQ(typed().back(), "again");
}

TEST_F(TypeTextFixture, AFailedSendComesBackTheNextTimeThePopoverOpens) {
    rig.engine->failTyping(true);
    auto* popover = open();
    ASSERT_TRUE(popover);
    popover->setText("keep me");
    popover->send();
    ASSERT_TRUE(runEventsUntil([&] { return rig.session->unsentText().get().has_value(); }));
    EXPECT_EQ(*rig.session->unsentText().get(), "keep me");
    ASSERT_TRUE(rig.session->actionWarning().get());
    EXPECT_NE(rig.session->actionWarning().get()->title.find("type the text"), std::string::npos);

    rig.engine->failTyping(false);
    popover = open();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->text(), "keep me");
    EXPECT_EQ(rig.session->unsentText().get(), std::nullopt);
}

TEST_F(TypeTextFixture, SendingClearsTheWarningOverTheControlBarFirst) {
    rig.session->showActionWarning("Couldn't press Home", std::runtime_error("no Home button"));
    ASSERT_TRUE(rig.session->actionWarning().get());
    engineHeld(true);
    auto* popover = open();
    ASSERT_TRUE(popover);
    popover->setText("x");
    popover->send();
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->typingStarted(); }));
    EXPECT_EQ(rig.session->actionWarning().get(), std::nullopt);
}

TEST_F(TypeTextFixture, PasteFromMacAppendsOnlyText) {
    auto* popover = open();
    ASSERT_TRUE(popover);
    popover->setText("x");
    QGuiApplication::clipboard()->setText("abc");
    QTest::mouseClick(popover->pasteButton(), Qt::LeftButton);
    EXPECT_EQ(popover->text(), "xabc");

    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    popover->pasteFromMac();
    EXPECT_EQ(popover->text(), "xabc");
    EXPECT_TRUE(typed().empty());  // pasting sends nothing
}

TEST_F(TypeTextFixture, TheButtonClosesTheOpenPopover) {
    auto* popover = open();
    ASSERT_TRUE(popover);
    QPointer<TypeTextPopover> watched = popover;
    button->setShowing(false);
    ASSERT_TRUE(runEventsUntil([&] { return !watched || !watched->isVisible(); }));
    EXPECT_FALSE(button->showing());
    // Closed any other way, the button knows too.
    popover = open();
    ASSERT_TRUE(popover);
    popover->close();
    EXPECT_FALSE(button->showing());
}

}  // namespace
