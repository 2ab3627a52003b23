// Alt letters for menu items: the first letter of a word that no other item
// of the menu has taken, else another letter of the title; a letter an
// item marks already is kept and taken; hidden items and separators take
// none; every menu the app opens from the keyboard is marked as it opens
// (and one opened with the mouse shows no letters), while the one who asked
// for it lives.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>
#include <memory>
#include <set>

#include "QtTestSupport.h"
#include "common/Mnemonics.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(Mnemonics, ATitleTakesTheFirstFreeLetterOfAWordElseAnyOther) {
    struct Case {
        const char* text;
        std::set<QChar> taken;
        const char* marked;
    };
    const Case cases[] = {
        {"Save Screenshot", {}, "&Save Screenshot"},
        {"Start Recording", {'s'}, "Start &Recording"},
        {"Save Screenshot", {'s'}, "S&ave Screenshot"},
        {"Don't Ask", {'d'}, "Don't &Ask"},        // an apostrophe starts no word
        {"Tom && Jerry", {'t'}, "Tom && &Jerry"},  // an ampersand shown is no letter
        {"Cu&t", {}, "Cu&t"},                      // one marked already
        {"Inspect Web Views…", {'i', 'w', 'v'}, "I&nspect Web Views…"},
        {"Zoom In\tCtrl+=", {'z', 'i', 'o', 'm', 'n'}, "Zoom In\tCtrl+="},  // the key is not the title
        {"简体中文", {}, "简体中文"},                                       // no letter typed with Alt
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mnemonics::marked(QString::fromUtf8(c.text), c.taken), QString::fromUtf8(c.marked))
            << c.text;
    }
    EXPECT_EQ(Mnemonics::markedLetter("Cu&t"), QChar('t'));
    EXPECT_EQ(Mnemonics::markedLetter("&File"), QChar('f'));
    EXPECT_TRUE(Mnemonics::markedLetter("Tom && Jerry").isNull());
}

TEST(Mnemonics, EachShownItemOfAMenuGetsALetterOfItsOwn) {
    qtApplication();
    QMenu menu;
    auto* home = menu.addAction("Home");
    auto* copy = menu.addAction("&Copy Screen");  // keeps its C
    auto* control = menu.addAction("Control Center");
    menu.addSeparator();
    auto* hidden = menu.addAction("Hidden Item");
    hidden->setVisible(false);
    auto* help = menu.addAction("Help");
    Mnemonics::mark(&menu);
    EXPECT_EQ(home->text(), "&Home");
    EXPECT_EQ(copy->text(), "&Copy Screen");
    EXPECT_EQ(control->text(), "C&ontrol Center");
    EXPECT_EQ(hidden->text(), "Hidden Item");
    EXPECT_EQ(help->text(), "H&elp");
    // Marking again changes nothing; a title set anew is marked at the next opening.
    Mnemonics::mark(&menu);
    EXPECT_EQ(home->text(), "&Home");
    home->setText("Recents");
    Mnemonics::mark(&menu);
    EXPECT_EQ(home->text(), "&Recents");
}

TEST(Mnemonics, AMenuOpenedFromTheKeyboardShowsItsLettersAndOneOpenedWithTheMouseNone) {
    qtApplication();
    auto owner = std::make_unique<QObject>();
    Mnemonics::followEveryMenu(owner.get());
    QWidget window;
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMenu menu;
    auto* item = menu.addAction("Reconnect");
    auto* own = menu.addAction("Cu&t");  // the item's own letter
    const auto open = [&] {
        menu.popup(QPoint(10, 10));
        ASSERT_TRUE(runEventsUntil([&] { return menu.isVisible(); }));
    };
    const auto close = [&] {
        menu.close();
        ASSERT_TRUE(runEventsUntil([&] { return !menu.isVisible(); }));
    };

    QTest::keyClick(&window, Qt::Key_Down);  // the user is on the keyboard
    open();
    EXPECT_EQ(item->text(), "&Reconnect");
    // Titled anew while it shows, as a menu that follows its device does.
    item->setText("Connect over Wi-Fi");
    EXPECT_EQ(item->text(), "&Connect over Wi-Fi");
    close();

    QTest::mouseClick(&window, Qt::LeftButton);  // now on the mouse
    open();
    EXPECT_EQ(item->text(), "Connect over Wi-Fi");
    EXPECT_EQ(own->text(), "Cu&t");
    close();

    // Once the owner is gone, menus stay as the app made them.
    owner.reset();
    QTest::keyClick(&window, Qt::Key_Down);
    open();
    EXPECT_EQ(item->text(), "Connect over Wi-Fi");
    close();
}
