// Where the approval sheet stands in the main window as it mirrors phones: a
// person taps the phone's picture all day, and a sheet that maps there takes
// their next tap. At the default size and at a large one, with one phone in
// the detail view and two on the canvas, the pointer resting on a phone's
// picture, the sheet that comes maps clear of every drawn screen and of the
// pointer, and says so; so does it with the pointer resting off every phone,
// where the sheet would first stand. Where no such place is (two phones fill
// a default window's canvas, on a screen with no room beside it), no tap on
// the sheet over the phone is a look, near or far from the one that brought
// the user: the person is still tapping the phone, and their Return answers
// nothing; a click on a button once the pointer has left the sheet, come
// back and rested there answers. The sheet's answers then stand beside the
// phones' pictures. A sheet moved over the phone, or a window moved under
// it, is judged to stand over it from then on. F6 from a device's own window
// brings the user to the sheet.
#include <gtest/gtest.h>

#include <QtGui/QCursor>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LiveMirrors.h"
#include "agent/ApprovalSheet.h"
#include "agent/ApprovalSheetPresenter.h"
#include "appmodel/ToolCallService.h"
#include "foundation/Task.h"
#include "mirror/DeviceScreenView.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct Layout {
    const char* name;
    int width, height;
    bool canvas;  // two phones on the canvas, else one in the detail view
    bool clear;   // whether there is room for the sheet off the screens
    // The pointer rests off every phone, where the sheet would first stand
    // (the window's top right corner), else on a phone's picture.
    bool pointerOffPhones = false;
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

struct ApprovalPlacementFixture : LiveMirrorsFixture, ::testing::WithParamInterface<Layout> {
    void TearDown() override {
        if (call) {
            model->approvals()->answerOldest(false, false);
            EXPECT_TRUE(runEventsUntil([&] { return call->waitFor(std::chrono::milliseconds(0)); }));
        }
        LiveMirrorsFixture::TearDown();
    }
    // The drawn screens of the window's mirrors, on the desktop.
    static std::vector<QRect> drawnScreens(QWidget* window) {
        std::vector<QRect> screens;
        for (auto* mirror : window->findChildren<DeviceScreenView*>())
            if (mirror->isVisible() && !mirror->drawnScreen().isEmpty())
                screens.emplace_back(mirror->mapToGlobal(mirror->drawnScreen().topLeft()),
                                     mirror->drawnScreen().size());
        return screens;
    }
    // An agent asks to set the clipboard.
    void ask() {
        auto held = model;
        call = Task<std::optional<std::string>>::spawn(
            [held] { return held->toolCalls().authorizeToolCall({"set_clipboard", "text=<10 characters>"}, false); });
    }
    // Whether the call is still waiting once the app has dealt with what
    // came before.
    bool waiting() {
        runEvents();
        return !call->waitFor(std::chrono::milliseconds(0));
    }
    // Waits out the sheet's arming interval, or the pointer's rest, from
    // now, on the app's clock.
    void waitOut(std::chrono::milliseconds interval) {
        const auto from = model->clock()->monotonic();
        ASSERT_TRUE(runEventsUntil([&] { return model->clock()->monotonic() >= from + interval; }));
    }
    void standStill() { waitOut(ApprovalSheet::armingInterval); }
    void rest() { waitOut(ApprovalSheetState::pointerRest); }
    // The main window laid out as `layout` says, its phones drawn and
    // standing still: where they are drawn.
    std::vector<QRect> layOut(const Layout& layout, MainWindow*& main) {
        std::vector<QRect> screens;
        [&] {
            const std::vector<std::string> phones = layout.canvas ? std::vector<std::string>{"PHONE-A", "PHONE-B"}
                                                                  : std::vector<std::string>{"PHONE-A"};
            for (const auto& udid : phones) model->registry()->store(readyPhone(udid, "Phone " + udid));
            if (layout.canvas)
                for (const auto& udid : phones) model->addToCanvas(udid);
            main = qobject_cast<MainWindow*>(windows().open("main"));
            ASSERT_TRUE(main && QTest::qWaitForWindowExposed(main));
            main->resize(layout.width, layout.height);
            main->move(0, 0);
            if (!layout.canvas) {
                model->select(phones.front());
                model->startMirroring(phones.front());
                ASSERT_TRUE(
                    runEventsUntil([&] { return main->content()->route() == DetailRoute::Detail::deviceDetail; }));
            }
            for (const auto& udid : phones) ASSERT_NO_FATAL_FAILURE(goLive(udid));
            main->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(main));
            // Every phone drawn, and where they are drawn standing still
            // (the canvas may still lay its tiles out once more as the
            // window settles).
            ASSERT_TRUE(runEventsUntil([&] {
                const auto now = drawnScreens(main);
                const bool still = now.size() == phones.size() && now == screens;
                screens = now;
                return still;
            })) << screens.size() << " screens drawn";
        }();
        return screens;
    }
    std::optional<Task<std::optional<std::string>>> call;
};

