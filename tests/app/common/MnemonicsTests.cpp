// Alt letters for menu items: the first letter of a word that no other item
// of the menu has taken, else another letter of the title; a letter an
// item marks already is kept and taken; hidden items and separators take
// none; every menu the app shows is marked as it opens, while the one who
// asked for it lives.
#include <gtest/gtest.h>

#include <QtGui/QAction>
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

TEST(Mnemonics, TheMenusOfTheAppAreMarkedAsTheyOpenWhileTheirOwnerLives) {
    qtApplication();
    auto owner = std::make_unique<QObject>();
    Mnemonics::followEveryMenu(owner.get());
    QMenu menu;
    auto* item = menu.addAction("Reconnect");
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(runEventsUntil([&] { return menu.isVisible(); }));
    EXPECT_EQ(item->text(), "&Reconnect");
    // Titled anew while it shows, as a menu that follows its device does.
    item->setText("Connect over Wi-Fi");
    EXPECT_EQ(item->text(), "&Connect over Wi-Fi");
    menu.close();

    owner.reset();
    QMenu later;
    auto* other = later.addAction("Reconnect");
    later.popup(QPoint(10, 10));
    ASSERT_TRUE(runEventsUntil([&] { return later.isVisible(); }));
    EXPECT_EQ(other->text(), "Reconnect");
    later.close();
}
