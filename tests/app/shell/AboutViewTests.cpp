// The About window: the version line from the information dictionary (a
// missing or non-text key shows "?"), the copy button's text on the
// clipboard and its copied flag, each copy's own reset, the update check's
// enabled state, and the acknowledgements it opens.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "ShellFixture.h"
#include "common/AppIcon.h"
#include "shell/AboutView.h"
#include "shell/DocumentView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using AboutFixture = ShellFixture;

}  // namespace

TEST_F(AboutFixture, TheVersionLineAndTheCopiedTextComeFromTheInfoDictionary) {
    struct Case {
        const char* what;
        nlohmann::json info;
        std::string version;
    };
    const std::vector<Case> cases = {
        {"both keys", {{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "120"}}, "1.4.2 (120)"},
        {"no keys", nlohmann::json::object(), "? (?)"},
        {"no dictionary at all", nullptr, "? (?)"},
        {"a number where a text belongs", {{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", "7"}}, "? (7)"},
        {"only the build", {{"CFBundleVersion", "88"}}, "? (88)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AboutView::versionString(c.info), c.version) << c.what;
        AboutView view(c.info, &windows());
        EXPECT_EQ(view.versionLine()->text().toStdString(), "Version " + c.version) << c.what;
        view.copyVersion();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Tolvane " + c.version) << c.what;
    }
    EXPECT_EQ(AboutView::copyright({{"NSHumanReadableCopyright", "© Someone"}}), "© Someone");
    EXPECT_EQ(AboutView::copyright({{"NSHumanReadableCopyright", 3}}), "© Vantorel. All rights reserved.");
}

TEST_F(AboutFixture, EachCopyResetsTheFlagByItselfAfterItsOwnDelay) {
    AboutView view(nlohmann::json::object(), &windows());
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    view.setSchedule([&](std::chrono::milliseconds delay, std::function<void()> work) {
        scheduled.emplace_back(delay, std::move(work));
    });
    EXPECT_FALSE(view.copied());
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_TRUE(view.copied());
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0].first, std::chrono::milliseconds(1500));
    // The first copy's reset turns the symbol back, the second copy's
    // notwithstanding.
    scheduled[0].second();
    EXPECT_FALSE(view.copied());
    scheduled[1].second();
    EXPECT_FALSE(view.copied());
}

TEST_F(AboutFixture, TheCopiedFlagGoesBackOnTheMainLoop) {
    AboutView view(nlohmann::json::object(), &windows());
    view.copyVersion();
    EXPECT_TRUE(view.copied());
    EXPECT_TRUE(runEventsUntil([&] { return !view.copied(); }));
}

TEST_F(AboutFixture, TheUpdateButtonFollowsTheUpdateCheck) {
    AboutView view(nlohmann::json::object(), &windows());
    // No update controller: nothing to start.
    EXPECT_FALSE(view.updateButton()->isEnabled());
    bool canCheck = false;
    int checks = 0;
    view.setUpdateCheck({[&] { return canCheck; }, [&] { ++checks; }});
    EXPECT_FALSE(view.updateButton()->isEnabled());
    canCheck = true;
    view.updateCheckChanged();
    EXPECT_TRUE(view.updateButton()->isEnabled());
    view.updateButton()->click();
    EXPECT_EQ(checks, 1);
}

TEST_F(AboutFixture, AcknowledgementsOpensTheNoticesDocument) {
    auto* about = qobject_cast<AboutView*>(windows().open("about"));
    ASSERT_TRUE(about);
    EXPECT_EQ(about->windowTitle(), "About Tolvane");
    EXPECT_FALSE(about->windowFlags() & Qt::WindowMinimizeButtonHint);
    about->acknowledgementsButton()->click();
    auto* notices = qobject_cast<DocumentView*>(windows().window("document", "THIRD_PARTY_NOTICES"));
    ASSERT_TRUE(notices);
    EXPECT_EQ(notices->windowTitle(), "Acknowledgements");
    // The notices built beside the test are the app's own.
    ASSERT_FALSE(notices->blocks().empty());
    EXPECT_EQ(notices->blocks().front(), (DocumentBlocks::Block{1, "Acknowledgements"}));
    // Both are windows to a screen reader, named by their titles.
    for (QWidget* window : {static_cast<QWidget*>(about), static_cast<QWidget*>(notices)}) {
        auto* heard = QAccessible::queryAccessibleInterface(window);
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->role(), QAccessible::Window);
        EXPECT_EQ(heard->text(QAccessible::Name), window->windowTitle());
    }
}

TEST_F(AboutFixture, TheAppIconIsDrawnAt148Points) {
    AboutView view(nlohmann::json::object(), &windows());
    auto* icon = view.findChild<QLabel*>("appIcon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(148, 148));
    const QImage drawn = AppIcon::pixmap(148).toImage();
    ASSERT_EQ(drawn.size(), QSize(148, 148));
    // The rounded tile leaves the corners clear and is blue at its edge.
    EXPECT_EQ(qAlpha(drawn.pixel(1, 1)), 0);
    const QColor edge = drawn.pixelColor(20, 74);
    EXPECT_GT(edge.blue(), edge.red() + 60);
    EXPECT_EQ(edge.alpha(), 255);
}
