// A view's context menu in the canvas: which items it has for which view and
// state, what each does to the model, what the copy items put on the
// pasteboard, and that an item chosen after its window closed does nothing.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <memory>

#include "ModelSnapshots.h"
#include "QtTestSupport.h"
#include "appmodel/HostPasteboard.h"
#include "hierarchy/HierarchyModel.h"

namespace tolvane {
namespace {

using testing::modelShopNodes;
using testing::modelShopSnapshot;
using testing::modelSnapshot;
using Model = HierarchyInspectorModel;

// The items' titles, "—" for a separator and a leading "!" for a disabled item.
std::vector<std::string> modelMenuTitles(QMenu& menu) {
    std::vector<std::string> titles;
    for (auto* action : menu.actions()) {
        if (action->isSeparator())
            titles.push_back("—");
        else
            titles.push_back((action->isEnabled() ? "" : "!") + action->text().toStdString());
    }
    return titles;
}

QAction* modelMenuItem(QMenu& menu, const QString& title) {
    for (auto* action : menu.actions())
        if (action->text() == title) return action;
    return nullptr;
}

class ModelMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        HostPasteboard::setGeneral(pasteboard);
    }
    void TearDown() override { HostPasteboard::setGeneral(nullptr); }

    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
};

TEST_F(ModelMenuTest, ItemsFollowTheViewAndTheModelsState) {
    Model model(modelShopSnapshot());
    {
        // A root has no parent to select; the window has children.
        std::unique_ptr<QMenu> menu(model.menu(0));
        EXPECT_EQ(modelMenuTitles(*menu),
                  (std::vector<std::string>{"Focus on UIWindow", "Hide UIWindow", "—", "Zoom to UIWindow",
                                            "—", "Copy Class Name", "Copy Address", "Copy Frame"}));
    }
    model.focus(1);
    model.hide(5);
    auto nodes = modelShopNodes();
    {
        // A leaf can't be focused on; its parent's short name is in the title.
        std::unique_ptr<QMenu> menu(model.menu(8));
        EXPECT_EQ(modelMenuTitles(*menu),
                  (std::vector<std::string>{"!Focus on PriceLabel", "Show All Views", "Hide PriceLabel",
                                            "Show Hidden Views", "—", "Select Parent (UIView)",
                                            "Zoom to PriceLabel", "—", "Copy Class Name", "Copy Address",
                                            "Copy Frame"}));
        for (auto* action : menu->actions()) {
            EXPECT_TRUE(action->shortcut().isEmpty());
            if (!action->isSeparator()) {
                EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
            }
        }
    }
    // An accessibility snapshot has no addresses; a description adds its copy item.
    nodes[3].debugDescription = "<UILabel: 0x3; frame = (16 100; 358 44)>";
    Model elements(modelSnapshot(nodes, {}, ViewHierarchySnapshot::Source::accessibility));
    std::unique_ptr<QMenu> menu(elements.menu(3));
    EXPECT_EQ(modelMenuTitles(*menu),
              (std::vector<std::string>{"!Focus on UILabel", "Hide UILabel", "—",
                                        "Select Parent (UIStackView)", "Zoom to UILabel", "—",
                                        "Copy Class Name", "Copy Frame", "Copy Description"}));
    // No such node: an empty menu.
    std::unique_ptr<QMenu> none(elements.menu(42));
    EXPECT_TRUE(none->actions().isEmpty());
}

TEST_F(ModelMenuTest, ItemsActOnTheModel) {
    Model model(modelShopSnapshot());
    std::unique_ptr<QMenu> menu(model.menu(2));
    modelMenuItem(*menu, "Focus on UIStackView")->trigger();
    EXPECT_EQ(model.options().focus, 2);
    EXPECT_EQ(model.selection(), 2);

    menu.reset(model.menu(3));
    modelMenuItem(*menu, "Show All Views")->trigger();
    EXPECT_FALSE(model.options().focus);
    modelMenuItem(*menu, "Hide UILabel")->trigger();
    EXPECT_EQ(model.options().hidden, (std::set<std::int64_t>{3}));

    menu.reset(model.menu(3));
    modelMenuItem(*menu, "Show Hidden Views")->trigger();
    EXPECT_TRUE(model.options().hidden.empty());
    modelMenuItem(*menu, "Select Parent (UIStackView)")->trigger();
    EXPECT_EQ(model.selection(), 2);
    // Zooming selects the view, also with no scene to zoom.
    modelMenuItem(*menu, "Zoom to UILabel")->trigger();
    EXPECT_EQ(model.selection(), 3);
}

TEST_F(ModelMenuTest, CopyItemsPutWhatTheViewWasOnThePasteboard) {
    auto nodes = modelShopNodes();
    nodes[8].debugDescription = "<PriceLabel: 0x8>";
    Model model(modelSnapshot(nodes));
    std::unique_ptr<QMenu> menu(model.menu(8));
    // A new capture after the menu opened doesn't change what it copies.
    model.replaceSnapshot(modelShopSnapshot());
    const std::vector<std::pair<QString, std::string>> copies{
        {"Copy Class Name", "Shop.PriceLabel<Int>"},
        {"Copy Address", "0x8"},
        {"Copy Frame", "(0, 800, 100, 44)"},
        {"Copy Description", "<PriceLabel: 0x8>"},
    };
    int clears = pasteboard->clears();
    for (const auto& [title, text] : copies) {
        SCOPED_TRACE(title.toStdString());
        modelMenuItem(*menu, title)->trigger();
        EXPECT_EQ(pasteboard->string(), text);
        EXPECT_EQ(pasteboard->clears(), ++clears);
    }
}

TEST(ModelMenuFrameTest, FramesAreWrittenWithAtMostTwoDecimals) {
    const std::vector<std::pair<Rect, std::string>> cases{
        {Rect(0, 20.5, 390, 44.333), "(0, 20.5, 390, 44.33)"},
        {Rect(0, 0, 100, 50), "(0, 0, 100, 50)"},
        {Rect(-12.5, 3, 1.006, 0.1), "(-12.5, 3, 1.01, 0.1)"},
    };
    for (const auto& [frame, text] : cases) EXPECT_EQ(Model::frameText(frame), text);
}

TEST_F(ModelMenuTest, AnItemChosenAfterTheWindowClosedDoesNothing) {
    auto model = std::make_unique<Model>(modelShopSnapshot());
    std::unique_ptr<QMenu> menu(model->menu(3));
    model.reset();
    for (auto* action : menu->actions()) {
        if (action->isSeparator() || action->text().startsWith("Copy")) continue;
        action->trigger();  // must not reach the deleted model
    }
    modelMenuItem(*menu, "Copy Class Name")->trigger();
    EXPECT_EQ(pasteboard->string(), "UILabel");
}

}  // namespace
}  // namespace tolvane
