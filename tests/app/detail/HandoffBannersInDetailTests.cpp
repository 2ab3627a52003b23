// The device detail view hosts its device's hand-off banners over the mirror:
// a request for the device brings a banner near the top, inside the side
// margins, that takes clicks only where it is drawn; a request for another
// device shows nothing here; finishing the request takes the banner away.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include <memory>

#include "DetailRig.h"
#include "agent/HandoffBanner.h"
#include "agent/HandoffBanners.h"
#include "common/SceneStorage.h"
#include "detail/DeviceDetailView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

bool detailHostInside(const QWidget* widget, const QWidget* ancestor) {
    for (auto* at = widget; at; at = at->parentWidget())
        if (at == ancestor) return true;
    return false;
}

}  // namespace

TEST(HandoffBannersInDetail, ShowTheDevicesBannersOverTheMirrorAndLetClicksBesideThemThrough) {
    DetailRig rig;
    DeviceDetailView view(rig.model, rig.session, rig.openWindow(),
                          std::make_shared<SceneStorage>(rig.defaults, "t"));
    view.resize(900, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    HandoffBanners* banners = view.handoffBanners();
    ASSERT_NE(banners, nullptr);
    EXPECT_TRUE(banners->isHidden());

    auto center = rig.model->handoff();
    center->request(DeviceRecord("OTHER-UDID", "Other Phone"), "Not here", std::nullopt, std::nullopt, false);
    const auto request =
        center->request(rig.session->device().get(), "Unlock the phone", std::nullopt, std::nullopt, false);
    ASSERT_TRUE(runEventsUntil([&] { return banners->banners().size() == 1 && banners->isVisible(); }));
    HandoffBanner* banner = banners->banners().front();
    ASSERT_TRUE(runEventsUntil([&] { return banner->isVisible() && banner->height() > 0; }));
    EXPECT_EQ(banners->geometry().top(), HandoffBanners::topMargin);
    EXPECT_EQ(banners->geometry().left(), HandoffBanners::sideMargin);
    EXPECT_EQ(banners->geometry().right(), view.width() - HandoffBanners::sideMargin - 1);
    EXPECT_LE(banner->width(), HandoffBanner::maximumBannerWidth);

    // The banner's button takes the click; the mirror beside the banner
    // keeps its own.
    const QPoint done = banner->doneButton()->mapTo(&view, banner->doneButton()->rect().center());
    EXPECT_EQ(view.childAt(done), banner->doneButton());
    const QPoint beside(HandoffBanners::sideMargin + 4, banners->geometry().center().y());
    EXPECT_FALSE(detailHostInside(view.childAt(beside), banners));

    QTest::mouseClick(banner->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(runEventsUntil([&] { return banners->isHidden(); }));
    EXPECT_EQ(center->pending().size(), 1u);
    EXPECT_NE(center->pending().front().id, request.id);
}