TEST_P(ApprovalPlacementFixture, TheSheetMapsClearOfEveryDrawnScreenAndThePointer) {
    const Layout& layout = GetParam();
    MainWindow* main = nullptr;
    const std::vector<QRect> screens = layOut(layout, main);
    ASSERT_FALSE(screens.empty());
    // The pointer rests on a phone's picture, where the person taps; or
    // off them, in the window's top right corner, the first place clear of
    // the phone the sheet would stand.
    const QPoint pointer = layout.pointerOffPhones ? main->mapToGlobal(QPoint(main->width() - 60, 24))
                                                   : screens.front().center();
    if (layout.pointerOffPhones) {
        for (const QRect& screen : screens) ASSERT_FALSE(screen.contains(pointer));
    }
    QCursor::setPos(pointer);

    ask();
    auto* presenter = main->approvals();
    ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }));
    ApprovalSheet* sheet = presenter->sheet();
    const QRect at = sheet->frameGeometry();
    const auto where = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    EXPECT_FALSE(at.contains(pointer)) << "the sheet at " << where(at) << " is under the pointer";
    EXPECT_EQ(sheet->isPlacedClear(), layout.clear);
    if (layout.clear) {
        for (const QRect& screen : drawnScreens(main))
            EXPECT_FALSE(at.intersects(screen)) << "the sheet at " << where(at) << " meets a screen at " << where(screen);
        return;
    }
    // Over the phones, its answers stand beside them, where a tap aimed at
    // a phone misses them.
    const auto shown = drawnScreens(main);
    for (QPushButton* button : {sheet->denyButton(), sheet->alwaysAllowButton(), sheet->allowOnceButton()}) {
        if (button->isHidden()) continue;
        const QRect answer(button->mapToGlobal(QPoint()), button->size());
        for (const QRect& screen : shown)
            EXPECT_FALSE(answer.intersects(screen))
                << button->text().toStdString() << " at " << where(answer) << " meets a screen at " << where(screen);
    }
    // The person moves to the phone's picture under the sheet and taps it,
    // once the sheet has stood still: that brings them.
    const auto under = std::find_if(shown.begin(), shown.end(), [&](const QRect& s) { return s.intersects(at); });
    ASSERT_NE(under, shown.end()) << "the sheet at " << where(at) << " is clear of the screens";
    const QPoint tap = (*under & at).center();
    QCursor::setPos(tap);
    ASSERT_NO_FATAL_FAILURE(standStill());
    QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->mapFromGlobal(tap));
    ASSERT_TRUE(runEventsUntil([&] { return !sheet->awaitsUser() && sheet->isVisible() && sheet->isModal(); }));
    ASSERT_TRUE(runEventsUntil([&] { return sheet->isArmed(); }));
    // They tap again, where they were and a little beside, and press
    // Return: nothing answers.
    for (const int offset : {0, 3, 30}) {
        SCOPED_TRACE(std::to_string(offset) + " px from the tap that brought them");
        const QPoint again = tap + QPoint(offset, tap.y() > at.center().y() ? -offset : offset);
        QCursor::setPos(again);
        QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->mapFromGlobal(again));
        EXPECT_FALSE(sheet->isLookedAt());
        ASSERT_TRUE(runEventsUntil([&] { return sheet->isArmed(); }));
        QTest::keyClick(sheet, Qt::Key_Return);
        EXPECT_TRUE(waiting()) << "a tap on the sheet over the phone was taken for a look";
        EXPECT_FALSE(sheet->isLookedAt());
    }
    // Off the sheet and back onto Deny, resting there, a click answers.
    pointerOffAndOnto(sheet, sheet->denyButton());
    ASSERT_NO_FATAL_FAILURE(rest());
    QTest::mouseClick(sheet->denyButton(), Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return call->waitFor(std::chrono::milliseconds(0)); }));
    EXPECT_TRUE(call->value().has_value()) << "Deny allowed the call";
}

