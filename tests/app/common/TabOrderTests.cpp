// Tab and Shift+Tab through a window part by part, in the order the parts
// are seen, whatever order their widgets were made in: a part that lists
// parts of its own goes through those likewise, the controls in no part
// come last, a control made later stands with its part, and a widget that
// hands its focus on, a hidden one and a disabled one are passed over. From
// a widget Tab doesn't stop at, the walk goes on from where it stands.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "common/TabOrder.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

class Parts : public QWidget, public TabOrderedParts {
  public:
    explicit Parts(QWidget* parent = nullptr) : QWidget(parent) { new QVBoxLayout(this); }
    std::vector<QWidget*> parts;
    std::vector<QWidget*> tabParts() const override { return parts; }
    QWidget* add(const char* name) {
        auto* button = new QPushButton(QString::fromLatin1(name), this);
        button->setObjectName(QString::fromLatin1(name));
        layout()->addWidget(button);
        return button;
    }
};

class PartsWindow : public Parts {
  public:
    bool focusNextPrevChild(bool next) override { return TabOrder::move(this, next) || Parts::focusNextPrevChild(next); }
};

struct TabOrderFixture : ::testing::Test {
    const bool ready = (qtApplication(), true);
    PartsWindow window;
    Parts* right = nullptr;
    QWidget* clickOnly = nullptr;

    // Made in another order than seen: a control in no part first, then the
    // right column, then the left one, whose top half comes after its
    // bottom half; and, last, one more control of the right column.
    void SetUp() override {
        window.add("loose");
        right = new Parts(&window);
        window.layout()->addWidget(right);
        right->add("right 1");
        clickOnly = right->add("clicked only");
        clickOnly->setFocusPolicy(Qt::ClickFocus);
        right->add("right 2");
        right->add("hidden")->hide();
        right->add("disabled")->setEnabled(false);
        auto* left = new Parts(&window);
        window.layout()->addWidget(left);
        auto* bottom = new Parts(left);
        bottom->add("left bottom");
        auto* top = new Parts(left);
        top->add("left top");
        // A frame that hands its focus to the control it holds.
        top->setFocusPolicy(Qt::StrongFocus);
        top->setFocusProxy(top->findChild<QWidget*>(QStringLiteral("left top")));
        left->parts = {top, bottom};
        right->add("right 3");
        window.parts = {nullptr, left, right};
        window.show();
        QApplication::setActiveWindow(&window);
    }
    std::string focused() const {
        return window.focusWidget() ? window.focusWidget()->objectName().toStdString() : std::string();
    }
    // Where the focus goes, key after key, from `from`.
    std::vector<std::string> walk(QWidget* from, Qt::Key key, int steps) {
        from->setFocus(Qt::OtherFocusReason);
        std::vector<std::string> reached;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(window.focusWidget(), key);
            reached.push_back(focused());
        }
        return reached;
    }
    QWidget* named(const char* name) const { return window.findChild<QWidget*>(QString::fromLatin1(name)); }
};

TEST_F(TabOrderFixture, TabGoesThroughThePartsInTheOrderSeenAndRoundAgain) {
    EXPECT_EQ(walk(named("left top"), Qt::Key_Tab, 6),
              (std::vector<std::string>{"left bottom", "right 1", "right 2", "right 3", "loose", "left top"}));
    EXPECT_EQ(walk(named("left top"), Qt::Key_Backtab, 6),
              (std::vector<std::string>{"loose", "right 3", "right 2", "right 1", "left bottom", "left top"}));
}

TEST_F(TabOrderFixture, FromAWidgetTabPassesOverTheWalkGoesOnFromItsPlace) {
    EXPECT_EQ(walk(clickOnly, Qt::Key_Tab, 1), std::vector<std::string>{"right 2"});
    EXPECT_EQ(walk(clickOnly, Qt::Key_Backtab, 1), std::vector<std::string>{"right 1"});
}

TEST_F(TabOrderFixture, AControlShownOrEnabledLaterIsReachedInItsPlace) {
    named("disabled")->setEnabled(true);
    named("hidden")->show();
    EXPECT_EQ(walk(named("right 2"), Qt::Key_Tab, 3), (std::vector<std::string>{"hidden", "disabled", "right 3"}));
}

}  // namespace
