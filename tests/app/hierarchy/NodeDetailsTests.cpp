// The node inspector and its constraint list: the empty state, the header's
// names and identity rows, the layout properties for each kind of snapshot,
// property values as shown, sections whose collapsed state belongs to each
// window, and the constraints' groups, rows, hover, double click and
// checkbox.
#include <gtest/gtest.h>

#include <QtGui/QEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "ModelSnapshots.h"
#include "QtTestSupport.h"
#include "app/common/DrawnOrder.h"
#include "common/OutsideText.h"
#include "common/ContentUnavailableView.h"
#include "common/Theme.h"
#include "hierarchy/ConstraintList.h"
#include "hierarchy/NodeDetails.h"
#include "hierarchy/NodeSymbols.h"

namespace tolvane {
namespace {

using testing::modelConstraint;
using testing::modelShopNodes;
using testing::modelShopSnapshot;
using testing::modelSnapshot;
using A = LayoutConstraint::Attribute;
using Model = HierarchyInspectorModel;

std::vector<std::string> inspectorPropertyNames(const std::vector<Property>& properties) {
    std::vector<std::string> names;
    for (const auto& property : properties) names.push_back(property.name);
    return names;
}

std::vector<std::string> inspectorSectionKeys(const NodeInspector& inspector) {
    std::vector<std::string> keys;
    for (const auto* section : inspector.sections()) keys.push_back(section->key());
    return keys;
}

using IdentityRows = std::vector<std::pair<QString, QString>>;

TEST(NodeInspectorTest, NoSelectionOrAnUnknownViewShowsTheEmptyState) {
    testing::qtApplication();
    Model model(modelShopSnapshot());
    QWidget window;
    NodeInspector inspector(&model, &window);
    EXPECT_TRUE(inspector.isShowingEmptyState());
    EXPECT_EQ(inspector.emptyState()->label(), "No Selection");
    EXPECT_EQ(inspector.emptyState()->symbol(), "cursorarrow.click.2");
    EXPECT_EQ(inspector.emptyState()->description(),
              "Click a view in the canvas or the list to see its properties.");
    model.setSelection(3);
    EXPECT_FALSE(inspector.isShowingEmptyState());
    model.setSelection(42);
    EXPECT_TRUE(inspector.isShowingEmptyState());
    EXPECT_TRUE(inspector.sections().empty());
}

TEST(NodeInspectorTest, TheHeaderNamesTheViewAndItsRelatives) {
    testing::qtApplication();
    auto nodes = modelShopNodes();
    nodes[8].hasAmbiguousLayout = true;
    Model model(modelSnapshot(nodes));
    QWidget window;
    NodeInspector inspector(&model, &window);

    model.setSelection(1);
    EXPECT_EQ(inspector.nameLabel()->text(), "UIView");
    EXPECT_EQ(inspector.classLabel(), nullptr);  // the class name is short already
    EXPECT_EQ(inspector.identityRows(), (IdentityRows{{"Address", "0x1"},
                                                      {"Controller", "ShopViewController"},
                                                      {"Parent", "UIWindow"},
                                                      {"Subviews", "3"}}));
    EXPECT_EQ(inspector.ambiguityNote(), nullptr);

    model.setSelection(8);
    EXPECT_EQ(inspector.nameLabel()->text(), "PriceLabel");
    ASSERT_NE(inspector.classLabel(), nullptr);
    EXPECT_EQ(inspector.classLabel()->text(), "Shop.PriceLabel<Int>");
    EXPECT_EQ(inspector.identityRows(),
              (IdentityRows{{"Shows", "Deep"}, {"Address", "0x8"}, {"Parent", "UIView"}}));
    ASSERT_NE(inspector.ambiguityNote(), nullptr);
    EXPECT_EQ(inspector.ambiguityNote()->text(),
              "Ambiguous layout: its constraints allow more than one frame.");
    EXPECT_EQ(inspector.headerSymbol()->property("tint").value<QColor>(), color(NodeSymbolColor::purple));
    EXPECT_EQ(inspector.headerSymbol()->property("symbol").toString(), "textformat");

    // The Parent button selects the parent like any selection, and the
    // inspector follows.
    model.setHighlightedConstraint("0xc1");
    inspector.parentButton()->click();
    EXPECT_EQ(model.selection(), 7);
    EXPECT_TRUE(model.expanded().contains(1));
    EXPECT_FALSE(model.highlightedConstraint());
    EXPECT_EQ(inspector.nameLabel()->text(), "UIView");

    // A bare view: only its address; as an accessibility element, nothing.
    auto bare = modelSnapshot(
        testing::modelNodes({{"0xa", "UIView", std::nullopt, Rect(0, 0, 10, 10), std::nullopt}}));
    Model bareModel(bare);
    NodeInspector bareInspector(&bareModel, &window);
    bareModel.setSelection(0);
    EXPECT_EQ(bareInspector.identityRows(), (IdentityRows{{"Address", "0xa"}}));
    auto elementNodes = modelShopNodes();
    Model elements(modelSnapshot(elementNodes, {}, ViewHierarchySnapshot::Source::accessibility));
    NodeInspector elementInspector(&elements, &window);
    elements.setSelection(3);
    EXPECT_EQ(elementInspector.identityRows(), (IdentityRows{{"Label", "Price"}, {"Parent", "UIStackView"}}));
    elements.setSelection(0);
    EXPECT_EQ(elementInspector.identityRows(), (IdentityRows{{"Subviews", "1"}}));
}

TEST(NodeInspectorTest, LayoutPropertiesDependOnTheSnapshotAndTheCurrentLayout) {
    testing::qtApplication();
    auto nodes = modelShopNodes();
    nodes[3].layoutMargins = EdgeInsets{8, 16, 8, 16};
    nodes[3].sections = {
        PropertySection{"UIView",
                        {{"intrinsicContentSize", PropertyValue::size({40, 20})},
                         {"contentHuggingPriorityVertical", PropertyValue::number(251)},
                         {"backgroundColor", PropertyValue::color(ColorValue{std::nullopt, 1, 0, 0, 0.5})}}}};
    Model model(modelSnapshot(nodes));
    const auto& label = model.snapshot().nodes[3];
    EXPECT_EQ(inspectorPropertyNames(NodeInspector::layoutProperties(model, label)),
              (std::vector<std::string>{"frame", "frameOnScreen", "bounds", "layoutMargins", "clipsToBounds",
                                        "hidden", "alpha", "contentHuggingPriorityVertical",
                                        "intrinsicContentSize", "canvasLayer"}));
    // The view hidden by the app is left out of the canvas: no layer, until
    // hidden views are shown.
    const auto& hidden = model.snapshot().nodes[7];
    EXPECT_EQ(inspectorPropertyNames(NodeInspector::layoutProperties(model, hidden)).back(), "alpha");
    QWidget window;
    NodeInspector inspector(&model, &window);
    model.setSelection(7);
    auto* grid = static_cast<PropertyGrid*>(inspector.section("layout")->content());
    EXPECT_NE(grid->title(grid->count() - 1), "Canvas Layer");
    model.setShowHiddenViews(true);
    grid = static_cast<PropertyGrid*>(inspector.section("layout")->content());
    EXPECT_EQ(grid->title(grid->count() - 1), "Canvas Layer");
    EXPECT_EQ(grid->value(grid->count() - 1).toStdString(), std::to_string(model.layout().levels[7]));

    Model elements(modelSnapshot(nodes, {}, ViewHierarchySnapshot::Source::accessibility));
    EXPECT_EQ(inspectorPropertyNames(NodeInspector::layoutProperties(elements, elements.snapshot().nodes[3])),
              (std::vector<std::string>{"frame", "frameOnScreen", "canvasLayer"}));
    NodeInspector elementInspector(&elements, &window);
    elements.setSelection(3);
    EXPECT_EQ(inspectorSectionKeys(elementInspector), (std::vector<std::string>{"layout", "section.UIView"}));
    EXPECT_EQ(elementInspector.constraintList(), nullptr);
}

TEST(NodeInspectorTest, ValuesAreShownByTheirKind) {
    testing::qtApplication();
    const std::vector<Property> properties{
        {"clipsToBounds", PropertyValue::boolean(true)},
        {"opaque", PropertyValue::boolean(false)},
        {"backgroundColor", PropertyValue::color(ColorValue{std::nullopt, 1, 0, 0, 0.5})},
        {"tintColor", PropertyValue::none()},
        {"alpha", PropertyValue::number(0.5)},
        {"text", PropertyValue::text("Hello")},
    };
    PropertyGrid grid(properties);
    ASSERT_EQ(grid.count(), 6);
    EXPECT_EQ(grid.title(0), "Clips To Bounds");
    EXPECT_EQ(grid.value(0), "Yes");
    EXPECT_EQ(grid.value(1), "No");
    EXPECT_EQ(grid.valueLabel(1)->palette().color(QPalette::WindowText),
              Theme::color(Theme::Color::secondary));
    EXPECT_EQ(grid.value(2).toStdString(), properties[2].value.get<ColorValue>()->description());
    EXPECT_TRUE(grid.hasSwatch(2));
    EXPECT_EQ(grid.value(3), "nil");
    EXPECT_EQ(grid.valueLabel(3)->palette().color(QPalette::WindowText),
              Theme::color(Theme::Color::tertiary));
    EXPECT_EQ(grid.value(4), "0.5");
    // Numbers in the monospaced design, texts in the default one.
    EXPECT_TRUE(grid.valueLabel(4)->font().fixedPitch());
    EXPECT_FALSE(grid.valueLabel(5)->font().fixedPitch());
    EXPECT_EQ(grid.value(5), "Hello");
    EXPECT_FALSE(grid.hasSwatch(5));
}

// A value the app gave (a label's text, its accessibility value) shows
// every part in the order it was written: an override in it is written
// out, turning nothing, and a line break in it breaks no line. One too wide
// for the pane is cut in its middle, the whole a hover away.
TEST(NodeInspectorTest, AnAppsValueReadsInOrderAndIsCutWithAnEllipsis) {
    testing::qtApplication();
    for (const auto& hostile : testing::hostileValues()) {
        SCOPED_TRACE(hostile.what);
        PropertyGrid grid({{"accessibilityValue", PropertyValue::text(hostile.value)}});
        grid.resize(400, 200);
        grid.show();
        testing::runEvents();
        const QString shown = grid.value(0);
        EXPECT_TRUE(testing::readsInOrder(shown, hostile, grid.valueLabel(0)->font()));
    }
    const std::string wide = "\u202Egnp.exe-" + std::string(300, 'W') + "-end";
    PropertyGrid grid({{"accessibilityValue", PropertyValue::text(wide)}});
    grid.resize(300, 200);
    grid.show();
    testing::runEvents();
    auto* value = grid.valueLabel(0);
    EXPECT_TRUE(grid.value(0).contains(QChar(0x2026))) << grid.value(0).toStdString();
    EXPECT_TRUE(grid.value(0).endsWith(QStringLiteral("-end"))) << grid.value(0).toStdString();
    EXPECT_LE(value->fontMetrics().horizontalAdvance(grid.value(0)), value->width());
    EXPECT_TRUE(testing::drawnInOrder(grid.value(0), value->font()));
    EXPECT_EQ(value->accessibleName(), OutsideText::isolated(wide));
}

TEST(NodeInspectorTest, CollapsedSectionsStayWithTheirWindowAcrossSelections) {
    testing::qtApplication();
    auto nodes = modelShopNodes();
    for (auto index : {3, 4})
        nodes[static_cast<std::size_t>(index)].sections = {PropertySection{"UILabel", {}}};
    nodes[3].debugDescription = "<UILabel: 0x3>";
    const auto snapshot = modelSnapshot(nodes);
    Model first(snapshot);
    Model second(snapshot);
    QWidget firstWindow;
    QWidget secondWindow;
    NodeInspector one(&first, &firstWindow);
    NodeInspector two(&second, &secondWindow);
    first.setSelection(3);
    second.setSelection(3);
    EXPECT_EQ(inspectorSectionKeys(one),
              (std::vector<std::string>{"layout", "constraints", "section.UILabel", "description"}));
    for (const auto* section : one.sections()) EXPECT_FALSE(section->isCollapsed());

    one.section("section.UILabel")->heading()->click();
    one.section("layout")->toggle();
    EXPECT_TRUE(one.section("section.UILabel")->isCollapsed());
    EXPECT_TRUE(one.section("section.UILabel")->content()->parentWidget()->isHidden());
    EXPECT_TRUE(firstWindow.property("inspector.collapsed.section.UILabel").toBool());
    EXPECT_TRUE(firstWindow.property("inspector.collapsed.layout").toBool());
    // The other window keeps its own.
    EXPECT_FALSE(two.section("section.UILabel")->isCollapsed());
    EXPECT_FALSE(secondWindow.property("inspector.collapsed.layout").isValid());

    // Another view with a section of the same title: still collapsed.
    first.setSelection(4);
    EXPECT_TRUE(one.section("section.UILabel")->isCollapsed());
    EXPECT_TRUE(one.section("layout")->isCollapsed());
    EXPECT_FALSE(one.section("constraints")->isCollapsed());
    EXPECT_EQ(one.section("description"), nullptr);
    one.section("layout")->toggle();
    EXPECT_FALSE(firstWindow.property("inspector.collapsed.layout").toBool());
}

// The stack view 2 of the shop screen inside its superview 1, with a
// label 3 and the button 4 beside it, and a layout guide of 1.
ViewHierarchySnapshot constraintSnapshot() {
    auto nodes = modelShopNodes();
    auto width = modelConstraint("0xw", "0x2", A::width, std::nullopt, A::notAnAttribute, 358);
    auto leading = modelConstraint("0xl", "0x2", A::leading, "0x1", A::leading, 16);
    leading.priority = 750;
    leading.identifier = "stack-leading";
    auto top = modelConstraint("0xt", "0x2", A::top, "0x1guide", A::top, 8);
    auto aspect = modelConstraint("0xa", "0x2", A::notAnAttribute, "0x2", A::height, 0);
    aspect.isActive = false;
    auto autoresizing = modelConstraint("0xr", "0x2", A::height, std::nullopt, A::notAnAttribute, 88);
    autoresizing.className = "NSAutoresizingMaskLayoutConstraint";
    auto between = modelConstraint("0xb", "0x3", A::top, "0x4", A::bottom, 0);
    nodes[2].affectingConstraintIDs = {"0xw", "0xl", "0xt", "0xa", "0xr", "0xb"};
    nodes[6].affectingConstraintIDs = {"0xb"};
    return modelSnapshot(nodes, {width, leading, top, aspect, autoresizing, between});
}

TEST(NodeInspectorTest, ConstraintsAreGroupedAndEachRowSaysWhatItDoes) {
    testing::qtApplication();
    Model model(constraintSnapshot());
    ConstraintList list(&model, 2);
    EXPECT_EQ(list.emptyNote(), nullptr);
    EXPECT_EQ(list.groupTitles(),
              (QStringList{"HORIZONTAL", "VERTICAL", "MADE BY UIKIT", "THROUGH OTHER VIEWS"}));
    std::vector<std::string> ids;
    for (const auto* row : list.rows()) ids.push_back(row->constraint().id);
    // In the snapshot's order within each group; notAnAttribute counts as vertical.
    EXPECT_EQ(ids, (std::vector<std::string>{"0xw", "0xl", "0xt", "0xa", "0xr", "0xb"}));
    const auto& rows = list.rows();
    EXPECT_EQ(rows[0]->formula(), "self.width = 358");
    EXPECT_FALSE(rows[0]->otherView());
    EXPECT_EQ(rows[0]->toolTip(), "NSLayoutConstraint · priority 1000");
    EXPECT_EQ(rows[1]->formula(), "self.leading = superview.leading + 16 @750");
    EXPECT_EQ(rows[1]->otherView(), 1);
    EXPECT_EQ(rows[1]->toolTip(),
              "stack-leading\nNSLayoutConstraint · priority 750\nDouble-click to select the other view");
    EXPECT_FALSE(rows[2]->otherView());  // a layout guide is no view
    EXPECT_FALSE(rows[3]->otherView());  // both ends are the view itself
    EXPECT_EQ(rows[3]->dotColor(), Theme::color(Theme::Color::secondary));
    EXPECT_EQ(rows[0]->dotColor(), Theme::color(Theme::Color::orange));
    EXPECT_EQ(rows[5]->otherView(), 3);
    ASSERT_NE(list.showOnCanvas(), nullptr);
    EXPECT_TRUE(list.showOnCanvas()->isChecked());

    // Only constraints through other views: that group alone, no checkbox.
    ConstraintList through(&model, 6);
    EXPECT_EQ(through.groupTitles(), (QStringList{"THROUGH OTHER VIEWS"}));
    EXPECT_EQ(through.showOnCanvas(), nullptr);
    // None at all: the note alone.
    ConstraintList none(&model, 5);
    ASSERT_NE(none.emptyNote(), nullptr);
    EXPECT_EQ(none.emptyNote()->text(), "No constraints: placed by its frame or autoresizing mask.");
    EXPECT_TRUE(none.groupTitles().isEmpty());
    EXPECT_EQ(none.showOnCanvas(), nullptr);
}

TEST(NodeInspectorTest, HoveringHighlightsDoubleClickingSelectsAndTheCheckboxSwitchesTheLines) {
    testing::qtApplication();
    Model model(constraintSnapshot());
    QWidget window;
    window.resize(360, 900);
    NodeInspector inspector(&model, &window);
    model.setSelection(2);
    window.show();
    testing::runEvents();
    auto* list = inspector.constraintList();
    ASSERT_NE(list, nullptr);
    auto* leading = list->rows()[1];

    const QImage plain = leading->grab().toImage();
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(leading, &enter);
    EXPECT_EQ(model.highlightedConstraint(), "0xl");
    EXPECT_TRUE(leading->isHighlighted());
    // The highlighted row lies on a tint of the accent colour.
    EXPECT_NE(leading->grab().toImage(), plain);
    EXPECT_FALSE(inspector.grab().toImage().isNull());
    model.setHighlightedConstraint("0xw");  // the canvas moved on
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(leading, &leave);
    EXPECT_FALSE(model.highlightedConstraint());

    // The checkbox follows the model and writes it.
    ASSERT_FALSE(model.lines().empty());
    list->showOnCanvas()->click();
    EXPECT_FALSE(model.showConstraints());
    EXPECT_TRUE(model.lines().empty());
    model.setShowConstraints(true);
    EXPECT_TRUE(list->showOnCanvas()->isChecked());

    // A double click on a row without another view does nothing; on one with
    // it, selects that view and the inspector shows it.
    QTest::mouseDClick(list->rows()[0], Qt::LeftButton);
    EXPECT_EQ(model.selection(), 2);
    QTest::mouseDClick(leading, Qt::LeftButton);
    EXPECT_EQ(model.selection(), 1);
    testing::runEvents();  // the old page goes once its event is over
    EXPECT_EQ(inspector.nameLabel()->text(), "UIView");
    EXPECT_EQ(inspector.identityRows().front(), (std::pair<QString, QString>{"Address", "0x1"}));
}

}  // namespace
}  // namespace tolvane
