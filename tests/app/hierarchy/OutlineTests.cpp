// The view outline: what each row shows (indent, dimming, symbol, markers),
// the footer's counts and its way back to the hidden views, the selection
// kept in step with the model both ways, the disclosure and arrow keys, the
// filter field, and the rows' context menu.
#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <functional>
#include <memory>

#include "ModelSnapshots.h"
#include "QtTestSupport.h"
#include "appmodel/HostPasteboard.h"
#include "common/Icons.h"
#include "hierarchy/ViewOutline.h"

namespace tolvane {
namespace {

using testing::modelNodes;
using testing::modelShopNodes;
using testing::modelShopSnapshot;
using testing::modelSnapshot;
using Model = HierarchyInspectorModel;
using Look = OutlineRowLook;

Look outlineLook(const Model& model, std::int64_t id) {
    for (const auto& row : model.rows())
        if (row.id == id) return Look::of(model, row);
    ADD_FAILURE() << "no row for " << id;
    return {};
}

std::vector<std::string> outlineMenuTitles(QMenu& menu) {
    std::vector<std::string> titles;
    for (auto* action : menu.actions())
        titles.push_back(
            action->isSeparator() ? "—" : (action->isEnabled() ? "" : "!") + action->text().toStdString());
    return titles;
}

// The outline shown in a window of its own, laid out.
struct OutlineWindow {
    explicit OutlineWindow(ViewHierarchySnapshot snapshot) : model(std::move(snapshot)), outline(&model) {
        outline.resize(320, 600);
        outline.show();
        testing::runEvents();
    }
    QPoint rowCenter(std::int64_t id) const {
        const int row = outline.rows()->rowOf(id);
        EXPECT_GE(row, 0) << id;
        return outline.list()->visualRect(outline.rows()->index(row)).center();
    }
    // Where the row's disclosure is.
    QPoint disclosure(std::int64_t id, int depth) const {
        const QRect rect = outline.list()->visualRect(outline.rows()->index(outline.rows()->rowOf(id)));
        return QPoint(rect.left() + 6 + Look::indentFor(depth) + 7, rect.center().y());
    }
    void key(int key) { QTest::keyClick(outline.list(), static_cast<Qt::Key>(key)); }

