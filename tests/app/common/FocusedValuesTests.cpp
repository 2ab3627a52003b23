// What the app reads of the window in front once none is (a press over the
// accessibility bus or from the tray while another program is in front):
// the values of the window that was in front last, also when that window
// came to the front with nothing in it to take the focus, so that no focus
// moved.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "QtTestSupport.h"
#include "common/FocusedValues.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A window that publishes its own bug-report action, telling it by name.
class PublishingWindow : public QWidget, public FocusedValuePublisher {
  public:
    PublishingWindow(const char* name, bool focusable) : name_(name) {
        auto* column = new QVBoxLayout(this);
        if (focusable)
            column->addWidget(new QLineEdit(this));
        else
            column->addWidget(new QLabel(QString::fromLatin1(name), this));
        resize(200, 100);
    }
    void publishFocusedValues(FocusedValues& values) const override {
        values.reportBug = [name = name_] { reported = name; };
    }
    static inline std::string reported;

  private:
    std::string name_;
};

bool comesToFront(QWidget& window) {
    window.show();
    window.activateWindow();
    return runEventsUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); });
}

std::string reportedBy(const FocusedValues& values) {
    PublishingWindow::reported.clear();
    if (values.reportBug) values.reportBug();
    return PublishingWindow::reported;
}

}  // namespace

TEST(FocusedValues, AWindowThatCameToTheFrontWithNothingToFocusIsStillTheOneReadAfterItLeft) {
    qtApplication();
    focusedValuesChanged();  // the watch on the windows starts
    auto first = std::make_unique<PublishingWindow>("with a field", true);
    auto second = std::make_unique<PublishingWindow>("with only a label", false);
    ASSERT_TRUE(comesToFront(*first));
    EXPECT_EQ(reportedBy(focusedValues()), "with a field");
    ASSERT_TRUE(comesToFront(*second));
    EXPECT_EQ(reportedBy(focusedValues()), "with only a label");

    QApplication::setActiveWindow(nullptr);
    runEvents();
    EXPECT_EQ(reportedBy(focusedValues()), "with only a label");
}
