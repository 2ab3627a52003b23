// A view's line that tells of a failure, as an assistive tool meets it: an
// notification named by its words. (That it is announced is heard on the desktop's
// bus, in the windowed tests: this platform has no screen reader.)
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <memory>

#include "QtTestSupport.h"
#include "common/Announcement.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AnnouncementFixture : ::testing::Test {
    std::unique_ptr<QWidget> window;
    QLabel* failure = nullptr;
    void SetUp() override {
        qtApplication();
        window = std::make_unique<QWidget>();
        failure = new QLabel(window.get());
        Announcement::mark(failure);
        failure->setText("The disk is full.");
        (new QVBoxLayout(window.get()))->addWidget(failure);
        window->show();
        runEvents();
    }
    void TearDown() override { window.reset(); }
};

}  // namespace

TEST_F(AnnouncementFixture, AMarkedLineIsANotificationNamedByItsWords) {
    auto* read = QAccessible::queryAccessibleInterface(failure);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Notification);
    EXPECT_EQ(read->text(QAccessible::Name), "The disk is full.");
    // A label of the same class, unmarked, stays a label.
    QLabel plain("Ready", window.get());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&plain)->role(), QAccessible::StaticText);
}