    bool application = (testing::qtApplication(), true);  // before any widget
    Model model;
    HierarchyOutline outline;
};

TEST(OutlineTest, IndentsGrowTwelvePointsForEightLevelsAndFiveBeyond) {
    const std::vector<std::pair<int, int>> cases{{0, 0}, {1, 12}, {8, 96}, {9, 101}, {10, 106}};
    for (const auto& [depth, indent] : cases) EXPECT_EQ(Look::indentFor(depth), indent) << depth;
}

TEST(OutlineTest, RowsShowTheirViewAndItsMarkers) {
    testing::qtApplication();
    auto nodes = modelShopNodes();
    nodes[3].hasAmbiguousLayout = true;
    nodes[4].alpha = 0.01;
    nodes[6].alpha = 0.02;
    Model model(modelSnapshot(nodes));
    model.setExpanded({0, 1, 2, 5, 7});

    const auto window = outlineLook(model, 0);
    EXPECT_EQ(window.disclosure, Look::Disclosure::expanded);
    EXPECT_EQ(window.disclosureToolTip, "Collapse (Alt-click: collapse everything under it)");
    EXPECT_EQ(window.symbol, "macwindow");
    EXPECT_EQ(window.symbolColor, NodeSymbolColor::blue);

    const auto label = outlineLook(model, 3);
    EXPECT_EQ(label.indent, 36);
    EXPECT_EQ(label.disclosure, Look::Disclosure::none);
    EXPECT_EQ(label.name, "UILabel");
    EXPECT_EQ(label.title, "Price");
    EXPECT_EQ(label.symbolColor, NodeSymbolColor::purple);
    EXPECT_EQ(label.markers,
              (std::vector<Look::Marker>{{"exclamationmark.triangle.fill", Look::Tone::purple,
                                          "Ambiguous layout: its constraints don't settle one frame"}}));
    EXPECT_EQ(label.opacity, 1);

    // Transparent at 0.01, not at 0.02; neither is dimmed.
    EXPECT_EQ(outlineLook(model, 4).markers,
              (std::vector<Look::Marker>{{"eye.slash", Look::Tone::tertiary, "Fully transparent"}}));
    EXPECT_EQ(outlineLook(model, 4).opacity, 1);
    EXPECT_TRUE(outlineLook(model, 6).markers.empty());

    // Hidden by the app, then hidden in the canvas too.
    const auto hidden = outlineLook(model, 7);
    EXPECT_EQ(hidden.markers,
              (std::vector<Look::Marker>{{"eye.slash", Look::Tone::tertiary, "Hidden by the app"}}));
    EXPECT_EQ(hidden.opacity, 0.55);
    EXPECT_EQ(hidden.disclosureToolTip, "Collapse (Alt-click: collapse everything under it)");
    model.hide(7);
    EXPECT_EQ(outlineLook(model, 7).markers,
              (std::vector<Look::Marker>{{"eye.slash", Look::Tone::secondary, "Hidden in the canvas"}}));
    // Its label inherits the mark from the hidden parent.
    EXPECT_EQ(outlineLook(model, 8).opacity, 0.55);
    EXPECT_EQ(outlineLook(model, 8).markers.front().toolTip, "Hidden in the canvas");
    EXPECT_EQ(outlineLook(model, 8).name, "PriceLabel");
    EXPECT_EQ(outlineLook(model, 8).toolTip, "Shop.PriceLabel<Int>");

    model.focus(2);
    const auto focused = outlineLook(model, 2);
    ASSERT_EQ(focused.markers.size(), 1u);
    EXPECT_EQ(focused.markers[0], (Look::Marker{"scope", Look::Tone::accent, "Focused"}));
}

TEST(OutlineTest, AFilterDimsTheAncestorsOfItsMatchesAndTheFooterCountsThem) {
    OutlineWindow w(modelShopSnapshot());
    EXPECT_EQ(w.outline.countLabel()->text(), "9 views");
    EXPECT_TRUE(w.outline.matchLabel()->isHidden());
    EXPECT_TRUE(w.outline.showHiddenButton()->isHidden());

    QTest::keyClicks(w.outline.filterField(), "Deep");
    EXPECT_EQ(w.model.filter(), "Deep");
    EXPECT_EQ(w.outline.rows()->rowCount(), 4);
    EXPECT_FALSE(w.outline.matchLabel()->isHidden());
    EXPECT_EQ(w.outline.matchLabel()->text(), "· 1 match");
    for (const std::int64_t ancestor : {0, 1, 7}) {
        const auto look = outlineLook(w.model, ancestor);
        EXPECT_EQ(look.opacity, 0.45);
        EXPECT_FALSE(look.nameIsMedium);
    }
    EXPECT_EQ(outlineLook(w.model, 8).opacity, 1);  // hidden by the app, but a match shows at full strength
    EXPECT_TRUE(outlineLook(w.model, 8).nameIsMedium);

    w.model.setFilter("UI");
    EXPECT_EQ(w.outline.filterField()->text(), "UI");
    EXPECT_EQ(w.outline.matchLabel()->text(), "· 8 matches");
    w.model.setFilter("nothing like it");
    EXPECT_EQ(w.outline.rows()->rowCount(), 0);
    EXPECT_EQ(w.outline.matchLabel()->text(), "· 0 matches");
    // Blanks are no filter for the rows, but the footer still counts.
    w.model.setFilter("  ");
    EXPECT_EQ(w.outline.rows()->rowCount(), 8);
    EXPECT_EQ(w.outline.matchLabel()->text(), "· 8 matches");

    // Hidden views are offered back.
    w.model.setFilter("");
    w.model.hide(3);
    w.model.hide(5);
    EXPECT_FALSE(w.outline.showHiddenButton()->isHidden());
    EXPECT_EQ(w.outline.showHiddenButton()->text(), "Show 2 Hidden");
    w.model.setShowHiddenViews(true);
    w.outline.showHiddenButton()->click();
    EXPECT_TRUE(w.model.options().hidden.empty());
    EXPECT_TRUE(w.model.options().showHiddenViews);
    EXPECT_TRUE(w.outline.showHiddenButton()->isHidden());

    Model elements(modelSnapshot(modelShopNodes(), {}, ViewHierarchySnapshot::Source::accessibility));
    EXPECT_EQ(HierarchyOutline::countText(elements), "9 elements");
}

TEST(OutlineTest, TheSelectionFollowsTheModelAndClicksWriteIt) {
    OutlineWindow w(modelShopSnapshot());
    QTest::mouseClick(w.outline.list()->viewport(), Qt::LeftButton, {}, w.rowCenter(4));
    EXPECT_EQ(w.model.selection(), 4);
    QTest::keyClick(w.outline.list(), Qt::Key_Down);
    EXPECT_EQ(w.model.selection(), 5);

    // A selection made elsewhere, deep in a closed branch, opens it and
    // selects the row.
    w.model.setSelection(8);
    const int row = w.outline.rows()->rowOf(8);
    ASSERT_GE(row, 0);
    EXPECT_EQ(w.outline.list()->currentIndex().row(), row);
    EXPECT_TRUE(w.outline.list()->selectionModel()->isRowSelected(row, {}));
    w.model.setSelection(std::nullopt);
    EXPECT_TRUE(w.outline.list()->selectionModel()->selectedIndexes().isEmpty());

    // Double-clicking a row focuses on its view (the first click of it
    // arrives on its own).
    QTest::mouseClick(w.outline.list()->viewport(), Qt::LeftButton, {}, w.rowCenter(2));
    QTest::mouseDClick(w.outline.list()->viewport(), Qt::LeftButton, {}, w.rowCenter(2));
    EXPECT_EQ(w.model.options().focus, 2);

    // Hovering a row names it; leaving takes back only its own hover.
    QTest::mouseMove(w.outline.list()->viewport(), w.rowCenter(3));
    EXPECT_EQ(w.model.hovered(), 3);
    QTest::mouseMove(w.outline.list()->viewport(), w.rowCenter(4));
    EXPECT_EQ(w.model.hovered(), 4);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w.outline.list()->viewport(), &leave);
    EXPECT_FALSE(w.model.hovered());
    QTest::mouseMove(w.outline.list()->viewport(), w.rowCenter(3));
    w.model.setHovered(5);  // the canvas hovers another listed view
    QTest::mouseMove(w.outline.list()->viewport(), QPoint(10, w.outline.list()->viewport()->height() - 2));
    EXPECT_EQ(w.model.hovered(), 5);
    QCoreApplication::sendEvent(w.outline.list()->viewport(), &leave);
    EXPECT_EQ(w.model.hovered(), 5);
}

TEST(OutlineTest, ArrowKeysAndTheDisclosureOpenAndCloseRows) {
    OutlineWindow w(modelShopSnapshot());
    w.model.setSelection(7);
    ASSERT_FALSE(w.model.expanded().contains(7));
    w.key(Qt::Key_Right);  // opens it
    EXPECT_TRUE(w.model.expanded().contains(7));
    EXPECT_EQ(w.model.selection(), 7);
    w.key(Qt::Key_Right);  // its first child
    EXPECT_EQ(w.model.selection(), 8);
    w.key(Qt::Key_Right);  // a leaf: the list's own, which changes nothing here
    EXPECT_EQ(w.model.selection(), 8);
    w.key(Qt::Key_Left);  // a closed row: its parent
    EXPECT_EQ(w.model.selection(), 7);
    w.key(Qt::Key_Left);  // an open row closes
    EXPECT_FALSE(w.model.expanded().contains(7));
    EXPECT_EQ(w.model.selection(), 7);
    w.model.setSelection(0);
    w.key(Qt::Key_Left);
    w.key(Qt::Key_Left);  // a closed root: nothing more
    EXPECT_EQ(w.model.selection(), 0);
    EXPECT_FALSE(w.model.expanded().contains(0));
    // A selection that names no view: the keys change nothing.
    w.model.setSelection(42);
    w.key(Qt::Key_Left);
    w.key(Qt::Key_Right);
    EXPECT_EQ(w.model.selection(), 42);
    w.model.setSelection(0);

    // A click on the disclosure opens or closes that row without selecting it;
    // with Alt everything under it too.
    w.model.setExpanded({0, 1});
    QTest::mouseClick(w.outline.list()->viewport(), Qt::LeftButton, {}, w.disclosure(2, 2));
    EXPECT_TRUE(w.model.expanded().contains(2));
    EXPECT_EQ(w.model.selection(), 0);
    QTest::mouseClick(w.outline.list()->viewport(), Qt::LeftButton, Qt::AltModifier, w.disclosure(1, 1));
    EXPECT_EQ(w.model.expanded(), (std::set<std::int64_t>{0}));
    QTest::mouseClick(w.outline.list()->viewport(), Qt::LeftButton, Qt::AltModifier, w.disclosure(1, 1));
    EXPECT_EQ(w.model.expanded(), (std::set<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(w.outline.rows()->rowCount(), 9);
}

TEST(OutlineTest, TheRowMenuActsOnItsViewAndCopies) {
    testing::qtApplication();
    auto pasteboard = std::make_shared<MemoryPasteboard>();
    HostPasteboard::setGeneral(pasteboard);
    auto nodes = modelShopNodes();
    nodes[2].debugDescription = "<UIStackView: 0x2>";
    OutlineWindow w(modelSnapshot(nodes));
    {
        std::unique_ptr<QMenu> menu(w.outline.nodeMenu(4));
        EXPECT_EQ(outlineMenuTitles(*menu),
                  (std::vector<std::string>{"!Focus on UIButton", "Hide UIButton", "—", "Expand All Under It",
                                            "Zoom to UIButton", "—", "Copy Class Name", "Copy Address"}));
    }
    w.model.hide(6);
    w.model.focus(2);
    std::unique_ptr<QMenu> menu(w.outline.nodeMenu(2));
    EXPECT_EQ(
        outlineMenuTitles(*menu),
        (std::vector<std::string>{"Focus on UIStackView", "Show All Views", "Hide UIStackView",
                                  "Show Hidden Views", "—", "Expand All Under It", "Zoom to UIStackView", "—",
                                  "Copy Class Name", "Copy Address", "Copy Description"}));
    const auto trigger = [&](const char* title) {
        for (auto* action : menu->actions())
            if (action->text() == title) return action->trigger();
        ADD_FAILURE() << title;
    };
    w.model.setExpanded({0});
    trigger("Expand All Under It");
    EXPECT_EQ(w.model.expanded(), (std::set<std::int64_t>{0, 2, 3, 4}));
    trigger("Zoom to UIStackView");
    EXPECT_EQ(w.model.selection(), 2);
    trigger("Copy Description");
    EXPECT_EQ(pasteboard->string(), "<UIStackView: 0x2>");
    trigger("Copy Address");
    EXPECT_EQ(pasteboard->string(), "0x2");
    trigger("Show Hidden Views");
    EXPECT_TRUE(w.model.options().hidden.empty());
    trigger("Show All Views");
    EXPECT_FALSE(w.model.options().focus);

    std::unique_ptr<QMenu> none(w.outline.nodeMenu(42));
    EXPECT_TRUE(none->actions().isEmpty());
    HostPasteboard::setGeneral(nullptr);
}

TEST(OutlineTest, ASelectionMadeElsewhereIsScrolledToTheMiddle) {
    // A window with a hundred buttons under one root view.
    std::vector<testing::ModelNodeSpec> specs{
        {"0xr", "UIView", std::nullopt, Rect(0, 0, 390, 844), std::nullopt}};
    for (int i = 1; i <= 100; ++i)
        specs.push_back({"0xb" + std::to_string(i), "UIButton", 0, Rect(0, 8.0 * i, 390, 8),
                         "Item " + std::to_string(i)});
    OutlineWindow w(modelSnapshot(modelNodes(specs)));
    w.outline.resize(320, 300);
    testing::runEvents();
    const QRect viewport = w.outline.list()->viewport()->rect();
    w.model.setSelection(80);
    EXPECT_TRUE(testing::runEventsUntil([&] {
        const QRect row = w.outline.list()->visualRect(w.outline.rows()->index(w.outline.rows()->rowOf(80)));
        return std::abs(row.center().y() - viewport.center().y()) <= row.height();
    }));
    // The rows paint (selected, titled, marked) without trouble.
    w.model.hide(3);
    const QImage picture = w.outline.grab().toImage();
    EXPECT_FALSE(picture.isNull());
}

TEST(OutlineTest, TheListFollowsEveryChangeOfTheRowsInPlace) {
    OutlineWindow w(modelShopSnapshot());
    // Aborts on any change told inconsistently to the list.
    QAbstractItemModelTester tester(w.outline.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto listed = [&] {
        std::vector<std::int64_t> ids;
        for (int row = 0; row < w.outline.rows()->rowCount(); ++row)
            ids.push_back(*w.outline.rows()->idAt(row));
        return ids;
    };
    const auto modelIDs = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& row : w.model.rows()) ids.push_back(row.id);
        return ids;
    };
    const std::vector<std::function<void()>> steps{
        [&] { w.model.toggle(2); },
        [&] { w.model.toggle(1); },
        [&] { w.model.toggleSubtree(0); },
        [&] { w.model.toggleSubtree(0); },
        [&] { w.model.setFilter("Price"); },
        [&] { w.model.setFilter("UIView"); },
        [&] { w.model.setFilter(""); },
        [&] { w.model.setSelection(8); },
        [&] { w.model.setExpanded({}); },
        [&] { w.model.replaceSnapshot(modelShopSnapshot()); },
        [&] {
            w.model.replaceSnapshot(
                modelSnapshot(modelNodes({{"0xz", "UIView", std::nullopt, Rect(0, 0, 1, 1), std::nullopt}})));
        },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        EXPECT_EQ(listed(), modelIDs()) << "after step " << i;
    }
    // The selected row stays selected while rows come and go around it.
    w.model.replaceSnapshot(modelShopSnapshot());
    w.model.setSelection(4);
    w.model.toggle(5);
    w.model.toggle(7);
    EXPECT_TRUE(w.outline.list()->selectionModel()->isRowSelected(w.outline.rows()->rowOf(4), {}));
}

TEST(OutlineTest, SymbolsComeFromTheKindAndTheFirstClassNameTextFound) {
    struct Case {
        const char* className;
        ViewNode::Kind kind;
        bool picture;
        const char* symbol;
        NodeSymbolColor color;
    };
    const std::vector<Case> cases{
        {"Application", ViewNode::Kind::window, false, "app", NodeSymbolColor::blue},
        {"UIWindow", ViewNode::Kind::window, false, "macwindow", NodeSymbolColor::blue},
        {"UIApplication", ViewNode::Kind::window, false, "macwindow", NodeSymbolColor::blue},
        {"_UIHostingView<Content>", ViewNode::Kind::view, false, "swift", NodeSymbolColor::orange},
        {"UITextField", ViewNode::Kind::view, false, "character.cursor.ibeam", NodeSymbolColor::teal},
        {"UILabelButton", ViewNode::Kind::view, false, "textformat",
         NodeSymbolColor::teal},  // the label wins
        {"UIButton", ViewNode::Kind::view, false, "hand.tap", NodeSymbolColor::indigo},
        {"UIImageView", ViewNode::Kind::view, false, "photo", NodeSymbolColor::green},
        {"WKWebView", ViewNode::Kind::view, false, "globe", NodeSymbolColor::secondary},
        {"UIKeyboardLayout", ViewNode::Kind::view, false, "keyboard", NodeSymbolColor::secondary},
        {"UISwitch", ViewNode::Kind::view, false, "switch.2", NodeSymbolColor::indigo},
        {"uibutton", ViewNode::Kind::view, false, "square.dashed",
         NodeSymbolColor::secondary},  // case counts
        {"UIView", ViewNode::Kind::view, true, "rectangle", NodeSymbolColor::secondary},
        {"UIView", ViewNode::Kind::element, false, "square.dashed", NodeSymbolColor::secondary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        ViewNode node;
        node.className = c.className;
        node.kind = c.kind;
        if (c.picture) node.image = testing::modelPicture();
        EXPECT_EQ(nodeSymbol(node), c.symbol);
        EXPECT_EQ(nodeSymbolColor(node), c.color);
        EXPECT_TRUE(Icons::known(nodeSymbol(node)));
        node.hasAmbiguousLayout = true;
        EXPECT_EQ(nodeSymbolColor(node), NodeSymbolColor::purple);
    }
}

}  // namespace
}  // namespace tolvane
