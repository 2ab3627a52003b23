// The attention banner over a mirror with the buttons the shell gives it:
// the issue actions of the session's issue, at small size, made again for
// another issue and kept while the issue stays, and reaching the model.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <memory>

#include "app/detail/DetailRig.h"
#include "detail/AttentionBanner.h"
#include "devicepanel/IssueActions.h"

using namespace tolvane;
using namespace tolvane::testing;
using Phase = EngineStatus::Phase;

namespace {

struct BannerActionsFixture : ::testing::Test {
    DetailRig rig;

    void SetUp() override {
        std::weak_ptr<AppModel> weak = rig.model;
        AttentionBanner::setIssueActions(
            [weak](const DeviceRecord& device, const DeviceIssue& issue, QWidget* parent) -> QWidget* {
                auto model = weak.lock();
                if (!model) return nullptr;
                return new IssueActions({model, IssueActions::Environment{}}, device, issue,
                                        IssueActions::ControlSize::small, parent);
            });
    }
    void TearDown() override { AttentionBanner::setIssueActions({}); }
};

QStringList bannerButtonTitles(QWidget* actions) {
    QStringList titles;
    for (auto* button : static_cast<IssueActions*>(actions)->buttons()) titles << button->text();
    return titles;
}

}  // namespace

TEST_F(BannerActionsFixture, TheBannerShowsTheButtonsOfItsIssue) {
    ASSERT_TRUE(
        rig.report(detailStatus(Phase::needsAttention, "Locked", DeviceIssue(DeviceIssue::Case::locked))));
    AttentionBanner banner(rig.session);
    banner.show();
    runEvents();
    auto* locked = banner.issueActions();
    ASSERT_TRUE(qobject_cast<IssueActions*>(locked));
    EXPECT_EQ(bannerButtonTitles(locked), QStringList{"Reconnect"});
    EXPECT_TRUE(banner.isAncestorOf(locked));
    QTest::mouseClick(static_cast<IssueActions*>(locked)->buttons().front(), Qt::LeftButton);
    EXPECT_NE(std::find(rig.features.begin(), rig.features.end(), "reconnect"), rig.features.end());

    // The same issue again keeps the buttons; another one makes new ones.
    ASSERT_TRUE(rig.report(
        detailStatus(Phase::needsAttention, "Still locked", DeviceIssue(DeviceIssue::Case::locked))));
    runEvents();
    EXPECT_EQ(banner.issueActions(), locked);
    ASSERT_TRUE(rig.report(detailStatus(Phase::needsAttention, "Developer Mode",
                                        DeviceIssue(DeviceIssue::Case::developerModeOff))));
    runEvents();
    ASSERT_NE(banner.issueActions(), locked);
    EXPECT_EQ(bannerButtonTitles(banner.issueActions()),
              (QStringList{"Show Developer Mode in Settings", "Reconnect"}));

    // Without a maker the banner has no buttons.
    AttentionBanner::setIssueActions({});
    AttentionBanner bare(rig.session);
    EXPECT_EQ(bare.issueActions(), nullptr);
}