// The user works in a phone's own window as an agent asks: no sheet shows
// there (nor over the main window behind), and F6 in that window brings them
// to the main window's sheet, with the keyboard, clear of the phones.
TEST_F(ApprovalPlacementFixture, FSixInADeviceWindowBringsTheUserToTheWaitingSheet) {
    const auto [main, own] = mainAndOwnWindows();
    ASSERT_TRUE(main && own);
    own->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(own));

    ask();
    ASSERT_TRUE(runEventsUntil([&] { return !model->approvals()->pending().get().empty(); }));
    runEvents();
    auto* presenter = main->approvals();
    EXPECT_FALSE(presenter->sheet()) << "a sheet showed while the user was in the device's window";
    EXPECT_EQ(QApplication::activeWindow(), own);

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : own, Qt::Key_F6);
    ASSERT_TRUE(runEventsUntil([&] {
        return presenter->sheet() && presenter->sheet()->isVisible() && presenter->sheet()->isModal() &&
               !presenter->sheet()->awaitsUser();
    }));
    EXPECT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == presenter->sheet(); }))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    EXPECT_TRUE(presenter->sheet()->isPlacedClear());
    EXPECT_TRUE(waiting());
}

// A sheet placed clear of the phone, then moved over its picture (dragged
// by its title bar), or with the window under it moved so that the phone
// lies under it: from then on it stands over the phone, and the person's
// taps there, on a button or beside, and their Return answer nothing. Moved
// back, it stands clear again.
using ApprovalMovedFixture = ApprovalPlacementFixture;

TEST_P(ApprovalMovedFixture, WhetherTheSheetStandsClearIsJudgedAgainAsItOrTheWindowUnderItMoves) {
    MainWindow* main = nullptr;
    const std::vector<QRect> screens = layOut(GetParam(), main);
    ASSERT_FALSE(screens.empty());
    const QRect phone = screens.front();
    QCursor::setPos(main->mapToGlobal(QPoint(12, main->height() - 12)));
    ask();
    auto* presenter = main->approvals();
    ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }));
    ApprovalSheet* sheet = presenter->sheet();
    ASSERT_TRUE(sheet->isPlacedClear());
    const QPoint placed = sheet->pos();
    const QPoint mainAt = main->pos();
    // Where the middle of the phone's picture would be under the sheet's.
    const auto overPhone = [&] { return sheet->frameGeometry().center() - phone.center(); };
    struct Move {
        const char* what;
        std::function<void()> move, back;
    };
    const std::vector<Move> moves{
        {"the sheet moved over the phone", [&] { sheet->move(placed - overPhone()); },
         [&] { sheet->move(placed); }},
        {"the main window moved under the sheet", [&] { main->move(mainAt + overPhone()); },
         [&] { main->move(mainAt); }},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        m.move();
        ASSERT_TRUE(runEventsUntil([&] { return !sheet->isPlacedClear(); }))
            << "still judged clear, the sheet at " << sheet->frameGeometry().x() << ","
            << sheet->frameGeometry().y();
        ASSERT_NO_FATAL_FAILURE(standStill());
        const QPoint tap = sheet->frameGeometry().center();
        if (sheet->awaitsUser()) {
            QCursor::setPos(tap);
            QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->mapFromGlobal(tap));
            ASSERT_TRUE(runEventsUntil([&] { return !sheet->awaitsUser() && sheet->isVisible() && sheet->isModal(); }));
        }
        ASSERT_TRUE(runEventsUntil([&] { return sheet->isArmed(); }));
        // Two taps, one beside the buttons and one on Allow Once, then Return.
        QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->mapFromGlobal(tap));
        ASSERT_TRUE(runEventsUntil([&] { return sheet->isArmed(); }));
        QTest::mouseClick(sheet->allowOnceButton(), Qt::LeftButton);
        ASSERT_TRUE(runEventsUntil([&] { return sheet->isArmed(); }));
        QTest::keyClick(sheet, Qt::Key_Return);
        EXPECT_TRUE(waiting()) << "a tap on the sheet moved over the phone was taken for a look";
        EXPECT_FALSE(sheet->isLookedAt());
        EXPECT_EQ(sheet->goToLabel()->text(), ApprovalSheet::pointText());
        m.back();
        EXPECT_TRUE(runEventsUntil([&] { return sheet->isPlacedClear(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ApprovalMovedFixture,
                         ::testing::Values(Layout{"Default1280x900OnePhone", 1280, 900, false, true}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Layouts, ApprovalPlacementFixture,
                         ::testing::Values(Layout{"Default1280x900OnePhone", 1280, 900, false, true},
                                           Layout{"Large1920x1200OnePhone", 1920, 1200, false, true},
                                           Layout{"Default1280x900TwoOnTheCanvas", 1280, 900, true, false},
                                           Layout{"Large1920x1200TwoOnTheCanvas", 1920, 1200, true, true},
                                           Layout{"Large1920x1200OnePhonePointerOffIt", 1920, 1200, false, true,
                                                  true}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
