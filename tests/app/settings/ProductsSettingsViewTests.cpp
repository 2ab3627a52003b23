// The Products pane: one featured card with platform chips above two tools
// without, each card's tooltip and website, its hover outline, and cards
// that grow with their summary.
#include <gtest/gtest.h>

#include <QtGui/QEnterEvent>

#include "SettingsRig.h"
#include "settings/ProductCard.h"
#include "settings/ProductsSettingsView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The tooltip is checked as a plain function of a product, with no widget made. The other tests
// build real widgets: the whole pane is shown and laid out before positions, clicks and hover are
// checked, while the growth of a card is asked of two cards that are never shown. Each card's
// openURL is replaced before a click, so the address lands in a list.
TEST(ProductsPane, TheTooltipIsTheHostAsWrittenOrElseTheName) {
    const struct {
        const char* url;
        const char* tooltip;
    } cases[] = {
        {"https://vantorel.com/quellan", "vantorel.com"},
        {"https://user@tools.vantorel.com:8443/x?y#z", "tools.vantorel.com"},
        {"https://b\xC3\xBC"
         "cher.example/",
         "xn--bcher-kva.example"},
        {"mailto:hello@vantorel.com", "Card"},
        {"not a web address", "Card"},
    };
    // The second case drops user, port, path, query and fragment from the host, the third gives
    // the host in its ASCII form, and the last two fall back to the product's name.
    for (const auto& c : cases) {
        VantorelProduct product{"Card", "Products/Card", "Does things.", {}, c.url};
        EXPECT_EQ(ProductCard::tooltip(product).toStdString(), c.tooltip) << c.url;
    }
}

TEST(ProductsPane, OneFeaturedCardAboveTwoToolsAndAClickOpensTheWebsite) {
    // Qt needs its application object before the first widget, and no rig makes it here.
    qtApplication();
    ProductsSettingsView pane;
    pane.resize(800, 700);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // Stops the test here on a wrong count, since the lines below index cards 0 to 2.
    ASSERT_EQ(pane.cards().size(), 3u);
    EXPECT_FALSE(pane.cards()[0]->product().platforms.empty());
    EXPECT_TRUE(pane.cards()[1]->product().platforms.empty());
    EXPECT_TRUE(pane.cards()[2]->product().platforms.empty());
    // The two tools stand side by side, as tall as each other.
    EXPECT_EQ(pane.cards()[1]->height(), pane.cards()[2]->height());
    EXPECT_EQ(pane.cards()[1]->y(), pane.cards()[2]->y());
    for (auto* card : pane.cards()) EXPECT_GE(card->height(), 128);

    std::vector<QString> opened;
    for (auto* card : pane.cards()) card->openURL = [&](const QString& url) { opened.push_back(url); };
    clickSettingsControl(pane.cards()[2]);
    EXPECT_EQ(opened, std::vector<QString>{QString::fromStdString(pane.cards()[2]->product().url)});

    auto* card = pane.cards()[1];
    // Sent straight to the card, so the result doesn't depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(card->mapToGlobal(QPoint(5, 5))));
    QCoreApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->hovering());
    EXPECT_FALSE(pane.cards()[2]->hovering());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(card, &leave);
    EXPECT_FALSE(card->hovering());
}

TEST(ProductsPane, ALongSummaryMakesTheCardTaller) {
    qtApplication();
    VantorelProduct shortOne{"Short", "Products/Short", "Small.", {}, "https://vantorel.com/a"};
    VantorelProduct longOne{"Long",
                            "Products/Long",
                            // Long enough to take more lines than the card's least height at
                            // any text size.
                            std::string(60, 'w') + std::string(" words wrap here") + std::string(400, ' ') +
                                "and here at the end of many lines of text that go on and on, and on "
                                "for a good many more lines than a short summary takes, so that the "
                                "card must grow to hold them all",
                            {},
                            "https://vantorel.com/b"};
    ProductCard a(shortOne), b(longOne);
    // A short summary stays at the least height, 128, the same floor the shown cards are held to.
    EXPECT_EQ(a.heightForWidth(300), 128);
    EXPECT_GT(b.heightForWidth(300), a.heightForWidth(300));
    // A narrower card wraps the same text into more lines, so the height must fall as the width
    // grows.
    EXPECT_GT(b.heightForWidth(200), b.heightForWidth(400));
}

}  // namespace
