// The windowed app's delegate: the key rule that keeps Ctrl with the arrows
// and Ctrl-L for text fields, and the quit that waits for the model's
// orderly shut-down, once.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>

#include "QtTestSupport.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/WindowManager.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AppDelegateFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();

    void SetUp() override { qtApplication(); }
    void TearDown() override { HandoffCenter::install(nullptr); }

    std::shared_ptr<AppModel> makeModel() {
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        return std::make_shared<AppModel>(false, std::move(services));
    }
};

}  // namespace

TEST_F(AppDelegateFixture, TheKeyRuleKeepsCtrlArrowsAndCtrlLForTextFields) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool inText;
        AppDelegate::KeyRule rule;
    };
    const std::vector<Case> cases = {
        {Qt::Key_Left, Qt::ControlModifier, true, AppDelegate::KeyRule::toField},
        {Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier, true, AppDelegate::KeyRule::toField},
        {Qt::Key_L, Qt::ControlModifier, true, AppDelegate::KeyRule::drop},
        {Qt::Key_L, Qt::ControlModifier | Qt::KeypadModifier, true, AppDelegate::KeyRule::drop},
        {Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, true, AppDelegate::KeyRule::pass},
        {Qt::Key_L, Qt::ControlModifier, false, AppDelegate::KeyRule::pass},
        {Qt::Key_Left, Qt::NoModifier, true, AppDelegate::KeyRule::pass},
        {Qt::Key_Left, Qt::ControlModifier, false, AppDelegate::KeyRule::pass},
        {Qt::Key_A, Qt::ControlModifier, true, AppDelegate::KeyRule::pass},
    };
    for (const auto& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(AppDelegate::keyRule(event, c.inText), c.rule) << c.key << " " << c.modifiers.toInt();
    }
}

TEST_F(AppDelegateFixture, InATextFieldCtrlLeftMovesTheCaretAndNoMenuShortcutFires) {
    WindowManager windows(defaults);
    AppDelegate delegate(windows);
    delegate.didFinishLaunching();
    QMainWindow window;
    auto* field = new QLineEdit("hello world", &window);
    window.setCentralWidget(field);
    int left = 0, lock = 0;
    auto* back = window.addAction("Rotate Left");
    back->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
    QObject::connect(back, &QAction::triggered, [&] { ++left; });
    auto* locking = window.addAction("Lock");
    locking->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QObject::connect(locking, &QAction::triggered, [&] { ++lock; });
    window.show();
    window.activateWindow();
    field->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return field->hasFocus(); }));
    field->setCursorPosition(8);

    QTest::keyClick(field, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(left, 0);
    EXPECT_LT(field->cursorPosition(), 8);  // a word back
    QTest::keyClick(field, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(lock, 0);
    EXPECT_EQ(field->text(), "hello world");

    // Outside a text field the same keys reach the menus.
    field->setReadOnly(true);
    QTest::keyClick(field, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(lock, 1);
}

// A quit asks the application to exit; with no loop of its running, every
// loop started later (a modal alert's, in a later test) would return at
// once. The application's own loop, run for a moment as the test ends,
// starts afresh and leaves it as it was.
struct TheApplicationRunsAgain {
    ~TheApplicationRunsAgain() {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

TEST_F(AppDelegateFixture, AQuitWaitsForTheModelsShutDownOnceAndAQuitWithoutAModelEndsAtOnce) {
    const TheApplicationRunsAgain afterwards;
    WindowManager windows(defaults);
    {
        AppDelegate delegate(windows);
        int ended = 0;
        QObject::connect(&delegate, &AppDelegate::willTerminate, [&] { ++ended; });
        delegate.requestQuit();  // no window content was shown: no model
        EXPECT_EQ(ended, 1);
    }
    auto model = makeModel();
    model->start();
    AppDelegate delegate(windows);
    delegate.setModel(model);
    int ended = 0;
    QObject::connect(&delegate, &AppDelegate::willTerminate, [&] { ++ended; });
    delegate.requestQuit();
    delegate.requestQuit();
    EXPECT_TRUE(delegate.terminating());
    EXPECT_EQ(ended, 0);  // the shut-down runs first
    ASSERT_TRUE(runEventsUntil([&] { return ended > 0; }));
    EXPECT_TRUE(model->shuttingDown());
    runEvents();
    EXPECT_EQ(ended, 1);
}
